// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/refinement_tables.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace dcc::refinement {
namespace {

// ---- Builders: they take the columns as written and parse them at compile time. ----

constexpr bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps its length to the text, so a text shorter than the prefix compares unequal and
  // nothing is thrown.
  return text.substr(0, prefix.size()) == prefix;
}

// "F0 run 5C 78" -> the bytes after the run, {0x5C, 0x78}.
constexpr HexBytes ParseGroupBefore(std::string_view text) {
  // The tables are constexpr, so reaching a throw while a row is built is not a constant
  // expression: a mistyped row stops the build instead of failing at run time. The other throws in
  // these builders work the same way.
  if (!StartsWith(text, "F0 run ")) throw std::invalid_argument("group must start F0 run");
  // Seven characters are the length of "F0 run ". The F0 and the run are implied by every group
  // and end row, so just the bytes after the run are kept.
  return table_text::ParseHexBytes(text.substr(7));
}

// The right-hand column, split where the run sits. With Kind::Lead, lead.byte takes the place of
// the F0 and the run follows it; with Kind::RunThen the run moves to the front and lead.byte comes
// right after it. In both cases bytes holds what is left, so the total is one lead byte, the run
// and bytes.count more.
struct ParsedAfter {
  LeadRewrite lead;
  HexBytes bytes;
  bool appends55 = false;
};

// "C6 run C5 78", "FF run 66", "run 66 E1 E1", "FF run 78, then 55 appended".
constexpr ParsedAfter ParseGroupAfter(std::string_view text) {
  ParsedAfter parsed;
  constexpr std::string_view Appended = ", then 55 appended";
  // The suffix has to go before the branches below, because both hand the rest of the text to the
  // hex parser. The strict comparison means that a text made of the suffix alone is not accepted
  // as a row.
  if (text.size() > Appended.size() && text.substr(text.size() - Appended.size()) == Appended) {
    parsed.appends55 = true;
    text.remove_suffix(Appended.size());
  }
  if (StartsWith(text, "run ")) {
    // The first byte after the run becomes the lead, and the loop copies the others from index 1.
    // "run 66 E1 E1" gives lead 66 with RunThen and bytes E1 E1, so bytes.count is 2, the same as
    // for "F0 run 5C 96" on the left.
    const HexBytes bytes = table_text::ParseHexBytes(text.substr(4));
    parsed.lead = {LeadRewrite::Kind::RunThen, bytes.bytes[0]};
    for (std::size_t i = 1; i < bytes.count; ++i)
      parsed.bytes.bytes[parsed.bytes.count++] = bytes.bytes[i];
    return parsed;
  }
  // Fixed positions: two hex digits, then the five characters " run ", then the remaining bytes
  // from index 7. "C6 run C5 78" gives lead C6 and bytes C5 78.
  const HexBytes lead = table_text::ParseHexBytes(text.substr(0, 2));
  if (text.substr(2, 5) != " run ") throw std::invalid_argument("after must read XX run ...");
  parsed.lead = {LeadRewrite::Kind::Lead, lead.bytes[0]};
  parsed.bytes = table_text::ParseHexBytes(text.substr(7));
  return parsed;
}

// "78 [F0]": the bytes, with the byte at position k in brackets.
struct ParsedWindow {
  HexBytes bytes;
  // Index from 0 of the bracketed byte; -1 means that no bracket has been seen, which ParseWindow
  // refuses.
  int anchor = -1;
};

// Copies the text without its brackets and counts spaces to know which byte it is in. For "78
// [F0]" the space raises byteIndex to 1, the bracket then records anchor 1, and "78 F0" goes to
// the hex parser. Bytes must be separated by exactly one space, or the anchor would be counted
// wrongly.
constexpr ParsedWindow ParseWindow(std::string_view text) {
  // Three characters a byte: two digits and a separating space.
  std::array<char, 3 * table_text::MaxBytes> plain{};
  std::size_t length = 0;
  ParsedWindow parsed;
  int byteIndex = 0;
  for (char c : text) {
    if (c == '[') {
      parsed.anchor = byteIndex;
      continue;
    }
    if (c == ']') continue;
    if (c == ' ') ++byteIndex;
    if (length == plain.size()) throw std::invalid_argument("window text too long");
    plain[length++] = c;
  }
  parsed.bytes = table_text::ParseHexBytes(std::string_view(plain.data(), length));
  if (parsed.anchor < 0) throw std::invalid_argument("window needs the byte at k in brackets");
  return parsed;
}

