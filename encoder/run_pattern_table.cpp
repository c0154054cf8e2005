// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/run_pattern_table.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

#include "encoder/table_text.h"

namespace dcc::run_pattern {
namespace {

// ---- Builders: each reads like the words of the written table. ----

constexpr std::uint64_t Bit(int value) { return std::uint64_t{1} << value; }

constexpr Test RunTest(Test::Kind kind, Run run, std::uint64_t values, bool above) {
  Test test;
  test.kind = kind;
  test.run = run;
  test.values = values;
  test.above = above;
  return test;
}

constexpr Test FlagTest(Test::Kind kind, Flag flag, Flag other, bool invert) {
  Test test;
  test.kind = kind;
  test.flag = flag;
  test.other = other;
  test.invert = invert;
  return test;
}

// "O1 = 4"
constexpr Test Is(Run run, int value) {
  Test test = RunTest(Test::Kind::Is, run, Bit(value), false);
  test.value = static_cast<std::int8_t>(value);
  return test;
}
// "Z3 is not 1" (a run of length 0 passes)
constexpr Test IsNot(Run run, int value) {
  return RunTest(Test::Kind::IsNot, run, ~Bit(value), true);
}
// "Z1 is 2 or more"
constexpr Test AtLeast(Run run, int value) {
  return RunTest(Test::Kind::AtLeast, run, ~std::uint64_t{0} << value, true);
}
// "O1 other than 1 to 9"
constexpr Test OtherThan(Run run, int low, int high) {
  std::uint64_t range = 0;
  for (int value = low; value <= high; ++value) range |= Bit(value);
  return RunTest(Test::Kind::OtherThan, run, ~range, true);
}
// "O6 other than 1 and 2", "O5 other than 1, 2, 3 and 5"
constexpr Test NoneOf(Run run, std::initializer_list<int> values) {
  std::uint64_t listed = 0;
  for (int value : values) listed |= Bit(value);
  return RunTest(Test::Kind::NoneOf, run, ~listed, true);
}
// "Chain2 set", "Chain3 clear"
constexpr Test Set(Flag flag) { return FlagTest(Test::Kind::Set, flag, Flag::Never, false); }
constexpr Test Clear(Flag flag) { return FlagTest(Test::Kind::Clear, flag, Flag::Never, true); }
// "Chain2 equal to Even1", "Chain2 not equal to Even1"
constexpr Test Equal(Flag flag, Flag other) {
  return FlagTest(Test::Kind::Equal, flag, other, true);
}
constexpr Test NotEqual(Flag flag, Flag other) {
  return FlagTest(Test::Kind::NotEqual, flag, other, false);
}
// "otherwise"
constexpr Test Otherwise() { return Test{.kind = Test::Kind::Otherwise}; }
// "Chain2 set or Z1 is 2 or more", "Z0 = 0 or LeadZerosDone set": every "or" of the table
// joins one test on a run and one on flags, which one Test holds as its two parts.
constexpr bool IsRunTest(const Test& test) {
  return test.flag == Flag::Never && test.other == Flag::Never;
}
constexpr Test Or(Test first, Test second) {
  if (IsRunTest(first) == IsRunTest(second)) {
    throw std::invalid_argument("an or joins a test on a run and a test on flags");
  }
  const Test& onRun = IsRunTest(first) ? first : second;
  const Test& onFlags = IsRunTest(first) ? second : first;
  Test test = onRun;
  test.flag = onFlags.flag;
  test.other = onFlags.other;
  test.invert = onFlags.invert;
  test.either = true;
  test.kind = Test::Kind::Or;
  return test;
}

// The conditions of a row, joined by "and" (written ";" or "and" in the table).
template <typename... Parts>
constexpr Conditions When(Parts... parts) {
  static_assert(sizeof...(parts) >= 1 && sizeof...(parts) <= MaxConditions);
  Conditions conditions{{parts...}};
  const Test& first = conditions.list[0];
  if (first.kind == Test::Kind::Is) {
    conditions.hasKey = true;
    conditions.keyRun = first.run;
    conditions.keyValue = first.value;
  }
  return conditions;
}
static_assert(sizeof(Test) == 16, "a test stays small: the walk reads many of them");

constexpr Leaf WithBytes(Effect effect, std::string_view hex, std::string_view bits,
                         std::int32_t advance) {
  const table_text::HexBytes parsed = table_text::ParseHexBytes(hex);
  if (parsed.count == 0 || parsed.count > MaxLeafBytes) {
    throw std::invalid_argument("leaf must have one to seven bytes");
  }
  Leaf leaf;
  leaf.effect = effect;
  std::copy_n(parsed.bytes.begin(), parsed.count, leaf.bytes.begin());
  leaf.byteCount = static_cast<std::uint8_t>(parsed.count);
  leaf.bits = bits;
  leaf.advance = advance;
  return leaf;
}

// Line bytes, DCC bits and "+k": the bytes are appended and BitPos moves on by k.
constexpr Leaf Encode(std::string_view hex, std::string_view bits, std::int32_t advance) {
  return WithBytes(Effect::Encode, hex, bits, advance);
}
// Line bytes and DCC bits with "end": the rest of the packet, BitPos to its end.
constexpr Leaf End(std::string_view hex, std::string_view bits) {
  return WithBytes(Effect::EncodeToEnd, hex, bits, 0);
}
// "continue at Node X"
constexpr Leaf Next(Node node) {
  Leaf leaf;
  leaf.effect = Effect::Continue;
  leaf.next = node;
  return leaf;
}
// "nothing"
constexpr Leaf Nothing() { return Leaf{}; }
// "nothing; writes the line ..."
constexpr Leaf Writes(std::string_view text) {
  Leaf leaf;
  leaf.effect = Effect::Diagnostic;
  leaf.diagnostic = text;
  return leaf;
}

using enum Node;
using enum Run;
using enum Flag;

// The builders mean what their words say.
constexpr RunView ViewWith(Run run, std::int32_t value, bool chain2 = false, bool even1 = false) {
  RunView view;
  view.runs[static_cast<std::size_t>(run)] = value;
  view.flags[static_cast<std::size_t>(Chain2)] = chain2;
  view.flags[static_cast<std::size_t>(Even1)] = even1;
  return view;
}
static_assert(Holds(Is(O1, 4), ViewWith(O1, 4)) && !Holds(Is(O1, 4), ViewWith(O1, 5)));
static_assert(Holds(IsNot(Z3, 1), ViewWith(Z3, 0)) && !Holds(IsNot(Z3, 1), ViewWith(Z3, 1)));
static_assert(Holds(AtLeast(Z1, 2), ViewWith(Z1, 70)) && !Holds(AtLeast(Z1, 2), ViewWith(Z1, 1)));
static_assert(Holds(OtherThan(O1, 1, 9), ViewWith(O1, 0)) &&
              Holds(OtherThan(O1, 1, 9), ViewWith(O1, 10)) &&
              Holds(OtherThan(O1, 1, 9), ViewWith(O1, 99)) &&
              !Holds(OtherThan(O1, 1, 9), ViewWith(O1, 9)));
static_assert(Holds(NoneOf(O5, {1, 2, 3, 5}), ViewWith(O5, 4)) &&
              !Holds(NoneOf(O5, {1, 2, 3, 5}), ViewWith(O5, 5)));
static_assert(Holds(Set(Chain2), ViewWith(O1, 0, true)) &&
              !Holds(Clear(Chain2), ViewWith(O1, 0, true)));
static_assert(Holds(Equal(Chain2, Even1), ViewWith(O1, 0, true, true)) &&
              Holds(Equal(Chain2, Even1), ViewWith(O1, 0)) &&
              !Holds(Equal(Chain2, Even1), ViewWith(O1, 0, true)) &&
              Holds(NotEqual(Chain2, Even1), ViewWith(O1, 0, false, true)));
static_assert(Holds(Otherwise(), ViewWith(O1, 0)));
static_assert(Holds(Or(Set(Chain2), AtLeast(Z1, 2)), ViewWith(Z1, 3)) &&
              Holds(Or(Set(Chain2), AtLeast(Z1, 2)), ViewWith(Z1, 1, true)) &&
              !Holds(Or(Set(Chain2), AtLeast(Z1, 2)), ViewWith(Z1, 1)));
static_assert(Holds(Or(Is(Z0, 0), Set(LeadZerosDone)), ViewWith(Z0, 0)) &&
              !Holds(Or(Is(Z0, 0), Set(LeadZerosDone)), ViewWith(Z0, 1)));

// ---- The nodes, in the order of the written tables; rows are tried from the top. ----

// clang-format off
// Node A (by O1)
constexpr auto NodeARows = std::to_array<Row>({
    {When(Is(O1, 1), Equal(Chain2, Even1)),    Encode("78",       "0 1",           2)},
    {When(Is(O1, 1), NotEqual(Chain2, Even1)), Encode("96",       "0 1 0",         3)},
    {When(Is(O1, 2), Equal(Chain2, Even1)),    Encode("5C",       "0 11",          3)},
    {When(Is(O1, 2), NotEqual(Chain2, Even1)), Encode("78 E1",    "0 11 0",        4)},
    {When(Is(O1, 3), Equal(Chain2, Even1)),    Encode("56",       "0 111",         4)},
    {When(Is(O1, 3), NotEqual(Chain2, Even1)), Encode("78 C5",    "0 111 0",       5)},
    {When(Is(O1, 4)),                          Next(B)},
    {When(Is(O1, 5)),                          Next(C)},
    {When(Is(O1, 6), Equal(Chain2, Even1)),    Encode("78 55",    "0 111111",      7)},
    {When(Is(O1, 6), NotEqual(Chain2, Even1)), Encode("56 95",    "0 111111 0",    8)},
    {When(Is(O1, 7), Equal(Chain2, Even1)),    Encode("5C 55",    "0 1111111",     8)},
    {When(Is(O1, 7), NotEqual(Chain2, Even1)), Encode("78 55 E1", "0 1111111 0",   9)},
    {When(Is(O1, 8), Equal(Chain2, Even1)),    Encode("56 55",    "0 11111111",    9)},
    {When(Is(O1, 8), NotEqual(Chain2, Even1)), Encode("78 55 C5", "0 11111111 0",  10)},
    {When(Is(O1, 9)),                          End(   "78 55 55", "0 11111111111")},
    {When(OtherThan(O1, 1, 9)),                Nothing()},
});

// Node B (O1 = 4)
constexpr auto NodeBRows = std::to_array<Row>({
    {When(Or(Set(Chain2), AtLeast(Z1, 2)), Equal(Chain2, Even1)),    Encode("56 99", "0 1111 00", 7)},
    {When(Or(Set(Chain2), AtLeast(Z1, 2)), NotEqual(Chain2, Even1)), Encode("5C C5", "0 1111 0",  6)},
    {When(Clear(Chain2), Is(Z1, 0)),                                 End(   "78 55", "0 111111")},
    {When(Clear(Chain2), Is(Z1, 1)),                                 Next(D)},
});

// Node C (O1 = 5)
constexpr auto NodeCRows = std::to_array<Row>({
    {When(Or(Is(Z0, 0), Set(LeadZerosDone))), Encode("55",    "11111",     5)},
    {When(Otherwise()),                       Encode("5C 95", "0 11111 0", 7)},
});

// Node D (O1 = 4, Chain2 clear, Z1 = 1; by O2)
constexpr auto NodeDRows = std::to_array<Row>({
    {When(Is(O2, 1), Equal(Chain3, Even2)),    Encode("5C 65",       "0 1111 0 1",          7)},
    {When(Is(O2, 1), NotEqual(Chain3, Even2)), Encode("5C C5 E1",    "0 1111 0 1 0",        8)},
    {When(Is(O2, 2), Equal(Chain3, Even2)),    Encode("56 59",       "0 1111 0 11",         8)},
    {When(Is(O2, 2), NotEqual(Chain3, Even2)), Encode("5C C5 C5",    "0 1111 0 11 0",       9)},
    {When(Is(O2, 3)),                          Next(E)},
    {When(Is(O2, 4)),                          Next(F)},
    {When(Is(O2, 5)),                          Encode("56 59 95",    "0 1111 0 11111 0",    12)},
    {When(Is(O2, 6), Equal(Chain3, Even2)),    Encode("56 71 55",    "0 1111 0 111111",     12)},
    {When(Is(O2, 6), NotEqual(Chain3, Even2)), Encode("5C C5 55 E1", "0 1111 0 111111 0",   13)},
    {When(Is(O2, 7), Equal(Chain3, Even2)),    Encode("56 59 55",    "0 1111 0 1111111",    13)},
    {When(Is(O2, 7), NotEqual(Chain3, Even2)), Encode("5C C5 55 C5", "0 1111 0 1111111 0",  14)},
    {When(Is(O2, 8)),                          Next(G)},
    {When(Is(O2, 9)),                          End(   "5C C5 55 55", "0 1111 0 1111111111")},
    {When(OtherThan(O2, 1, 9)),                Nothing()},
});

// Node E (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3)
constexpr auto NodeERows = std::to_array<Row>({
    {When(Or(Set(Chain3), AtLeast(Z2, 2)), Equal(Chain3, Even2)),    Encode("56 59 99", "0 1111 0 111 00", 11)},
    {When(Or(Set(Chain3), AtLeast(Z2, 2)), NotEqual(Chain3, Even2)), Encode("5C 65 C5", "0 1111 0 111 0",  10)},
    {When(Clear(Chain3), Is(Z2, 0)),                                 End(   "5C C5 55", "0 1111 0 11111")},
    {When(Clear(Chain3), Is(Z2, 1)),                                 Next(E1)},
});

// Node E1 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3, Chain3 clear, Z2 = 1; by O3)
constexpr auto NodeE1Rows = std::to_array<Row>({
    {When(Is(O3, 1)),               Encode("5C 65 65",       "0 1111 0 111 0 1",          11)},
    {When(Is(O3, 2)),               Encode("56 59 59",       "0 1111 0 111 0 11",         12)},
    {When(Is(O3, 3), IsNot(Z3, 1)), Encode("5C C5 95 95",    "0 1111 0 111 0 111 0",      14)},
    {When(Is(O3, 3), Is(Z3, 1)),    Next(E2)},
    {When(Is(O3, 4), IsNot(Z3, 1)), Encode("56 59 59 C5",    "0 1111 0 111 0 1111 0",     15)},
    {When(Is(O3, 4), Is(Z3, 1)),    Next(E3)},
    {When(Is(O3, 5)),               Encode("5C C5 95 55",    "0 1111 0 111 0 11111",      15)},
    {When(Is(O3, 6)),               Encode("5C 65 65 55",    "0 1111 0 111 0 111111",     16)},
    {When(Is(O3, 7)),               Encode("56 59 59 55",    "0 1111 0 111 0 1111111",    17)},
    {When(Is(O3, 8), IsNot(Z3, 1)), Encode("56 59 59 55 E1", "0 1111 0 111 0 11111111 0", 19)},
    {When(Is(O3, 8), Is(Z3, 1)),    Nothing()},
    {When(Is(O3, 9)),               End(   "5C C5 95 55 55", "0 1111 0 111 0 1111111111")},
    {When(OtherThan(O3, 1, 9)),     Nothing()},
});

// Node E2 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3, Chain3 clear, Z2 = 1, O3 = 3, Z3 = 1; by O4)
constexpr auto NodeE2Rows = std::to_array<Row>({
    {When(Is(O4, 1)),               Encode("5C 65 65 65",    "0 1111 0 111 0 111 0 1",       15)},
    {When(Is(O4, 2)),               Encode("56 59 59 59",    "0 1111 0 111 0 111 0 11",      16)},
    {When(Is(O4, 3), IsNot(Z4, 1)), Encode("5C C5 95 95 95", "0 1111 0 111 0 111 0 111 0",   18)},
    {When(Is(O4, 3), Is(Z4, 1)),    End(   "5C 65 65 65 65", "0 1111 0 111 0 111 0 111 0 1")},
    {When(Is(O4, 4), IsNot(Z4, 1)), Encode("5C 65 65 65 95", "0 1111 0 111 0 111 0 1111 0",  19)},
    {When(Is(O4, 4), Is(Z4, 1)),    Nothing()},
    {When(Is(O4, 5)),               End(   "5C C5 95 95 55", "0 1111 0 111 0 111 0 11111")},
    {When(OtherThan(O4, 1, 5)),     Nothing()},
});

// Node E3 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3, Chain3 clear, Z2 = 1, O3 = 4, Z3 = 1; by O4)
constexpr auto NodeE3Rows = std::to_array<Row>({
    {When(Is(O4, 1)),                 Encode("56 59 59 65",       "0 1111 0 111 0 1111 0 1",           16)},
    {When(Is(O4, 2), IsNot(Z4, 1)),   Encode("56 59 59 65 E1",    "0 1111 0 111 0 1111 0 11 0",        18)},
    {When(Is(O4, 2), Is(Z4, 1)),      Next(E4)},
    {When(Is(O4, 3), IsNot(Z4, 1)),   Encode("56 59 59 65 C5",    "0 1111 0 111 0 1111 0 111 0",       19)},
    {When(Is(O4, 3), Is(Z4, 1)),      Next(E5)},
    {When(Is(O4, 4), Is(Z4, 0)),      End(   "56 59 59 65 55",    "0 1111 0 111 0 1111 0 111111")},
    {When(Is(O4, 4), AtLeast(Z4, 2)), Encode("56 59 59 65 95",    "0 1111 0 111 0 1111 0 1111 0",      20)},
    {When(Is(O4, 4), Is(Z4, 1)),      Next(E6)},
    {When(Is(O4, 5)),                 Encode("56 59 59 C5 55",    "0 1111 0 111 0 1111 0 11111",       20)},
    {When(Is(O4, 6)),                 Encode("56 59 59 65 55",    "0 1111 0 111 0 1111 0 111111",      21)},
    {When(Is(O4, 7), IsNot(Z4, 1)),   Encode("56 59 59 65 55 E1", "0 1111 0 111 0 1111 0 1111111 0",   23)},
    {When(Is(O4, 7), Is(Z4, 1)),      End(   "56 59 59 65 55 71", "0 1111 0 111 0 1111 0 1111111 0 1")},
    {When(Is(O4, 8), IsNot(Z4, 1)),   Encode("56 59 59 65 55 C5", "0 1111 0 111 0 1111 0 11111111 0",  24)},
    {When(Is(O4, 8), Is(Z4, 1)),      Nothing()},
    {When(Is(O4, 9)),                 End(   "56 59 59 C5 55 55", "0 1111 0 111 0 1111 0 1111111111")},
    {When(OtherThan(O4, 1, 9)),       Nothing()},
});

// Node E4 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3, Chain3 clear, Z2 = 1, O3 = 4, Z3 = 1, O4 = 2, Z4 = 1; by O5)
constexpr auto NodeE4Rows = std::to_array<Row>({
    {When(Is(O5, 1)),                                Encode("56 59 59 65 71",    "0 1111 0 111 0 1111 0 11 0 1",        19)},
    {When(Is(O5, 2)),                                Encode("56 59 59 65 59",    "0 1111 0 111 0 1111 0 11 0 11",       20)},
    {When(Is(O5, 3), IsNot(Z5, 1)),                  Encode("56 59 59 65 59 E1", "0 1111 0 111 0 1111 0 11 0 111 0",    22)},
    {When(Is(O5, 3), Is(Z5, 1), Is(O6, 1)),          Encode("56 59 59 65 59 71", "0 1111 0 111 0 1111 0 11 0 111 0 1",  23)},
    {When(Is(O5, 3), Is(Z5, 1), Is(O6, 2)),          End(   "56 59 59 65 59 59", "0 1111 0 111 0 1111 0 11 0 111 0 11")},
    {When(Is(O5, 3), Is(Z5, 1), NoneOf(O6, {1, 2})), Nothing()},
    {When(Is(O5, 4), IsNot(Z5, 1)),                  Encode("56 59 59 65 59 C5", "0 1111 0 111 0 1111 0 11 0 1111 0",   23)},
    {When(Is(O5, 4), Is(Z5, 1)),                     End(   "56 59 59 65 59 65", "0 1111 0 111 0 1111 0 11 0 1111 0 1")},
    {When(Is(O5, 5)),                                Encode("56 59 59 65 E1 55", "0 1111 0 111 0 1111 0 11 0 11111",    23)},
    {When(Is(O5, 6)),                                End(   "56 59 59 65 71 55", "0 1111 0 111 0 1111 0 11 0 111111")},
    {When(OtherThan(O5, 1, 6)),                      Nothing()},
});

// Node E5 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3, Chain3 clear, Z2 = 1, O3 = 4, Z3 = 1, O4 = 3, Z4 = 1; by O5)
constexpr auto NodeE5Rows = std::to_array<Row>({
    {When(Is(O5, 1)),                                 Encode("56 59 59 65 65",       "0 1111 0 111 0 1111 0 111 0 1",            20)},
    {When(Is(O5, 2), IsNot(Z5, 1)),                   Encode("56 59 59 65 65 E1",    "0 1111 0 111 0 1111 0 111 0 11 0",         22)},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 1)),           Encode("56 59 59 65 65 71",    "0 1111 0 111 0 1111 0 111 0 11 0 1",       23)},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 2)),           Encode("56 59 59 65 65 59",    "0 1111 0 111 0 1111 0 111 0 11 0 11",      24)},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 3)),           Writes("Fehler1")},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 4)),           Writes("Fehler2")},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 5)),           Writes("Fehler3")},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 6)),           Writes("Fehler4")},
    {When(Is(O5, 2), Is(Z5, 1), OtherThan(O6, 1, 6)), Nothing()},
    {When(Is(O5, 3), IsNot(Z5, 1)),                   Encode("56 59 59 65 65 C5",    "0 1111 0 111 0 1111 0 111 0 111 0",        23)},
    {When(Is(O5, 3), Is(Z5, 1), Is(O6, 1)),           Encode("56 59 59 65 65 65",    "0 1111 0 111 0 1111 0 111 0 111 0 1",      24)},
    {When(Is(O5, 3), Is(Z5, 1), NoneOf(O6, {1})),     Nothing()},
    {When(Is(O5, 4), IsNot(Z5, 1)),                   Encode("56 59 59 65 65 95",    "0 1111 0 111 0 1111 0 111 0 1111 0",       24)},
    {When(Is(O5, 4), Is(Z5, 1)),                      Writes("Fehler 11")},
    {When(Is(O5, 5)),                                 Encode("56 59 59 65 C5 55",    "0 1111 0 111 0 1111 0 111 0 11111",        24)},
    {When(Is(O5, 6)),                                 Encode("56 59 59 65 65 55",    "0 1111 0 111 0 1111 0 111 0 111111",       25)},
    {When(Is(O5, 7), IsNot(Z5, 1)),                   Encode("56 59 59 65 65 55 E1", "0 1111 0 111 0 1111 0 111 0 1111111 0",    27)},
    {When(Is(O5, 7), Is(Z5, 1), Is(O6, 1)),           Encode("56 59 59 65 65 55 71", "0 1111 0 111 0 1111 0 111 0 1111111 0 1",  28)},
    {When(Is(O5, 7), Is(Z5, 1), Is(O6, 2)),           Encode("56 59 59 65 65 55 59", "0 1111 0 111 0 1111 0 111 0 1111111 0 11", 29)},
    {When(Is(O5, 7), Is(Z5, 1), NoneOf(O6, {1, 2})),  Nothing()},
    {When(Is(O5, 8), IsNot(Z5, 1)),                   Encode("56 59 59 65 65 55 C5", "0 1111 0 111 0 1111 0 111 0 11111111 0",   28)},
    {When(Is(O5, 8), Is(Z5, 1), Is(O6, 1)),           Encode("56 59 59 65 65 55 65", "0 1111 0 111 0 1111 0 111 0 11111111 0 1", 29)},
    {When(Is(O5, 8), Is(Z5, 1), NoneOf(O6, {1})),     Nothing()},
    {When(Is(O5, 9)),                                 End(   "56 59 59 65 65 55 55", "0 1111 0 111 0 1111 0 111 0 11111111111")},
    {When(OtherThan(O5, 1, 9)),                       Nothing()},
});

