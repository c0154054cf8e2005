// SPDX-License-Identifier: GPL-3.0-or-later
// The file of an extended locomotive, DccN.txt (N without leading zeros), read and
// written in one place for the station and every program that writes it.
//
// One item per line, lines ended by CR LF, CR or LF (a final line end adds no line):
//   line 1       direction and speed code: "+" forward or "-" reverse, then 1 to 3
//                digits: 0 stop, 1 emergency stop, 2 .. steps + 1 the speed steps 1 ..
//                steps (so at most 15, 29 or 127)
//   line 2       speed steps: 14, 28 or 128 (must match the decoder's setting, CV 29)
//   line 3       address form: "kurz" (short, 1..127) or "lang" (long, 1..10239);
//                128 and above are long only
//   lines 4-32   F0 to F28: a line beginning with "1" is on, anything else off; a
//                missing line is off, lines after 32 are ignored
// Spaces and tabs at the end of lines 1 to 3 are ignored. Written with CR LF, functions
// as "0" or "1".
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packets/compose_packet.h"

namespace dcc::extended {

inline constexpr std::size_t kFirstFunctionLine = 4;  // F0; F28 is line 32

struct LocoFile {
  int number = 0;
  bool forward = true;
  int speedCode = 0;  // 0 stop, 1 emergency stop, 2 .. steps + 1
  packets::SpeedSteps steps = packets::SpeedSteps::OneTwentyEight;
  packets::AddressForm form = packets::AddressForm::Short;
  std::uint32_t functions = 0;  // bit n = Fn on, F0..F28

  friend bool operator==(const LocoFile&, const LocoFile&) = default;
};

// A new locomotive: stopped, forward, 128 steps, every function off; short up to 127,
// long above.
LocoFile NewLocoFile(int number);

// "Dcc3.txt" for 3.
std::string LocoFileName(int number);

struct ReadFile {
  bool ok = false;
  LocoFile file;        // when ok
  std::string message;  // when not: Datei DccN.txt: <reason>
};

// The file's text for locomotive `number` (1..10239).
ReadFile ReadLocoFile(int number, std::string_view text);

// The text for `file`; ReadLocoFile of it gives `file` back when its values are in range.
std::string LocoFileText(const LocoFile& file);

}  // namespace dcc::extended
