// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the programming-track commands parsed from any text and run against the
// fake track's decoder model.
//
// The first byte chooses the decoder (a good one, none, one that never answers, a stuck
// detector, late or long answers), the rest holds frame texts, one a line (at most eight
// are run). Promises held: a frame whose opcode is none of R W B V (nor 1 or 0 with
// PROG) is left to the other handler; every reply is one "<...>" without a line end; the
// track's contract is kept (no call while off, the detector never read too close to the
// line's end) and the line has no bit error; the track is off after each operation
// unless the power is held; with a good decoder an operation succeeds exactly when its
// request is in range (the address ones also need valid address CVs), and what it reads
// is what the decoder holds, what it writes is held afterwards; with none, no answer or a
// stuck detector, nothing succeeds but the power forms.
#include <cstdint>
#include <string>
#include <vector>

#include "dccex/prog_commands.h"
#include "fuzz/fuzz_support.h"
#include "programming/operations.h"
#include "tests/programming/fake_track.h"

namespace {

using dcc::dccex::ParseProgCommand;
using dcc::dccex::ProgCommand;
using dcc::dccex::ProgParse;
using dcc::dccex::ProgReply;
using namespace dcc::programming;
using dcc::programming::test::DecoderScript;
using dcc::programming::test::FakeTrack;

constexpr int kMaxCommands = 8;

enum class Decoder { Good, None, Silent, Stuck, Late, Long, Count };

DecoderScript ScriptFor(Decoder decoder) {
  DecoderScript script;
  switch (decoder) {
    case Decoder::None: script.present = false; break;
    case Decoder::Silent: script.acknowledges = false; break;
    case Decoder::Stuck: script.detectorStuck = true; break;
    case Decoder::Late: script.ackDelay = std::chrono::milliseconds(60); break;
    case Decoder::Long: script.ackLength = std::chrono::milliseconds(40); break;
    default: break;
  }
  return script;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

bool AddressCvsValid(const FakeTrack& track, const std::array<int, 1025>& cvs) {
  (void)track;
  if ((cvs[29] >> 5) & 1) return cvs[17] >= 0xC0 && cvs[17] <= 0xE7;
  return cvs[1] >= 1 && cvs[1] <= 127;
}

void CheckGood(const ProgRequest& request, const OpResult& result, const std::array<int, 1025>& before,
               FakeTrack& track, const std::string& shown) {
  const bool inRange = !CheckRequest(request).has_value();
  const bool addressOk = request.kind != OpKind::ReadAddress || AddressCvsValid(track, before);
  FUZZ_CHECK(result.ok() == (inRange && addressOk), shown + ": " + result.message);
  if (!result.ok()) return;
  const auto& cvs = track.cvs();
  const auto cv = static_cast<std::size_t>(request.cv);
  switch (request.kind) {
    case OpKind::ReadCv:
    case OpKind::VerifyCv:
      FUZZ_CHECK(result.value == cvs[cv], shown);
      break;
    case OpKind::WriteCv:
      FUZZ_CHECK(cvs[cv] == request.value, shown);
      break;
    case OpKind::ReadBit:
    case OpKind::VerifyBit:
      FUZZ_CHECK(result.value == ((cvs[cv] >> request.bit) & 1), shown);
      break;
    case OpKind::WriteBit:
      FUZZ_CHECK(((cvs[cv] >> request.bit) & 1) == request.value, shown);
      break;
    case OpKind::ReadAddress:
      FUZZ_CHECK(result.value == ((cvs[29] >> 5) & 1 ? (cvs[17] - 0xC0) * 256 + cvs[18] : cvs[1]), shown);
      break;
    case OpKind::WriteAddress: {
      const bool isLong = request.value > 127;
      FUZZ_CHECK(((cvs[29] >> 5) & 1) == (isLong ? 1 : 0), shown);
      FUZZ_CHECK((cvs[29] & ~0x20) == (before[29] & ~0x20), shown + ": other bits of CV 29 changed");
      if (isLong) {
        FUZZ_CHECK((cvs[17] - 0xC0) * 256 + cvs[18] == request.value, shown);
      } else {
        FUZZ_CHECK(cvs[1] == request.value, shown);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto decoder = static_cast<Decoder>(data[0] % static_cast<int>(Decoder::Count));
  FakeTrack track(ScriptFor(decoder));
  Session session(track);
  int run = 0;
  for (const std::string& text : Lines(dcc::fuzz::AsText(data + 1, size - 1))) {
    const std::string shown = dcc::fuzz::Shown(text);
    const ProgParse parse = ParseProgCommand(text);
    const char opcode = text.empty() ? '\0' : text.front();
    const bool ours = opcode == 'R' || opcode == 'W' || opcode == 'B' || opcode == 'V';
    if (parse.outcome == ProgParse::Outcome::NotProgramming) {
      FUZZ_CHECK(!ours, shown);
      continue;
    }
    if (!ours) FUZZ_CHECK(opcode == '1' || opcode == '0', shown);
    if (parse.outcome == ProgParse::Outcome::Bad || ++run > kMaxCommands) continue;
    const ProgCommand& command = parse.command;
    const std::array<int, 1025> before = track.cvs();
    OpResult result;
    if (command.form == ProgCommand::Form::PowerOn || command.form == ProgCommand::Form::PowerOff) {
      result = session.HoldPower(command.form == ProgCommand::Form::PowerOn);
    } else {
      result = session.Run(command.request);
      if (decoder == Decoder::Good) {
        CheckGood(command.request, result, before, track, shown);
      } else {
        FUZZ_CHECK(!result.ok(), shown);
      }
    }
    const std::string reply = ProgReply(command, result);
    FUZZ_CHECK(reply.size() >= 3 && reply.front() == '<' && reply.back() == '>', shown + " -> " + reply);
    FUZZ_CHECK(reply.find_first_of("\r\n<>", 1) == reply.size() - 1, shown + " -> " + reply);
    FUZZ_CHECK(track.powered() == session.powerHeld(), shown);
    FUZZ_CHECK(track.contractFaults().empty(), shown + ": " + track.contractFaults().front());
    FUZZ_CHECK(track.bitErrors() == 0, shown);
  }
  return 0;
}
