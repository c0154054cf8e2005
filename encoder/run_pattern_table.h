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

enum class Node : std::uint8_t { A, B, C, D, E, E1, E2, E3, E4, E5, E6, F, F1, F2, F3, F4, G, G1, G2, G3 };
inline constexpr int NodeCount = 20;

// The twelve runs measured from the bit position: zeros Z0, ones O1, zeros Z1, ... ones O6.
enum class Run : std::uint8_t { Z0, O1, Z1, O2, Z2, O3, Z3, O4, Z4, O5, Z5, O6 };
inline constexpr int RunCount = 12;

// The flags that the table reads.
enum class Flag : std::uint8_t { Even1, Even2, Chain2, Chain3, LeadZerosDone };
inline constexpr int FlagCount = 5;

// What the table sees: the runs and flags of one iteration, indexed by the enums above.
struct RunView {
  std::array<std::int32_t, RunCount> runs{};
  std::array<bool, FlagCount> flags{};
};

// One elementary test on the view.
struct Test {
  enum class Kind : std::uint8_t {
    None,        // an empty slot: holds
    Is,          // run = a
    IsNot,       // run is not a (a run of length 0 included)
    AtLeast,     // run is a or more
    OtherThan,   // run other than a to b
    NoneOf,      // run other than each of the listed values
    Set,         // flag set
    Clear,       // flag clear
    Equal,       // two flags both set or both clear
    NotEqual,    // one flag set, the other clear
    Otherwise,   // holds
  };
  Kind kind = Kind::None;
  Run run = Run::Z0;
  Flag flag = Flag::Even1;
  Flag other = Flag::Even1;
  std::array<std::int8_t, 4> values{};
  std::uint8_t valueCount = 0;
};

// A condition is one test, or two tests joined by "or".
struct Condition {
  Test test;
  Test orTest;  // Kind::None when the condition is a single test
  constexpr Condition() = default;
  constexpr Condition(Test single) : test(single) {}  // a lone test converts implicitly
  constexpr Condition(Test first, Test second) : test(first), orTest(second) {}
};

inline constexpr int MaxConditions = 3;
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
  std::array<std::uint8_t, MaxLeafBytes> bytes{};
  std::uint8_t byteCount = 0;
  std::string_view bits;  // the DCC bits the bytes carry, blanks where the value changes
  std::int32_t advance = 0;
  Node next = Node::A;
  std::string_view diagnostic;

  constexpr std::span<const std::uint8_t> Bytes() const { return {bytes.data(), byteCount}; }
};

struct Row {
  std::array<Condition, MaxConditions> when;
  Leaf leaf;
};

// The rows of `node`, in the order in which they are tried.
std::span<const Row> RowsOf(Node node);
// "A", "B", ..., "G3".
std::string_view NameOf(Node node);

bool Holds(const Test& test, const RunView& view);
bool Holds(const Row& row, const RunView& view);

// The first row of `node` that holds for `view`, or nullptr when none does (every node
// ends with a row that catches what the rows above it leave, so this does not happen).
const Row* FirstRowThatHolds(Node node, const RunView& view);

}  // namespace dcc::run_pattern
