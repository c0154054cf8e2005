// SPDX-License-Identifier: GPL-3.0-or-later
// The run-pattern table: the decision nodes that pick, from the runs of packet bits
// measured at the current bit position, the line bytes for the next stretch of the packet.
//
// Each node is a list of rows tried from the top; the first row whose conditions all hold
// decides: it encodes a number of bits, encodes the rest of the packet, continues at a
// later node, or is a leaf that encodes nothing (some of them with a diagnostic text).
// The rows are constant data (run_pattern_table.cpp), checked at compile time against the
// line-code alphabet: every leaf's bytes carry exactly the DCC bits written beside them.
//
// Pure constant data and pure functions; any thread may use them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace dcc::run_pattern {

// clang-format off
enum class Node : std::uint8_t { A, B, C, D, E, E1, E2, E3, E4, E5, E6, F, F1, F2, F3, F4, G, G1, G2, G3 };
// clang-format on
inline constexpr int NodeCount = 20;

// The twelve runs measured from the bit position: zeros Z0, ones O1, zeros Z1, ... ones O6.
enum class Run : std::uint8_t { Z0, O1, Z1, O2, Z2, O3, Z3, O4, Z4, O5, Z5, O6 };
inline constexpr int RunCount = 12;

// The flags that the table reads, and Never, which is always clear.
enum class Flag : std::uint8_t { Even1, Even2, Chain2, Chain3, LeadZerosDone, Never };
inline constexpr int FlagCount = 6;

// What the table sees: the runs and flags of one iteration, indexed by the enums above.
// Run lengths are never negative; flags[Never] stays false.
struct RunView {
  std::array<std::int32_t, RunCount> runs{};
  std::array<bool, FlagCount> flags{};
};

// One test of a row, in a form that is evaluated without branching, as written in the table
// by Is, IsNot, AtLeast, OtherThan, NoneOf, Set, Clear, Equal, NotEqual, Otherwise and Or
// (run_pattern_table.cpp). It has a run part and a flag part:
//   run part:  the value of `run` is one of `values` (bit v for the value v; `above` for 64
//              or more);
//   flag part: flags[flag] XOR flags[other] XOR invert.
// The test holds when both parts do, or, for an "or" test (`either`), when one of them does.
// A test on a run alone keeps the flag part true (Never ^ Never ^ true); a test on flags
// alone lets every run value pass. A default Test holds.
struct Test {
  // clang-format off
  enum class Kind : std::uint8_t {
    None, Is, IsNot, AtLeast, OtherThan, NoneOf, Set, Clear, Equal, NotEqual, Otherwise, Or
  };
  // clang-format on
  std::uint64_t values = ~std::uint64_t{0};
  Run run = Run::Z0;
  bool above = true;
  Flag flag = Flag::Never;
  Flag other = Flag::Never;
  bool invert = true;
  bool either = false;
  Kind kind = Kind::None;  // how the table wrote it
  std::int8_t value = 0;   // the value of an Is test
};

constexpr bool Holds(const Test& test, const RunView& view) {
  const auto value = static_cast<std::uint32_t>(view.runs[static_cast<std::size_t>(test.run)]);
  const bool runPasses = value < 64 ? ((test.values >> value) & 1) != 0 : test.above;
  const bool flagPasses = view.flags[static_cast<std::size_t>(test.flag)] !=
                          (view.flags[static_cast<std::size_t>(test.other)] != test.invert);
  return (runPasses & flagPasses) | (test.either & (runPasses | flagPasses));
}

inline constexpr int MaxConditions = 3;

// The conditions of a row, all of which must hold. When the first one is a lone "run = v"
// test it is also kept as the row's key, so that a walk can pass over the rows of other
// values at the cost of one comparison.
struct Conditions {
  std::array<Test, MaxConditions> list{};
  bool hasKey = false;
  Run keyRun = Run::Z0;
  std::int32_t keyValue = 0;
};

inline constexpr int MaxLeafBytes = 7;

enum class Effect : std::uint8_t {
  Encode,       // append the bytes, BitPos increases by `advance`
  EncodeToEnd,  // append the bytes, BitPos becomes the length of the packet bits
  Continue,     // go on at node `next`
  Nothing,      // a leaf that encodes nothing
  Diagnostic,   // a leaf that encodes nothing and writes `diagnostic` as one line
};

struct Leaf {
  Effect effect = Effect::Nothing;
  // One byte more than a leaf holds, so that the bytes can be copied as one 8-byte word.
  std::array<std::uint8_t, MaxLeafBytes + 1> bytes{};
  std::uint8_t byteCount = 0;
  std::string_view bits;  // the DCC bits the bytes carry, blanks where the value changes
  std::int32_t advance = 0;
  Node next = Node::A;
  std::string_view diagnostic;

  constexpr std::span<const std::uint8_t> Bytes() const { return {bytes.data(), byteCount}; }
};

struct Row {
  Conditions when;
  Leaf leaf;
};

// The rows of `node`, in the order in which they are tried.
std::span<const Row> RowsOf(Node node);
// "A", "B", ..., "G3".
std::string_view NameOf(Node node);

constexpr bool Holds(const Row& row, const RunView& view) {
  bool all = true;
  for (const Test& test : row.when.list) all &= Holds(test, view);  // unused: holds
  return all;
}

// The first row of `node` that holds for `view`, or nullptr when none does (every node
// ends with a row that catches what the rows above it leave, so this does not happen).
const Row* FirstRowThatHolds(Node node, const RunView& view);

// The walk from node A: the leaf it reaches (never one that continues) and the node whose
// row it is, or a null leaf with the node where no row held.
struct Decision {
  const Leaf* leaf;
  Node node;
};
Decision Decide(const RunView& view);

}  // namespace dcc::run_pattern