// Node E6 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 3, Chain3 clear, Z2 = 1, O3 = 4, Z3 = 1, O4 = 4, Z4 = 1; by O5)
constexpr auto NodeE6Rows = std::to_array<Row>({
    {When(Is(O5, 1), IsNot(Z5, 1)),                  Encode("56 59 59 65 95 E1", "0 1111 0 111 0 1111 0 1111 0 1 0",    22)},
    {When(Is(O5, 1), Is(Z5, 1), Is(O6, 1)),          Encode("56 59 59 65 95 71", "0 1111 0 111 0 1111 0 1111 0 1 0 1",  23)},
    {When(Is(O5, 1), Is(Z5, 1), Is(O6, 2)),          End(   "56 59 59 65 95 59", "0 1111 0 111 0 1111 0 1111 0 1 0 11")},
    {When(Is(O5, 1), Is(Z5, 1), NoneOf(O6, {1, 2})), Nothing()},
    {When(Is(O5, 2), IsNot(Z5, 1)),                  Encode("56 59 59 65 95 C5", "0 1111 0 111 0 1111 0 1111 0 11 0",   23)},
    {When(Is(O5, 2), Is(Z5, 1)),                     End(   "56 59 59 65 95 65", "0 1111 0 111 0 1111 0 1111 0 11 0 1")},
    {When(Is(O5, 3), IsNot(Z5, 1)),                  Encode("56 59 59 65 95 95", "0 1111 0 111 0 1111 0 1111 0 111 0",  24)},
    {When(Is(O5, 3), Is(Z5, 1)),                     Nothing()},
    {When(Is(O5, 4)),                                End(   "56 59 59 65 95 55", "0 1111 0 111 0 1111 0 1111 0 11111")},
    {When(OtherThan(O5, 1, 4)),                      Nothing()},
});

