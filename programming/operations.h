// SPDX-License-Identifier: GPL-3.0-or-later
// The service-mode operations on a programming track (direct mode, NMRA S-9.2.3): read,
// verify and write a CV or one of its bits, read and write the locomotive address.
//
// Principles of operation
//   A session powers the track, sends the power-on resets, checks the detector's base
//   level (high: "detector stuck", before any service-mode packet), runs operations and
//   powers the track off again, on every way out. The packet counts of each step are
//   those of service_sequence.h; the acknowledgement is judged by ack_classifier.h.
//   Steps. A verify asks one question: "is the CV (bit) this value?"; an acknowledgement
//   says yes. A write sends the write packets and the recovery resets; its answer is
//   the verify after it, never an acknowledgement of the write itself.
//   Operations and their retries:
//     ReadCv       eight bit verifies ("is bit n 1?"), then a byte verify of the value
//                  found; both again once when the byte verify is not acknowledged
//     VerifyCv     a byte verify; not acknowledged: the CV read, its value the result
//     WriteCv      write, then a byte verify; both again once
//     ReadBit      verify 1, then verify 0; both again once
//     VerifyBit    verify the value, then the other; both again once (result: the value)
//     WriteBit     bit write, then a bit verify; both again once
//     ReadAddress  CV 29 read; bit 5 set: CV 17 and 18 read, the address
//                  (CV17 - 0xC0) * 256 + CV18 (CV17 must be 0xC0..0xE7); clear: CV 1
//                  (1..127)
//     WriteAddress short (1..127): CV 1 written; long (1..10239): CV 17 = 0xC0 + the high
//                  six bits, CV 18 the low eight; then CV 29 read, bit 5 set (long) or
//                  cleared (short), the other bits kept, and written back where it changed
//   Failures (OpResult::message, exactly):
//     "no decoder answers"  not one acknowledgement in the whole operation
//     "no acknowledgement"  acknowledgements came, but not to the verify that decides
//     "detector stuck"      the detector high at the base level or all through a verify
//     "current drawn for N ms: longer than an acknowledgement (a motor?)"
//     the track's own message when the port fails; a range message for a bad request
//
// Interface summary
//   ProgRequest              - one operation and its arguments
//   OpResult                 - the value or the failure
//   Session(track)           - runs requests on one track; HoldPower keeps it powered
//                              between them (fed with idle packets by KeepFed)
//
// Threads: a Session is used by one thread (the programming thread); it blocks in the
// track's calls for the line time of each step. No exceptions but allocation failure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "programming/ack_classifier.h"
#include "programming/programming_track.h"
#include "programming/service_packets.h"

namespace dcc::programming {

inline constexpr int kOperationAttempts = 2;
inline constexpr int kMaxShortAddress = 127;
inline constexpr int kMaxLongAddress = 10239;  // CV17 0xE7, CV18 0xFF
inline constexpr int kAddressCv = 1;
inline constexpr int kLongAddressHighCv = 17;
inline constexpr int kLongAddressLowCv = 18;
inline constexpr int kConfigurationCv = 29;
inline constexpr int kLongAddressBit = 5;  // of CV 29

inline constexpr std::string_view kNoDecoder = "no decoder answers";
inline constexpr std::string_view kNoAck = "no acknowledgement";
inline constexpr std::string_view kDetectorStuck = "detector stuck";

enum class OpKind { ReadAddress, WriteAddress, ReadCv, VerifyCv, WriteCv, ReadBit, VerifyBit, WriteBit };

enum class AddressForm { ByNumber, Short, Long };

struct ProgRequest {
  OpKind kind = OpKind::ReadCv;
  int cv = 1;      // the CV operations
  int bit = 0;     // the bit operations
  int value = 0;   // VerifyCv, WriteCv: 0..255; VerifyBit, WriteBit: 0 or 1; WriteAddress: the address
  // WriteAddress: ByNumber takes 1..127 short and 128..10239 long.
  AddressForm form = AddressForm::ByNumber;
};

enum class Failure { None, NoDecoder, NoAck, DetectorStuck, LongPulse, Track, Refused, Busy };

struct OpResult {
  Failure failure = Failure::None;
  int value = -1;          // when ok(): the CV's value, the bit, or the address
  bool longAddress = false;  // ReadAddress, WriteAddress
  std::string message;     // when not ok()

  bool ok() const { return failure == Failure::None; }
  static OpResult Value(int value) { return OpResult{Failure::None, value, false, {}}; }
  static OpResult Failed(Failure failure, std::string message) {
    return OpResult{failure, -1, false, std::move(message)};
  }
};

// Why the request is refused before the track is touched, or nothing.
std::optional<std::string> CheckRequest(const ProgRequest& request);

class Session {
 public:
  explicit Session(ProgrammingTrack& track);
  ~Session();  // powers the track off
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one request: powers the track where needed and, unless power is held, off again.
  OpResult Run(const ProgRequest& request);

  // Holds the power between requests (on at once) or lets it go (off at once).
  OpResult HoldPower(bool hold);
  bool powerHeld() const { return hold_; }
  bool powered() const { return powered_; }
  // While power is held: feeds the line with idle packets for about `span`.
  OpResult KeepFed(std::chrono::milliseconds span);

 private:
  class Steps;
  OpResult PowerUp();
  void PowerDown();

  ProgrammingTrack& track_;
  bool hold_ = false;
  bool powered_ = false;
  int resetsAtEnd_ = 0;  // resets at the end of what was sent (leading the next step)
};

}  // namespace dcc::programming
