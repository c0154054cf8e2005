// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the line-byte refinement, which takes the lone-zero byte 0xF0 out of the line
// bytes that the encoding loop leaves.
//
// A group starts at a lead byte 0xF0 at position I; its run is the unbroken sequence of
// n >= 0 bytes 0xC6 behind it, taken whole; the first byte after the run is at J = I + n + 1.
// A group row tests the bytes from J and rewrites the lead byte, perhaps the run's last byte,
// and the bytes it tested; an end row does the same where the tested bytes reach the last
// byte of the string, and may append one 0x55. The window rows of the merge, bridge and
// final merge passes test a few bytes around a position k. 0xFF written by a row marks a
// byte that the compactions drop.
//
// The rows are constant data (refinement_tables.cpp), checked at compile time: every row
// keeps the DCC bits (up to the written extra "1" bits of the end rows) for runs of zero to
// three bytes. Any thread may read them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "encoder/table_text.h"

namespace dcc::refinement {

using table_text::HexBytes;

// Up to four bytes as one word, the first byte lowest, and a mask of the bytes that count:
// derived from a row's `before`, so that testing a row is one comparison.
struct BytesWord {
  std::uint32_t value = 0;
  std::uint32_t mask = 0;

  constexpr bool Matches(std::uint32_t word) const { return (word & mask) == value; }
};

// What a row makes of the lead byte and the run.
struct LeadRewrite {
  enum class Kind : std::uint8_t {
    Lead,     // "C6 run", "FF run": the lead byte becomes `byte`, the run stays
    RunThen,  // "run 66": lead byte and run become n bytes C6 and then `byte`
  };
  Kind kind = Kind::Lead;
  std::uint8_t byte = 0;
};

struct GroupRow {
  int number;
  HexBytes before;  // bytes that must stand from J on
  LeadRewrite lead;
  HexBytes after;         // bytes written from J on, as many as `before`
  std::string_view bits;  // the DCC bits of the group with an empty run, before and after
  BytesWord beforeWord{};
};

struct EndRow {
  int number;
  int fromEnd;      // J is at L - fromEnd, L the length of the string
  HexBytes before;  // bytes from J to the last byte of the string
  LeadRewrite lead;
  HexBytes after;
  bool appends55;               // one byte 0x55 is appended to the string
  std::string_view bitsBefore;  // the DCC bits with an empty run
  int extraOnes;                // further "1" bits at the end after the rewrite
  BytesWord beforeWord{};
};

// A row of the merge, bridge or final merge pass: `before` must stand with its byte number
// `anchor` (from 0) at position k; it is replaced by `after`.
struct WindowRow {
  int number;
  HexBytes before;
  int anchor;
  HexBytes after;
  bool endsString;  // the last byte of `before` must be the last byte of the string
  std::string_view bits;
};

std::span<const GroupRow> GroupRows();        // 26 rows, tried in order
std::span<const EndRow> EndRows();            // 14 rows, tried when no group row matched
std::span<const WindowRow> MergeRows();       // step 3
std::span<const WindowRow> BridgeRows();      // step 4
std::span<const WindowRow> FinalMergeRows();  // step 7

}  // namespace dcc::refinement
