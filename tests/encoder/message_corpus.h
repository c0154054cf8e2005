// SPDX-License-Identifier: GPL-3.0-or-later
// Worked examples of two- and three-byte messages with their line bytes, shared by the
// encoder tests and benchmarks.
#pragma once

#include <array>
#include <string_view>

namespace dcc::test {

// Pairs messages with the line bytes expected before and after refinement, as constant text that
// tests compare with the encoder's output. A test can enter at either stage: encode the message
// and expect the refined text, or refine the unrefined text and expect the same. The views refer
// to string literals, so the table can be read from several threads without copies or locks.
struct MessageCase {
  std::string_view message;    // hex
  // Example 03 7F: 55 55 carries ten preamble ones, then C6 C6 C6 78 E1 carries 000000 01 10,
  // which is the start bit, 00000011 and the 0 ahead of the second byte.
  std::string_view unrefined;  // LineBytes after EncodeBits
  // Compared as text with Hex output, so it needs upper-case digits and single blanks. In 01 F7,
  // F0 C6 C6 C6 78 becomes C6 C6 C6 66: both carry 000000001, in four bytes instead of five. In 3E
  // 40, F0 becomes E1, so 0 turns into 10 and the preamble gains a one.
  std::string_view refined;    // the result of EncodeMessage
  std::string_view why;        // what the case shows
};

// clang-format off
inline constexpr auto WorkedMessages = std::to_array<MessageCase>({
    {"03 7F", "55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78",
              "55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78",             "four iterations, nodes A and C, no F0"},
    {"3E 40", "55 55 F0 C6 55 C6 96 C6 C6 C6 78 55 78",
              "55 55 E1 C6 55 C6 96 C6 C6 C6 78 55 78",             "Chain1 set; no group row matches (55 C6 96), the start-bit rewrite does"},
    {"01 F7", "55 55 F0 C6 C6 C6 78 56 59 59 65 71",
              "55 55 C6 C6 C6 66 56 59 59 65 71",                   "nodes A, B, D, E, E1, E3, E4; group row 2"},
    {"00 00", "55 55 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 78",
              "55 55 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 78",    "reset: one iteration, thirteen C6 then 78"},
    {"FF 00", "55 55 78 55 C5 C6 C6 C6 C6 78 55 55",
              "55 55 78 55 C5 C6 C6 C6 C6 78 55 55",                "idle: node A with O1 9 at the end"},
    {"7D 01", "55 55 C6 55 96 C6 C6 C6 96 5C 95 78",
              "55 55 C6 55 96 C6 C6 C6 96 5C 95 78",                "no F0"},
    {"03 74", "55 55 C6 C6 C6 78 E1 56 96 C6 56 78 55",
              "55 55 C6 C6 C6 78 E1 56 96 C6 56 78 55",             "no F0"},
    {"01 7C", "55 55 F0 C6 C6 C6 78 C6 55 C6 C6 55 5C",
              "55 55 C6 C6 C6 66 C6 55 C6 C6 55 5C",                "group row 2, one byte shorter"},
    {"01 40", "55 55 F0 C6 C6 C6 96 96 C6 C6 C6 78 C6 C6 5C",
              "55 55 C6 C6 C6 C6 E1 96 C6 C6 C6 78 C6 C6 5C",       "group row 3, same length"},
    {"1A 7D", "55 55 F0 C6 5C 96 C6 55 96 78 E1 78 55",
              "55 55 C6 66 E1 E1 C6 55 96 78 E1 78 55",             "group row 8 with a run of one byte"},
    {"63 8F", "55 55 F0 5C C6 5C 78 C6 56 59 59 F0 78",
              "55 55 66 99 5C 78 C6 56 59 59 66",                   "two groups: rows 7 and 2"},
    {"07 7D", "55 55 F0 C6 C6 56 C6 55 96 5C 65 78",
              "55 55 E1 C6 C6 56 C6 55 96 5C 65 78",                "no group or end row; start-bit rewrite"},
    {"06 EF", "55 55 F0 C6 C6 78 E1 56 5C 65 65 F0 5C",
              "55 55 C6 C6 66 E1 56 5C 65 65 C6 55",                "group row 2, then end row 1"},
    {"CF F0", "55 55 78 E1 5C 65 95 F0 C6 C6 5C 55",
              "55 55 78 E1 5C 65 95 C6 C6 66 55 55",                "end row 10: lead dropped, 55 appended"},
    {"0C 0F F7", "55 55 C6 C6 5C C6 C6 C6 56 59 65 65 95 E1 78",
                 "55 55 C6 C6 5C C6 C6 C6 56 59 65 65 95 E1 78",    "three bytes through node F4"},
});
// clang-format on

}  // namespace dcc::test