// Node F (O1 = 4, Chain2 clear, Z1 = 1, O2 = 4)
constexpr auto NodeFRows = std::to_array<Row>({
    {When(Is(Z2, 0)),                          End(   "5C C5 55",    "0 1111 0 11111")},
    {When(AtLeast(Z2, 2)),                     Encode("5C 65 95",    "0 1111 0 1111 0",        11)},
    {When(Is(Z2, 1), Is(O3, 1)),               Encode("56 59 65",    "0 1111 0 1111 0 1",      12)},
    {When(Is(Z2, 1), Is(O3, 2), IsNot(Z3, 1)), Encode("5C 65 95 C5", "0 1111 0 1111 0 11 0",   14)},
    {When(Is(Z2, 1), Is(O3, 2), Is(Z3, 1)),    End(   "5C 65 95 65", "0 1111 0 1111 0 11 0 1")},
    {When(Is(Z2, 1), Is(O3, 3), IsNot(Z3, 1)), Encode("5C 65 95 95", "0 1111 0 1111 0 111 0",  15)},
    {When(Is(Z2, 1), Is(O3, 3), Is(Z3, 1)),    Next(F1)},
    {When(Is(Z2, 1), Is(O3, 4)),               End(   "5C 65 95 55", "0 1111 0 1111 0 11111")},
    {When(Is(Z2, 1), OtherThan(O3, 1, 4)),     Nothing()},
});

