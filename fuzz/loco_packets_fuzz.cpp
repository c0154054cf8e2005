// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the status line and the packets composed from it.
//
// Each input is used twice:
//   - whole, as a status line as it might stand in a table: ComposeLocoPackets gives the
//     messages that the column rules give and three lines that carry exactly those
//     packets, or refuses the address or speed field with the conversion's StationError;
//   - as a locomotive's files: byte 1 picks the number 0 to 99, line 1 of the rest is the
//     speed line and the lines after it the function file. MakeStatusLine puts each
//     character in its column, and the packets of that line follow as above.
// No EncodeError is allowed: every two-byte message encodes.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "verify/encoding_check.h"
#include "station/loco_packets.h"
#include "command_files/loco_status.h"
#include "command_files/station_error.h"
#include "command_files/text_lines.h"

namespace {

using dcc::fuzz::ReferenceChar;

// The field at `column` and the next, as the composition converts it.
std::string Field(std::string_view line, std::size_t column) {
  return {ReferenceChar(line, column), ReferenceChar(line, column + 1)};
}

bool On(std::string_view line, std::size_t column) { return ReferenceChar(line, column) == '1'; }

// The instruction bytes by the column rules, written out bit by bit.
dcc::LocoMessages ExpectedMessages(std::string_view line, std::int32_t address,
                                   std::int32_t speed) {
  dcc::LocoMessages m;
  m.address = static_cast<std::uint8_t>(address & 0xFF);
  const int held = speed < 0 ? 0 : speed > 15 ? 15 : speed;
  m.speed = static_cast<std::uint8_t>(0x40 | (ReferenceChar(line, 14) == '+' ? 0x20 : 0) |
                                      (On(line, 21) ? 0x10 : 0) | held);
  m.group_one = static_cast<std::uint8_t>(0x80 | (On(line, 21) ? 0x10 : 0) |
                                          (On(line, 26) ? 0x01 : 0) | (On(line, 31) ? 0x02 : 0) |
                                          (On(line, 36) ? 0x04 : 0) | (On(line, 41) ? 0x08 : 0));
  m.group_two =
      static_cast<std::uint8_t>(0xB0 | (On(line, 46) ? 0x01 : 0) | (On(line, 51) ? 0x02 : 0) |
                                (On(line, 56) ? 0x04 : 0) | (On(line, 61) ? 0x08 : 0));
  return m;
}

void CheckComposition(std::string_view line, dcc::EncodingChecker& checker) {
  using namespace dcc;
  const std::string address_field = Field(line, kNumberColumn);
  const std::string speed_field = Field(line, kSpeedColumn);
  const std::optional<std::int32_t> address = fuzz::ReferenceNumber(address_field);
  const std::optional<std::int32_t> speed = fuzz::ReferenceNumber(speed_field);
  const std::string shown = "status line '" + fuzz::Shown(line) + "'";

  LocoPackets packets;
  try {
    const LocoMessages messages = ComposeLocoMessages(line);
    FUZZ_CHECK(address && speed, shown + ": a bad field was converted");
    FUZZ_CHECK(messages == ExpectedMessages(line, *address, *speed),
               shown + ": wrong instruction bytes");
    packets = ComposeLocoPackets(line);
  } catch (const StationError& e) {
    // The address is converted first; its field is the one named.
    const std::string& bad = !address ? address_field : speed_field;
    FUZZ_CHECK(!address || !speed, shown + ": " + e.what());
    FUZZ_CHECK(
        e.kind() == StationError::Kind::NotAnInteger && e.what() == StationMessage(e.kind(), bad),
        shown + ": " + e.what());
    return;
  }

  const LocoMessages m = ExpectedMessages(line, *address, *speed);
  const struct {
    std::uint8_t instruction;
    const ByteString& line;
  } sent[] = {
      {m.speed, packets.speed}, {m.group_one, packets.group_one}, {m.group_two, packets.group_two}};
  for (const auto& s : sent) {
    const ByteString message{static_cast<char>(m.address), static_cast<char>(s.instruction)};
    const EncodingCheck check = checker.Judge(message, s.line);
    FUZZ_CHECK(check.outcome == EncodingCheck::Outcome::Exact,
               shown + ": packet line '" + fuzz::Shown(s.line) + "' reads " + check.bits);
  }
}

void CheckStatusLine(int number, std::string_view speed_line, const dcc::TextLines& function_lines,
                     const std::string& status) {
  using namespace dcc;
  const std::string shown = "status line '" + fuzz::Shown(status) + "'";
  FUZZ_CHECK(status.size() == kStatusLineLength,
             shown + ": length " + std::to_string(status.size()));
  const std::string digits = std::to_string(number);
  FUZZ_CHECK(status.substr(0, 6) == (number < 10 ? "Lok  " : "Lok ") + digits, shown);
  FUZZ_CHECK(status.substr(6, 7) == " Speed=", shown);
  for (std::size_t k = 0; k < 3; ++k) {
    FUZZ_CHECK(status[kDirectionColumn - 1 + k] == ReferenceChar(speed_line, k + 1),
               shown + ": speed");
  }
  static constexpr const char* kLabels[] = {
      " FL=", " F1=", " F2=", " F3=", " F4=", " F5=", " F6=", " F7=", " F8="};
  for (int k = 0; k <= 8; ++k) {
    const std::size_t column = FunctionColumn(k);
    FUZZ_CHECK(status.substr(column - 5, 4) == kLabels[k], shown + ": label " + kLabels[k]);
    const std::string_view function_line = static_cast<std::size_t>(k) < function_lines.size()
                                               ? std::string_view(function_lines[k])
                                               : "";
    FUZZ_CHECK(status[column - 1] == ReferenceChar(function_line, 1),
               shown + ": value of" + kLabels[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  static EncodingChecker checker;
  const std::string_view bytes = fuzz::AsText(data, size);

  CheckComposition(bytes, checker);

  if (bytes.empty()) return 0;
  const int number = static_cast<unsigned char>(bytes[0]) % 100;
  const TextLines lines = SplitLines(bytes.substr(1));
  const std::string_view speed_line = LineAt(lines, 1);
  const TextLines function_lines(lines.size() > 1 ? lines.begin() + 1 : lines.end(), lines.end());
  const ByteString status = MakeStatusLine(number, speed_line, function_lines);
  CheckStatusLine(number, speed_line, function_lines, status);
  CheckComposition(status, checker);
  return 0;
}
