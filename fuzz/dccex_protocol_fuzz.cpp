// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the DCC-EX protocol's frame reader and command handler on any bytes.
//
// Promises held: the frames are those of a plain reference rule (split at "<"; a piece
// with a ">" gives its text up to the first ">", or "too long" past 254 characters; a
// piece without one gives "too long" once past 254 characters, else nothing), whether
// the bytes come whole or in pieces of any size; the handler answers every frame with
// whole "<...>" replies and no line end inside, refuses with "<X>" alone and then asks
// for nothing, and hands the command writer only commands it accepts; with --extended
// (chosen by the first byte, odd numbers and those above 99 counting as extended
// locomotives) also only extended commands and orders it accepts; reports come from the
// files only for extended locomotives or while the signal is stopped, and only
// "<- CAB>" and "<->" are neither answered nor acted on.
#include <cstdint>
#include <string>
#include <vector>

#include "dccex/command_handler.h"
#include "dccex/frame_reader.h"
#include "dccex/speed_mapping.h"
#include "fuzz/fuzz_support.h"
#include "throttle/command_writer.h"

namespace {

using dcc::dccex::Frame;

std::vector<Frame> ReferenceFrames(std::string_view bytes) {
  std::vector<Frame> frames;
  std::size_t at = bytes.find('<');
  while (at != std::string_view::npos) {
    const std::size_t next = bytes.find('<', at + 1);
    const std::string_view piece =
        bytes.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    const std::size_t close = piece.find('>');
    const std::string_view text = close == std::string_view::npos ? piece : piece.substr(0, close);
    if (text.size() > dcc::dccex::kMaxFrameText)
      frames.push_back(Frame{{}, true});
    else if (close != std::string_view::npos)
      frames.push_back(Frame{std::string(text), false});
    at = next;
  }
  return frames;
}

std::string Describe(const std::vector<Frame>& frames) {
  std::string out;
  for (const Frame& f : frames) {
    if (f.too_long)
      out += "[too long]";
    else
      out.append("[").append(dcc::fuzz::Shown(f.text)).append("]");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  using namespace dcc::dccex;
  if (size == 0) return 0;
  // The first byte chooses the piece size, the rest is the stream.
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes = fuzz::AsText(data + 1, size - 1);

  const std::vector<Frame> expected = ReferenceFrames(bytes);
  FrameReader whole_reader;
  std::vector<Frame> whole;
  whole_reader.Feed(bytes, whole);
  FUZZ_CHECK(whole == expected, "whole: " + Describe(whole) + " not " + Describe(expected));
  FrameReader piece_reader;
  std::vector<Frame> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece) piece_reader.Feed(bytes.substr(at, piece), pieces);
  FUZZ_CHECK(pieces == expected, "in pieces: " + Describe(pieces) + " not " + Describe(expected));

  StationView station;
  station.running = (data[0] & 0x80) != 0;
  station.extended = (data[0] & 0x40) != 0;
  station.kind = [](int number) {
    FUZZ_CHECK(number >= throttle::kLowestNumber && number <= throttle::kHighestExtendedNumber,
               "kind asked for " + std::to_string(number));
    // As CommandWriter::KindOf: only 1..99 can have the speed and function files.
    return number % 2 == 1 || number > throttle::kHighestNumber ? throttle::LocoKind::Extended
                                                                : throttle::LocoKind::Specified;
  };
  station.loco = [](int number) {
    FUZZ_CHECK(number >= throttle::kLowestNumber && number <= throttle::kHighestNumber,
               "report asked for " + std::to_string(number));
    throttle::LocoState state;
    state.number = number;
    return state;
  };
  station.version = "1.0";
  for (const Frame& frame : whole) {
    const Response response = HandleFrame(frame, station);
    for (const std::string& reply : response.replies) {
      FUZZ_CHECK(reply.size() >= 2 && reply.front() == '<' && reply.back() == '>' &&
                     reply.find_first_of("\r\n", 0) == std::string::npos &&
                     reply.find('<', 1) == std::string::npos,
                 "reply '" + fuzz::Shown(reply) + "'");
    }
    const bool refused = response.replies == std::vector<std::string>{std::string(kRefusal)};
    const bool extended_work = response.extended_command || response.order;
    FUZZ_CHECK(station.extended || !extended_work,
               "extended work without --extended: '" + fuzz::Shown(frame.text) + "'");
    FUZZ_CHECK(station.extended || !station.running || !response.files_report,
               "a report from the files while the signal runs: '" + fuzz::Shown(frame.text) + "'");
    FUZZ_CHECK(!response.report_change || (response.command && !station.running),
               "a change reported from the files while the signal runs: '" + fuzz::Shown(frame.text) + "'");
    FUZZ_CHECK(!response.line_report || (response.command && station.running && !response.report_change),
               "a line report without a command while the signal runs: '" + fuzz::Shown(frame.text) + "'");
    FUZZ_CHECK(!refused || (!response.command && !extended_work && !response.files_report && !response.stop_all &&
                            response.power == PowerRequest::None),
               "refused but acting on '" + fuzz::Shown(frame.text) + "'");
    // Only a forgotten cab ("<- CAB>", "<->") is neither answered nor acted on.
    FUZZ_CHECK(response.command || extended_work || response.files_report || response.stop_all ||
                   response.power != PowerRequest::None || !response.replies.empty() || frame.text.front() == '-',
               "no answer and no action for '" + fuzz::Shown(frame.text) + "'");
    try {
      if (response.extended_command) {
        const ExtendedThrottle& c = *response.extended_command;
        FUZZ_CHECK(!c.speed || IsProtocolSpeed(*c.speed),
                   "speed out of range from '" + fuzz::Shown(frame.text) + "'");
        throttle::CheckExtendedCommand({.number = c.number, .direction = c.direction, .functions = c.functions});
      }
      if (response.order) throttle::CheckOrder(*response.order);
    } catch (const std::exception& e) {
      FUZZ_CHECK(false, "'" + fuzz::Shown(frame.text) + "' gave extended work refused: " + e.what());
    }
    if (response.command) {
      try {
        throttle::CheckCommand(*response.command);
      } catch (const std::exception& e) {
        FUZZ_CHECK(false, "'" + fuzz::Shown(frame.text) + "' gave a command refused: " + e.what());
      }
    }
  }
  return 0;
}