// Packs the tested bytes into one 32-bit value, first byte lowest, with a mask of FF over each
// byte that takes part. 5C 78 gives value 0x0000785C and mask 0x0000FFFF, so the two upper bytes
// stay out of a masked comparison. Row 22, with 56 C6 C6 78, fills all four places; a fifth byte
// would need a shift by 32, which is undefined for this type.
constexpr BytesWord WordOf(const HexBytes& bytes) {
  if (bytes.count > 4) throw std::invalid_argument("a group row tests at most four bytes");
  BytesWord word;
  for (std::size_t i = 0; i < bytes.count; ++i) {
    // Widened to an unsigned 32-bit value before the shift; a plain byte would be promoted to int,
    // and a shift by 24 could then reach the sign bit.
    word.value |= std::uint32_t{bytes.bytes[i]} << (8 * i);
    word.mask |= std::uint32_t{0xFF} << (8 * i);
  }
  return word;
}

constexpr GroupRow Group(int number, std::string_view before, std::string_view after,
                         std::string_view bits) {
  const ParsedAfter parsed = ParseGroupAfter(after);
  // The appended 55 makes the string longer, and the row built below has no field for it, so it is
  // refused here rather than dropped silently.
  if (parsed.appends55) throw std::invalid_argument("a group row appends nothing");
  const HexBytes tested = ParseGroupBefore(before);
  return {number, tested, parsed.lead, parsed.bytes, bits, WordOf(tested)};
}

// "at L", "at L - 1", "at L - 2"
constexpr int ParseFromEnd(std::string_view text) {
  // The result is the distance from the first byte after the run to the last byte of the string.
  // It fixes how many bytes the row tests: "at L - 1" gives 1, hence two bytes, and
  // EndRowsKeepBits checks that count.
  if (text == "at L") return 0;
  if (text == "at L - 1") return 1;
  if (text == "at L - 2") return 2;
  throw std::invalid_argument("end row position must read at L [- 1|2]");
}

// extraOnes is how many "1" bits the rewritten bytes carry beyond the old ones. Row 1 turns "0011"
// into "0011111", so it is written with 3. A wrong count fails the check in EndRowsKeepBits.
constexpr EndRow End(int number, std::string_view firstAfterRun, std::string_view before,
                     std::string_view after, std::string_view bitsBefore, int extraOnes) {
  const ParsedAfter parsed = ParseGroupAfter(after);
  const HexBytes tested = ParseGroupBefore(before);
  EndRow row{number,       ParseFromEnd(firstAfterRun),
             tested,       parsed.lead,
             parsed.bytes, parsed.appends55,
             bitsBefore,   extraOnes};
  row.beforeWord = WordOf(tested);
  return row;
}

constexpr WindowRow Window(int number, std::string_view before, std::string_view after,
                           std::string_view bits) {
  const ParsedWindow parsed = ParseWindow(before);
  return {number, parsed.bytes, parsed.anchor, table_text::ParseHexBytes(after), false, bits};
}

// As Window, and the last byte of `before` must be the last byte of the string.
constexpr WindowRow WindowToEnd(int number, std::string_view before, std::string_view after,
                                std::string_view bits) {
  // Built without the end condition first, so both kinds of window row share one parser and differ
  // in endsString alone.
  WindowRow row = Window(number, before, after, bits);
  row.endsString = true;
  return row;
}

// ---- The tables, in the order in which they are tried. ----