// Node F1 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 4, Z2 = 1, O3 = 3, Z3 = 1; by O4)
constexpr auto NodeF1Rows = std::to_array<Row>({
    {When(Is(O4, 1)),               Encode("56 59 65 65",       "0 1111 0 1111 0 111 0 1",           16)},
    {When(Is(O4, 2), IsNot(Z4, 1)), Encode("56 59 65 65 E1",    "0 1111 0 1111 0 111 0 11 0",        18)},
    {When(Is(O4, 2), Is(Z4, 1)),    Next(F2)},
    {When(Is(O4, 3), IsNot(Z4, 1)), Encode("56 59 65 65 C5",    "0 1111 0 1111 0 111 0 111 0",       19)},
    {When(Is(O4, 3), Is(Z4, 1)),    Next(F3)},
    {When(Is(O4, 4), IsNot(Z4, 1)), Encode("56 59 65 65 95",    "0 1111 0 1111 0 111 0 1111 0",      20)},
    {When(Is(O4, 4), Is(Z4, 1)),    Next(F4)},
    {When(Is(O4, 5)),               Encode("56 59 65 C5 55",    "0 1111 0 1111 0 111 0 11111",       20)},
    {When(Is(O4, 6)),               Encode("56 59 65 65 55",    "0 1111 0 1111 0 111 0 111111",      21)},
    {When(Is(O4, 7), IsNot(Z4, 1)), Encode("56 59 65 65 55 E1", "0 1111 0 1111 0 111 0 1111111 0",   23)},
    {When(Is(O4, 7), Is(Z4, 1)),    End(   "56 59 65 65 55 71", "0 1111 0 1111 0 111 0 1111111 0 1")},
    {When(Is(O4, 8), IsNot(Z4, 1)), Encode("56 59 65 65 55 C5", "0 1111 0 1111 0 111 0 11111111 0",  24)},
    {When(Is(O4, 8), Is(Z4, 1)),    Nothing()},
    {When(Is(O4, 9)),               End(   "56 59 65 C5 55 55", "0 1111 0 1111 0 111 0 1111111111")},
    {When(OtherThan(O4, 1, 9)),     Nothing()},
});

