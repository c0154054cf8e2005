// SPDX-License-Identifier: GPL-3.0-or-later
// SimulatedDecoder: a ServiceDecoder (service_decoder.h) sitting on a simulated
// programming line: it hears the line as its observer and drives one of the line's modem
// inputs as the current detector would (SimulatedLine::DriveModemInput, model time).
//
// Interface summary
//   SimulatedDecoder(line, options)  attaches: becomes the line's observer (replacing any
//                                    other; Options.AlsoTell hears every event after it)
//                                    and sets the input to the detector's idle level (its
//                                    active level for a stuck detector)
//   ~SimulatedDecoder                detaches (observer cleared); the input keeps its level
//   Cv, SetCv                        the decoder's CVs
//   Stats                            what it heard and did (service_decoder.h)
//
// Wiring modelled: the enable line of the programming track is DTR, high = track on; the
// detector's output goes to Options.Input (CTS by default), high while the decoder
// draws its acknowledgement current unless Rules.ActiveLow.
//
// Threads: the line calls the observer on whichever thread makes an event visible, with
// the line's mutex held; a mutex of this object guards the decoder, so Cv, SetCv and
// Stats may be called from any thread. The line must outlive the decoder. Failures:
// none but std::bad_alloc.
#pragma once

#include <mutex>
#include <optional>

#include "serial/modem_inputs.h"
#include "serial/simulated_line.h"
#include "sim_decoder/service_decoder.h"

namespace dcc::sim {

class SimulatedDecoder {
 public:
  struct Options {
    Behaviour Behave = Behaviour::Normal;
    ServiceRules Rules{};
    ModemInput Input = ModemInput::Cts;
    // Also given every event after the decoder (a monitor, a recorder): the line has one
    // observer, and the decoder takes its place. Called as the observer is (see above).
    SimulatedLine::Observer AlsoTell{};
  };

  SimulatedDecoder(SimulatedLine& line, Options options);
  explicit SimulatedDecoder(SimulatedLine& line) : SimulatedDecoder(line, Options{}) {}
  ~SimulatedDecoder();
  SimulatedDecoder(const SimulatedDecoder&) = delete;
  SimulatedDecoder& operator=(const SimulatedDecoder&) = delete;

  std::optional<std::uint8_t> Cv(int number) const;
  void SetCv(int number, std::uint8_t value);
  DecoderStats Stats() const;

 private:
  SimulatedLine& line_;
  mutable std::mutex mutex_;
  ServiceDecoder decoder_;  // guarded by mutex_
};

}  // namespace dcc::sim