// Step 2, group table: the first row that matches is applied. Rows 19 and 20 differ only
// in the third byte after the run, so their order matters.
// clang-format off
constexpr auto Groups = std::to_array<GroupRow>({
    //    Row Before                After                 DCC bits, empty run
    Group(1,  "F0 run F0",          "C6 run FF",          "00"),
    Group(2,  "F0 run 78",          "FF run 66",          "001"),
    Group(3,  "F0 run 96",          "C6 run E1",          "0010"),
    Group(4,  "F0 run 5C 78",       "FF run C6 65",       "001101"),
    Group(5,  "F0 run 5C 66",       "C6 run C5 78",       "0011001"),
    Group(6,  "F0 run 5C C5",       "FF run 66 95",       "0011110"),
    Group(7,  "F0 run 5C C6",       "FF run 66 99",       "001100"),
    Group(8,  "F0 run 5C 96",       "run 66 E1 E1",       "0011010"),
    Group(9,  "F0 run 5C 65 78",    "FF run 66 95 71",    "0011110101"),
    Group(10, "F0 run 5C 5C",       "FF run 66 59",       "0011011"),
    Group(11, "F0 run 5C 56 78",    "FF run C6 65 65",    "0011011101"),
    Group(12, "F0 run 5C 95 78",    "FF run C6 55 66",    "0011111001"),
    Group(13, "F0 run 56 66",       "C6 run 95 78",       "00111001"),
    Group(14, "F0 run 56 56 78",    "FF run 66 65 65",    "00111011101"),
    Group(15, "F0 run 56 99 78",    "FF run 66 95 66",    "0011110001"),
    Group(16, "F0 run 56 5C 5C",    "FF run 66 65 59",    "00111011011"),
    Group(17, "F0 run 56 5C 78",    "C6 run 95 65 FF",    "0011101101"),
    Group(18, "F0 run 56 78",       "FF run 66 65",       "0011101"),
    Group(19, "F0 run 56 96 78",    "FF run 66 65 66",    "0011101001"),
    Group(20, "F0 run 56 96",       "C6 run 95 E1",       "00111010"),
    Group(21, "F0 run 56 C6 78",    "C6 run 95 FF 66",    "001110001"),
    Group(22, "F0 run 56 C6 C6 78", "C6 run 95 C6 FF 66", "00111000001"),
    Group(23, "F0 run 55 78",       "FF run 56 65",       "01111101"),
    Group(24, "F0 run 55 96",       "run 5C 95 E1",       "011111010"),
    Group(25, "F0 run 55 5C 78",    "FF run 5C 95 65",    "01111101101"),
    Group(26, "F0 run 55 C6 78",    "FF run 5C 95 66",    "0111110001"),
});

// Step 2, end table: tried only when no group row matched; L is the length of the string
// and each pattern runs to its last byte.
constexpr auto Ends = std::to_array<EndRow>({
    //  Row J at        Before             After                                Bits before    extra "1"
    End(1,  "at L",     "F0 run 5C",       "C6 run 55",                         "0011",        3),
    End(2,  "at L",     "F0 run 56",       "C6 run 55",                         "00111",       2),
    End(3,  "at L",     "F0 run 55",       "FF run 78, then 55 appended",       "011111",      1),
    End(4,  "at L - 1", "F0 run 56 55",    "C6 run 55 55",                      "0011111111",  2),
    End(5,  "at L - 1", "F0 run 56 56",    "C6 run 95 55",                      "001110111",   2),
    End(6,  "at L - 1", "F0 run 56 5C",    "C6 run 95 55",                      "00111011",    3),
    End(7,  "at L - 1", "F0 run 56 59",    "run 66 95 55",                      "001111011",   3),
    End(8,  "at L - 1", "F0 run 5C 56",    "C6 run C5 55",                      "00110111",    2),
    End(9,  "at L - 1", "F0 run 5C 65",    "run 66 95 55",                      "00111101",    4),
    End(10, "at L - 1", "F0 run 5C 55",    "FF run 66 55, then 55 appended",    "001111111",   4),
    End(11, "at L - 1", "F0 run 55 5C",    "run 5C 95 55",                      "011111011",   3),
    End(12, "at L - 1", "F0 run 55 56",    "run 5C 95 55",                      "0111110111",  2),
    End(13, "at L - 2", "F0 run 56 C6 5C", "FF run 66 C5 C6, then 55 appended", "0011100011",  3),
    End(14, "at L - 2", "F0 run 56 C6 56", "C6 run 95 C6 55",                   "00111000111", 2),
});

// Step 3, merge pass; the byte at k is in brackets.
constexpr auto Merges = std::to_array<WindowRow>({
    //    Row Before     After    DCC bits
    Window(1, "78 [F0]", "96 FF", "010"),
    Window(2, "E1 [F0]", "99 FF", "100"),
    Window(3, "[F0] E1", "96 FF", "010"),
});