// Node F2 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 4, Z2 = 1, O3 = 3, Z3 = 1, O4 = 2, Z4 = 1; by O5)
constexpr auto NodeF2Rows = std::to_array<Row>({
    {When(Is(O5, 1)),                                Encode("56 59 65 65 71",    "0 1111 0 1111 0 111 0 11 0 1",        19)},
    {When(Is(O5, 2)),                                Encode("56 59 65 65 59",    "0 1111 0 1111 0 111 0 11 0 11",       20)},
    {When(Is(O5, 3), IsNot(Z5, 1)),                  Encode("56 59 65 65 59 E1", "0 1111 0 1111 0 111 0 11 0 111 0",    22)},
    {When(Is(O5, 3), Is(Z5, 1), Is(O6, 1)),          Encode("56 59 65 65 59 71", "0 1111 0 1111 0 111 0 11 0 111 0 1",  23)},
    {When(Is(O5, 3), Is(Z5, 1), Is(O6, 2)),          End(   "56 59 65 65 59 59", "0 1111 0 1111 0 111 0 11 0 111 0 11")},
    {When(Is(O5, 3), Is(Z5, 1), NoneOf(O6, {1, 2})), Nothing()},
    {When(Is(O5, 4), IsNot(Z5, 1)),                  Encode("56 59 65 65 59 C5", "0 1111 0 1111 0 111 0 11 0 1111 0",   23)},
    {When(Is(O5, 4), Is(Z5, 1)),                     End(   "56 59 65 65 59 65", "0 1111 0 1111 0 111 0 11 0 1111 0 1")},
    {When(Is(O5, 5)),                                Encode("56 59 65 65 E1 55", "0 1111 0 1111 0 111 0 11 0 11111",    23)},
    {When(Is(O5, 6)),                                End(   "56 59 65 65 71 55", "0 1111 0 1111 0 111 0 11 0 111111")},
    {When(OtherThan(O5, 1, 6)),                      Nothing()},
});

