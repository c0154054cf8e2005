// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_decoder/simulated_decoder.h"

namespace dcc::sim {

// The members start in declaration order, so decoder_ can bind its output to the line before the
// body runs.
SimulatedDecoder::SimulatedDecoder(SimulatedLine& line, Options options)
    : line_(line),
      decoder_(options.Behave, options.Rules, [&line, input = options.Input](bool level, std::chrono::nanoseconds at) {
        // Input is copied into the callback because options ends with the constructor, while the
        // decoder keeps calling this.
        line.DriveModemInput(input, level, at);
      }) {
  {
    std::lock_guard lock(mutex_);
    decoder_.Begin(line_.Now());
  }
  line_.SetObserver([this, also = std::move(options.AlsoTell)](const LineEvent& event) {
    {
      // The lock ends before AlsoTell runs, so that callee can call Cv or Stats without
      // deadlocking on this non-recursive mutex.
      std::lock_guard lock(mutex_);
      decoder_.Take(event);
    }
    if (also) also(event);
  });
}

// The observer holds this, so it is cleared before the members go.
SimulatedDecoder::~SimulatedDecoder() { line_.SetObserver(nullptr); }

std::optional<std::uint8_t> SimulatedDecoder::Cv(int number) const {
  std::lock_guard lock(mutex_);
  return decoder_.Cv(number);
}

void SimulatedDecoder::SetCv(int number, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  decoder_.SetCv(number, value);
}

DecoderStats SimulatedDecoder::Stats() const {
  std::lock_guard lock(mutex_);
  return decoder_.Stats();
}

}  // namespace dcc::sim