// Step 4, bridge pass.
constexpr auto Bridges = std::to_array<WindowRow>({
    Window(1, "F0 [55] F0", "56 FF C5", "0111110"),
});

// Step 7, final merge pass.
constexpr auto FinalMerges = std::to_array<WindowRow>({
    Window(     1, "65 [F0]",       "C5 E1",       "11010"),
    Window(     2, "59 [F0]",       "71 E1",       "10110"),
    WindowToEnd(3, "[F0] 56 C6 78", "C6 95 66 FF", "001110001"),
});
// clang-format on

// ---- Compile-time checks: every row keeps the DCC bits, for runs of 0 to 3 bytes. ----

constexpr std::size_t MaxRun = 3;
// The longest sequence a check can build: one lead byte, the longest run, the bytes after it and
// one appended 55.
constexpr std::size_t MaxRowBytes = 1 + MaxRun + table_text::MaxBytes + 1;

// A byte string of fixed capacity for the checks. Push tests no bound itself, but the checks run
// in static_assert, where a write past the array is not a constant expression and so fails the
// build.
struct Sequence {
  std::array<std::uint8_t, MaxRowBytes> bytes{};
  std::size_t count = 0;
  constexpr void Push(std::uint8_t byte) { bytes[count++] = byte; }
  constexpr void Push(const HexBytes& more) {
    for (std::size_t i = 0; i < more.count; ++i) Push(more.bytes[i]);
  }
  // The span points into this object, so it must not outlive the Sequence.
  constexpr std::span<const std::uint8_t> View() const { return {bytes.data(), count}; }
};

// Rebuilds the left-hand column for a given run length, a run being consecutive C6 bytes. Row 2
// with a run of 2 gives F0 C6 C6 78.
constexpr Sequence GroupBefore(const HexBytes& before, std::size_t run) {
  Sequence sequence;
  sequence.Push(0xF0);
  for (std::size_t i = 0; i < run; ++i) sequence.Push(0xC6);
  sequence.Push(before);
  return sequence;
}

// Rebuilds the right-hand column for the same run length. With a run of 2, row 2 gives FF C6 C6
// 66, and row 8 gives C6 C6 66 E1 E1.
constexpr Sequence GroupAfter(const LeadRewrite& lead, const HexBytes& after, std::size_t run) {
  Sequence sequence;
  if (lead.kind == LeadRewrite::Kind::Lead) {
    sequence.Push(lead.byte);
    for (std::size_t i = 0; i < run; ++i) sequence.Push(0xC6);
  } else {
    // Here the run comes first, so its C6 bytes sit one place earlier than they did behind the F0.
    for (std::size_t i = 0; i < run; ++i) sequence.Push(0xC6);
    sequence.Push(lead.byte);
  }
  sequence.Push(after);
  return sequence;
}

struct Bits {
  std::array<char, table_text::MaxBits> text{};
  std::size_t length = 0;
};

constexpr Bits BitsOf(const Sequence& sequence) {
  Bits bits;
  bits.length = table_text::AppendBits(sequence.View(), bits.text.data(), 0, bits.text.size());
  // A length beyond the buffer is taken as the sign that the bytes could not be read as bits. It
  // must be tested before SameBits, which would otherwise look past the end of text.
  if (bits.length > bits.text.size()) throw std::invalid_argument("row holds a non-line byte");
  return bits;
}

constexpr bool SameBits(const Bits& a, const Bits& b) {
  return a.length == b.length &&
         std::string_view(a.text.data(), a.length) == std::string_view(b.text.data(), b.length);
}