// Node F3 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 4, Z2 = 1, O3 = 3, Z3 = 1, O4 = 3, Z4 = 1; by O5)
constexpr auto NodeF3Rows = std::to_array<Row>({
    {When(Is(O5, 1)),                                Encode("56 59 65 65 65",    "0 1111 0 1111 0 111 0 111 0 1",       20)},
    {When(Is(O5, 2), IsNot(Z5, 1)),                  Encode("56 59 65 65 65 E1", "0 1111 0 1111 0 111 0 111 0 11 0",    22)},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 1)),          Encode("56 59 65 65 65 71", "0 1111 0 1111 0 111 0 111 0 11 0 1",  23)},
    {When(Is(O5, 2), Is(Z5, 1), Is(O6, 2)),          End(   "56 59 65 65 65 59", "0 1111 0 1111 0 111 0 111 0 11 0 11")},
    {When(Is(O5, 2), Is(Z5, 1), NoneOf(O6, {1, 2})), Nothing()},
    {When(Is(O5, 3), Is(Z5, 1), Is(O6, 1)),          Encode("56 59 65 65 65 65", "0 1111 0 1111 0 111 0 111 0 111 0 1", 24)},
    {When(Is(O5, 3), Is(Z5, 1), NoneOf(O6, {1})),    Nothing()},
    {When(Is(O5, 3), IsNot(Z5, 1)),                  Nothing()},
    {When(Is(O5, 5)),                                Encode("56 59 65 65 C5 55", "0 1111 0 1111 0 111 0 111 0 11111",   24)},
    {When(NoneOf(O5, {1, 2, 3, 5})),                 Nothing()},
});

// Node F4 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 4, Z2 = 1, O3 = 3, Z3 = 1, O4 = 4, Z4 = 1; by O5)
constexpr auto NodeF4Rows = std::to_array<Row>({
    {When(Is(O5, 1), IsNot(Z5, 1)),                  Encode("56 59 65 65 95 E1", "0 1111 0 1111 0 111 0 1111 0 1 0",    22)},
    {When(Is(O5, 1), Is(Z5, 1), Is(O6, 1)),          Encode("56 59 65 65 95 71", "0 1111 0 1111 0 111 0 1111 0 1 0 1",  23)},
    {When(Is(O5, 1), Is(Z5, 1), Is(O6, 2)),          End(   "56 59 65 65 95 59", "0 1111 0 1111 0 111 0 1111 0 1 0 11")},
    {When(Is(O5, 1), Is(Z5, 1), NoneOf(O6, {1, 2})), Nothing()},
    {When(NoneOf(O5, {1})),                          Nothing()},
});

// Node G (O1 = 4, Chain2 clear, Z1 = 1, O2 = 8)
constexpr auto NodeGRows = std::to_array<Row>({
    {When(Or(Set(Chain3), IsNot(Z2, 1)), Equal(Chain3, Even2)),      Encode("56 59 55 99", "0 1111 0 11111111 00", 16)},
    {When(Or(Set(Chain3), IsNot(Z2, 1)), Set(Chain3), Clear(Even2)), Encode("5C 65 55 C5", "0 1111 0 11111111 0",  15)},
    {When(Or(Set(Chain3), IsNot(Z2, 1)), Clear(Chain3), Set(Even2)), Encode("5C C5 55 95", "0 1111 0 11111111 0",  15)},
    {When(Clear(Chain3), Is(Z2, 1)),                                 Next(G1)},
});

// Node G1 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 8, Chain3 clear, Z2 = 1; by O3)
constexpr auto NodeG1Rows = std::to_array<Row>({
    {When(Is(O3, 1)),               Encode("56 59 55 71",       "0 1111 0 11111111 0 1",          16)},
    {When(Is(O3, 2)),               Encode("56 59 55 59",       "0 1111 0 11111111 0 11",         17)},
    {When(Is(O3, 3), IsNot(Z3, 1)), Encode("56 59 55 59 E1",    "0 1111 0 11111111 0 111 0",      19)},
    {When(Is(O3, 3), Is(Z3, 1)),    Next(G2)},
    {When(Is(O3, 4), IsNot(Z3, 1)), Encode("56 59 55 59 C5",    "0 1111 0 11111111 0 1111 0",     20)},
    {When(Is(O3, 4), Is(Z3, 1)),    Next(G3)},
    {When(Is(O3, 5)),               Encode("56 71 55 C5 55",    "0 1111 0 11111111 0 11111",      20)},
    {When(Is(O3, 6)),               Encode("56 59 55 71 55",    "0 1111 0 11111111 0 111111",     21)},
    {When(Is(O3, 7)),               Encode("56 59 55 59 55",    "0 1111 0 11111111 0 1111111",    22)},
    {When(Is(O3, 8), IsNot(Z3, 1)), Encode("56 59 55 71 55 C5", "0 1111 0 11111111 0 11111111 0", 24)},
    {When(Is(O3, 8), Is(Z3, 1)),    Nothing()},
    {When(Is(O3, 9)),               End(   "5C 65 55 C5 55 55", "0 1111 0 11111111 0 1111111111")},
    {When(OtherThan(O3, 1, 9)),     Nothing()},
});