// Compares old and new bytes as bits, row by row, for several run lengths. An empty run alone
// would not be enough: in a RunThen row the C6 bytes change places with the lead, and the bits
// must still agree.
constexpr bool GroupRowsKeepBits() {
  for (std::size_t i = 0; i < Groups.size(); ++i) {
    const GroupRow& row = Groups[i];
    // Numbers must follow the table order from 1, so moving a row without renumbering it fails the
    // build. The order matters because the first match wins.
    if (row.number != static_cast<int>(i) + 1) return false;
    // Equal counts after the run, plus one lead byte on either side, mean that a group row
    // replaces as many bytes as it matches and leaves the string length alone.
    if (row.before.count == 0 || row.before.count != row.after.count) return false;
    if (row.before.bytes[0] == 0xC6) return false;  // the run is taken whole
    for (std::size_t run = 0; run <= MaxRun; ++run) {
      const Bits before = BitsOf(GroupBefore(row.before, run));
      if (!SameBits(before, BitsOf(GroupAfter(row.lead, row.after, run)))) return false;
      // The written bits describe the empty run, so longer runs are compared just with their own
      // rewritten form.
      if (run == 0 && !table_text::SameBits(row.bits, before.text.data(), before.length)) {
        return false;
      }
    }
  }
  return true;
}

// Like GroupRowsKeepBits, except that an end row may add "1" bits: the old bits followed by
// extraOnes ones must equal the new bits exactly.
constexpr bool EndRowsKeepBits() {
  for (std::size_t i = 0; i < Ends.size(); ++i) {
    const EndRow& row = Ends[i];
    if (row.number != static_cast<int>(i) + 1) return false;
    if (row.before.count != static_cast<std::size_t>(row.fromEnd) + 1 ||
        row.before.count != row.after.count || row.before.bytes[0] == 0xC6) {
      return false;
    }
    for (std::size_t run = 0; run <= MaxRun; ++run) {
      Bits before = BitsOf(GroupBefore(row.before, run));
      // Has to come before the loop that appends the ones, since bitsBefore is written without
      // them.
      if (run == 0 && !table_text::SameBits(row.bitsBefore, before.text.data(), before.length)) {
        return false;
      }
      Sequence after = GroupAfter(row.lead, row.after, run);
      // With this byte the new string is one longer than the old. Row 3 with an empty run turns F0
      // 55 into FF 78 55.
      if (row.appends55) after.Push(0x55);
      for (int one = 0; one < row.extraOnes; ++one) before.text[before.length++] = '1';
      if (!SameBits(before, BitsOf(after))) return false;
    }
  }
  return true;
}

// Windows contain no run, so one comparison a row is enough: both sides are tested against the
// written bits. anchorByte is the byte expected in brackets throughout the table, F0 for the two
// merge tables and 55 for the bridge table.
constexpr bool WindowRowsKeepBits(std::span<const WindowRow> rows, std::uint8_t anchorByte) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const WindowRow& row = rows[i];
    if (row.number != static_cast<int>(i) + 1) return false;
    // The cast is sound because ParseWindow refuses a row without an anchor, so it is not negative
    // here.
    if (row.before.count != row.after.count ||
        row.before.bytes[static_cast<std::size_t>(row.anchor)] != anchorByte) {
      return false;
    }
    if (!table_text::CarriesBits(row.before.View(), row.bits) ||
        !table_text::CarriesBits(row.after.View(), row.bits)) {
      return false;
    }
  }
  return true;
}

// The row checks would also pass for a shortened table whose numbers still run from 1; the fixed
// sizes catch a row lost at the end. Adding a row means changing the size here too.
static_assert(Groups.size() == 26);
static_assert(Ends.size() == 14);
static_assert(GroupRowsKeepBits(), "group table: a row changes the DCC bits");
static_assert(EndRowsKeepBits(), "end table: a row does not add just the written 1 bits");
static_assert(WindowRowsKeepBits(Merges, 0xF0), "merge pass: a row changes the DCC bits");
static_assert(WindowRowsKeepBits(Bridges, 0x55), "bridge pass: a row changes the DCC bits");
static_assert(WindowRowsKeepBits(FinalMerges, 0xF0), "final merge: a row changes the DCC bits");

}  // namespace

// The spans refer to constexpr arrays at namespace scope, which live as long as the program, so
// callers may keep them. Rows come in the order in which they are to be tried.
std::span<const GroupRow> GroupRows() { return Groups; }
std::span<const EndRow> EndRows() { return Ends; }
std::span<const WindowRow> MergeRows() { return Merges; }
std::span<const WindowRow> BridgeRows() { return Bridges; }
std::span<const WindowRow> FinalMergeRows() { return FinalMerges; }

}  // namespace dcc::refinement