// Node G2 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 8, Chain3 clear, Z2 = 1, O3 = 3, Z3 = 1; by O4)
constexpr auto NodeG2Rows = std::to_array<Row>({
    {When(Is(O4, 1)),               Encode("56 59 55 59 71",    "0 1111 0 11111111 0 111 0 1",       20)},
    {When(Is(O4, 2)),               Encode("56 59 55 59 59",    "0 1111 0 11111111 0 111 0 11",      21)},
    {When(Is(O4, 3), IsNot(Z4, 1)), Encode("56 59 55 59 59 E1", "0 1111 0 11111111 0 111 0 111 0",   23)},
    {When(Is(O4, 3), Is(Z4, 1)),    End(   "56 59 55 59 59 71", "0 1111 0 11111111 0 111 0 111 0 1")},
    {When(Is(O4, 4), IsNot(Z4, 1)), Encode("56 59 55 59 59 C5", "0 1111 0 11111111 0 111 0 1111 0",  24)},
    {When(Is(O4, 4), Is(Z4, 1)),    Nothing()},
    {When(Is(O4, 5)),               End(   "56 59 55 71 C5 55", "0 1111 0 11111111 0 111 0 11111")},
    {When(OtherThan(O4, 1, 5)),     Nothing()},
});

// Node G3 (O1 = 4, Chain2 clear, Z1 = 1, O2 = 8, Chain3 clear, Z2 = 1, O3 = 4, Z3 = 1; by O4)
constexpr auto NodeG3Rows = std::to_array<Row>({
    {When(Is(O4, 1)),               Encode("56 59 55 59 65",    "0 1111 0 11111111 0 1111 0 1",      21)},
    {When(Is(O4, 2), IsNot(Z4, 1)), Encode("56 59 55 59 65 E1", "0 1111 0 11111111 0 1111 0 11 0",   23)},
    {When(Is(O4, 2), Is(Z4, 1)),    End(   "56 59 55 59 65 71", "0 1111 0 11111111 0 1111 0 11 0 1")},
    {When(Is(O4, 3), IsNot(Z4, 1)), Encode("56 59 55 59 65 C5", "0 1111 0 11111111 0 1111 0 111 0",  24)},
    {When(Is(O4, 3), Is(Z4, 1)),    Nothing()},
    {When(Is(O4, 4)),               End(   "56 59 55 59 C5 55", "0 1111 0 11111111 0 1111 0 11111")},
    {When(OtherThan(O4, 1, 4)),     Nothing()},
});

// clang-format on

struct NodeEntry {
  Node node;
  std::string_view name;
  std::span<const Row> rows;
};

// clang-format off
constexpr auto Nodes = std::to_array<NodeEntry>({
    {A,  "A",  NodeARows},
    {B,  "B",  NodeBRows},
    {C,  "C",  NodeCRows},
    {D,  "D",  NodeDRows},
    {E,  "E",  NodeERows},
    {E1, "E1", NodeE1Rows},
    {E2, "E2", NodeE2Rows},
    {E3, "E3", NodeE3Rows},
    {E4, "E4", NodeE4Rows},
    {E5, "E5", NodeE5Rows},
    {E6, "E6", NodeE6Rows},
    {F,  "F",  NodeFRows},
    {F1, "F1", NodeF1Rows},
    {F2, "F2", NodeF2Rows},
    {F3, "F3", NodeF3Rows},
    {F4, "F4", NodeF4Rows},
    {G,  "G",  NodeGRows},
    {G1, "G1", NodeG1Rows},
    {G2, "G2", NodeG2Rows},
    {G3, "G3", NodeG3Rows},
});
// clang-format on

// Every node is listed once, at the index of its enum value. Every row that continues
// continues at a later node, so one walk visits each node at most once and always ends.
// Every leaf's bytes carry exactly the DCC bits written beside them, and "+k" is the number
// of those bits, so BitPos always moves on.
constexpr bool TableIsConsistent() {
  if (Nodes.size() != NodeCount) return false;
  for (std::size_t i = 0; i < Nodes.size(); ++i) {
    if (static_cast<std::size_t>(Nodes[i].node) != i || Nodes[i].rows.empty()) return false;
    for (const Row& row : Nodes[i].rows) {
      const Leaf& leaf = row.leaf;
      switch (leaf.effect) {
        case Effect::Continue:
          if (static_cast<std::size_t>(leaf.next) <= i) return false;
          break;
        case Effect::Encode:
          if (leaf.advance <= 0 ||
              static_cast<std::size_t>(leaf.advance) != table_text::BitCount(leaf.bits) ||
              leaf.byteCount > leaf.advance) {  // every byte carries a bit: no 0xFF
            return false;
          }
          [[fallthrough]];
        case Effect::EncodeToEnd:
          if (!table_text::CarriesBits(leaf.Bytes(), leaf.bits)) return false;
          break;
        case Effect::Nothing:
          break;
        case Effect::Diagnostic:
          if (leaf.diagnostic.empty()) return false;
          break;
      }
    }
  }
  return true;
}

static_assert(TableIsConsistent(), "run-pattern table: a row does not carry what it says");

// ---- Derived at compile time: each node's rows as bit masks, so that the first row that
// holds is found without trying the rows one by one. ----
//
// Bit r of a mask stands for row r of a node. A row holds unless one of its tests fails;
// a test fails when its run part or its flag part does, an "or" test when both do. So the
// rows that fail are the union of, for each run the node tests, the rows whose plain tests
// reject that run's value, the rows whose plain tests reject the flags, and the rows whose
// "or" test rejects both the run value and the flags. Every row has at most one "or" test.

// Run values from 0 to 15, the last one standing for 15 and more: no test tells those apart.
constexpr int ValueClasses = 16;
constexpr int MaxColumns = 4;                           // runs tested in one node
constexpr int FlagCombinations = 1 << (FlagCount - 1);  // Never is always clear

constexpr bool RunPartPasses(const Test& test, std::uint32_t value) {
  return value < 64 ? ((test.values >> value) & 1) != 0 : test.above;
}
constexpr bool TestsRun(const Test& test) {
  return test.values != ~std::uint64_t{0} || !test.above;
}
constexpr bool FlagPartPasses(const Test& test, unsigned flags) {
  const auto flag = [flags](Flag f) {
    return f != Flag::Never && ((flags >> static_cast<int>(f)) & 1) != 0;
  };
  return flag(test.flag) != (flag(test.other) != test.invert);
}

constexpr bool ValuesFromLastClassAlike() {
  for (const NodeEntry& entry : Nodes) {
    for (const Row& row : entry.rows) {
      for (const Test& test : row.when.list) {
        for (std::uint32_t value = ValueClasses; value <= 64; ++value) {
          if (RunPartPasses(test, value) != RunPartPasses(test, ValueClasses - 1)) return false;
        }
      }
    }
  }
  return true;
}
static_assert(ValuesFromLastClassAlike(), "a test tells run values of 15 and more apart");

struct NodeMasks {
  std::uint32_t rows = 0;                 // a bit for each row of the node
  std::array<Run, MaxColumns> columns{};  // the runs tested; unused columns reject nothing
  // By column and run value, in the low half the rows that a plain test rejects, in the
  // high half the rows whose "or" test's run part fails.
  std::array<std::array<std::uint64_t, ValueClasses>, MaxColumns> runFails{};
  // By the flags (bit f for Flag f): the same for the flag parts.
  std::array<std::uint64_t, FlagCombinations> flagFails{};
};

constexpr std::array<NodeMasks, NodeCount> BuildMasks() {
  std::array<NodeMasks, NodeCount> all{};
  for (std::size_t n = 0; n < Nodes.size(); ++n) {
    const std::span<const Row> rows = Nodes[n].rows;
    NodeMasks& masks = all[n];
    if (rows.size() > 32) throw std::invalid_argument("a node has more than 32 rows");
    std::size_t columnCount = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      masks.rows |= std::uint32_t{1} << r;
      int orTests = 0;
      for (const Test& test : rows[r].when.list) {
        orTests += test.either ? 1 : 0;
        if (orTests > 1) throw std::invalid_argument("a row has two or tests");
        const std::uint64_t bit = std::uint64_t{1} << (test.either ? 32 + r : r);
        if (TestsRun(test)) {
          std::size_t column = 0;
          while (column < columnCount && masks.columns[column] != test.run) ++column;
          if (column == columnCount) {
            if (columnCount == MaxColumns)
              throw std::invalid_argument("a node tests too many runs");
            masks.columns[columnCount++] = test.run;
          }
          for (std::uint32_t value = 0; value < ValueClasses; ++value) {
            if (!RunPartPasses(test, value)) masks.runFails[column][value] |= bit;
          }
        } else if (test.either) {  // an "or" whose run part always passes
          continue;
        }
        for (unsigned flags = 0; flags < FlagCombinations; ++flags) {
          if (!FlagPartPasses(test, flags)) masks.flagFails[flags] |= bit;
        }
      }
    }
  }
  return all;
}

constexpr std::array<NodeMasks, NodeCount> Masks = BuildMasks();
static_assert(Masks[static_cast<std::size_t>(Node::A)].columns[0] == Run::O1 &&
              Masks[static_cast<std::size_t>(Node::A)].runFails[0][9] == (0xFFFF & ~(1u << 14)) &&
              Masks[static_cast<std::size_t>(Node::A)].rows == 0xFFFF);

// The flags of `view` as bits, bit f for Flag f.
unsigned FlagBits(const RunView& view) {
  unsigned flags = 0;
  for (int f = 0; f + 1 < FlagCount; ++f) {
    flags |= unsigned{view.flags[static_cast<std::size_t>(f)]} << f;
  }
  return flags;
}

const Row* FirstRowByMasks(Node node, const RunView& view, unsigned flags) {
  const NodeMasks& masks = Masks[static_cast<std::size_t>(node)];
  std::uint64_t runFails = 0;
  for (std::size_t c = 0; c < MaxColumns; ++c) {
    const auto value =
        static_cast<std::uint32_t>(view.runs[static_cast<std::size_t>(masks.columns[c])]);
    runFails |= masks.runFails[c][std::min<std::uint32_t>(value, ValueClasses - 1)];
  }
  const std::uint64_t flagFails = masks.flagFails[flags];
  const auto rejects = static_cast<std::uint32_t>(runFails | flagFails) |
                       static_cast<std::uint32_t>((runFails & flagFails) >> 32);
  const std::uint32_t holding = masks.rows & ~rejects;
  if (holding == 0) return nullptr;
  return &RowsOf(node)[static_cast<std::size_t>(std::countr_zero(holding))];
}

}  // namespace

std::span<const Row> RowsOf(Node node) { return Nodes[static_cast<std::size_t>(node)].rows; }

std::string_view NameOf(Node node) { return Nodes[static_cast<std::size_t>(node)].name; }

const Row* FirstRowThatHolds(Node node, const RunView& view) {
  return FirstRowByMasks(node, view, FlagBits(view));
}

Decision Decide(const RunView& view) {
  Node node = Node::A;
  const unsigned flags = FlagBits(view);
  // Ends: a row continues only at a later node.
  for (;;) {
    const Row* row = FirstRowByMasks(node, view, flags);
    if (row == nullptr) return {nullptr, node};
    if (row->leaf.effect != Effect::Continue) return {&row->leaf, node};
    node = row->leaf.next;
  }
}

}  // namespace dcc::run_pattern
