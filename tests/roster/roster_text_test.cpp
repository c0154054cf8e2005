// SPDX-License-Identifier: GPL-3.0-or-later
// The roster's text: one line as read, whole files, UTF-8 and the one-line edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roster/line_spans.h"
#include "roster/roster_edit.h"
#include "roster/roster_text.h"
#include "roster/utf8_text.h"

namespace dcc::roster {
namespace {

// Tests the roster's text functions on strings alone, with no file on disk: reading one line,
// reading a whole file, splitting it into lines, decoding UTF-8 and editing one locomotive's line.
// Tables of named cases drive the line, UTF-8 and edit tests, and SCOPED_TRACE puts the case's
// name into a failure. Messages are compared in full, so a change of wording must be made here as
// well. L builds a label for the expected entries, not momentary unless told. The tests share no
// state.
Label L(std::string text, bool momentary = false) { return Label{std::move(text), momentary}; }

// One line for ReadRosterLine and what must come back. A skipped line, blank or a comment, carries
// no reason; a refused one has to say why.
struct LineCase {
  const char* what;
  std::string line;
  LineRead::Kind kind;
  Entry entry;         // when Entry
  std::string reason;  // when Refused
};

// A label's position is its function number, so an empty label in the middle stays and only those
// at the end are dropped. Light followed by two slashes gives one label, while a lone star after a
// slash gives an empty F0 and a momentary F1, since the star itself is worth keeping. Only one
// star is taken off: two stars before Horn leave the text *Horn, momentary.
TEST(RosterLineTest, LinesAsRead) {
  using K = LineRead::Kind;
  const std::string name32(32, 'n');
  // 32 characters but 64 bytes: the case passes only while the limit on names counts characters.
  const std::string umlauts32 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "\xC3\xA4\xC3\xB6";  // "äö", two bytes each
    return s;
  }();
  std::string labels29, labels30;
  // Builds F0/F1 and so on up to F28, the most labels a line may have; adding F29 below makes the
  // thirtieth and the line is refused.
  for (int i = 0; i < 29; ++i) labels29 += (i ? "/F" : "F") + std::to_string(i);
  labels30 = labels29 + "/F29";
  std::vector<Label> labels29_read;
  for (int i = 0; i < 29; ++i) labels29_read.push_back(L(std::string("F").append(std::to_string(i))));

  // clang-format off
  const std::vector<LineCase> cases = {
    {"the example",            "1234;Class 66 Freight;Lights/Bell/*Horn//Coupler", K::Entry,
     {1234, "Class 66 Freight", {L("Lights"), L("Bell"), L("Horn", true), L(""), L("Coupler")}}, ""},
    {"no labels field",        "7;Shunter",                  K::Entry,   {7, "Shunter", {}}, ""},
    {"empty labels field",     "7;Shunter;",                 K::Entry,   {7, "Shunter", {}}, ""},
    {"blanks around fields",   " 7 ;\tShunter V60 ; Light / *Horn ", K::Entry,
     {7, "Shunter V60", {L("Light"), L("Horn", true)}}, ""},
    {"leading zeros",          "007;Bond",                   K::Entry,   {7, "Bond", {}}, ""},
    {"lowest and highest",     "1;A",                        K::Entry,   {1, "A", {}}, ""},
    {"highest number",         "10239;Z",                    K::Entry,   {10239, "Z", {}}, ""},
    {"momentary without text", "3;X;/*",                     K::Entry,   {3, "X", {L(""), L("", true)}}, ""},
    {"empty labels at the end dropped", "3;X;Light//",       K::Entry,   {3, "X", {L("Light")}}, ""},
    {"only empty labels",      "3;X; / /",                   K::Entry,   {3, "X", {}}, ""},
    {"a star inside a label",  "3;X;**Horn",                 K::Entry,   {3, "X", {L("*Horn", true)}}, ""},
    {"32 characters",          "3;" + name32 + ";" + name32, K::Entry,   {3, name32, {L(name32)}}, ""},
    {"32 two-byte characters", "3;" + umlauts32,             K::Entry,   {3, umlauts32, {}}, ""},
    {"29 labels",              "3;X;" + labels29,            K::Entry,   {3, "X", labels29_read}, ""},
    {"a momentary label of 32","3;X;*" + name32,             K::Entry,   {3, "X", {L(name32, true)}}, ""},
    {"empty line",             "",                           K::Skipped, {}, ""},
    {"blanks only",            " \t ",                       K::Skipped, {}, ""},
    {"comment",                "# number;name;labels",       K::Skipped, {}, ""},
    {"indented comment",       "  #7;X",                     K::Skipped, {}, ""},
    {"number 0",               "0;Zero",                     K::Refused, {}, "Lok-Nummer 1 bis 10239 erwartet"},
    {"number 10240",           "10240;Over",                 K::Refused, {}, "Lok-Nummer 1 bis 10239 erwartet"},
    {"a sign",                 "+7;X",                       K::Refused, {}, "Lok-Nummer 1 bis 10239 erwartet"},
    {"not a number",           "seven;X",                    K::Refused, {}, "Lok-Nummer 1 bis 10239 erwartet"},
    {"a huge number",          "99999999999999999999;X",     K::Refused, {}, "Lok-Nummer 1 bis 10239 erwartet"},
    {"number alone",           "7",                          K::Refused, {}, "Name fehlt"},
    {"empty name",             "7; ;Light",                  K::Refused, {}, "Name fehlt"},
    {"four fields",            "7;A;B;C",                    K::Refused, {},
     "mehr als drei Felder (Nummer;Name;Funktionen): ; ist in Namen und Funktionen nicht erlaubt"},
    {"slash in the name",      "7;V 60/1",                   K::Refused, {}, "/ ist im Namen nicht erlaubt"},
    {"33 characters",          "7;" + name32 + "x",          K::Refused, {}, "Name länger als 32 Zeichen"},
    {"a quote in the name",    "7;\"Big\" Boy",              K::Refused, {},
     "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"a bracket in the name",  "7;<X>",                      K::Refused, {},
     "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"a WiThrottle separator", "7;A}|{B",                    K::Refused, {},
     "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"a tab inside the name",  "7;A\tB",                     K::Refused, {},
     "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"a C1 control",           "7;A\xC2\x85" "B",            K::Refused, {},
     "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"30 labels",              "7;X;" + labels30,            K::Refused, {}, "mehr als 29 Funktionen (F0 bis F28)"},
    {"a label of 33",          "7;X;A/" + name32 + "x",      K::Refused, {}, "Funktion F1 länger als 32 Zeichen"},
    {"a list separator",       "7;X;A/B]\\[C",               K::Refused, {},
     "Funktion F1 enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"Latin-1, not UTF-8",     "7;Lok f\xFCr G\xFCter",      K::Refused, {}, "kein gültiges UTF-8"},
    {"a bad byte in a label",  "7;X;Light/\xC3",             K::Refused, {}, "kein gültiges UTF-8"},
  };
  // clang-format on
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LineRead read = ReadRosterLine(c.line);
    EXPECT_EQ(read.kind, c.kind);
    // For skipped and refused lines the entry is not compared, so the test leaves open what the
    // reader puts there.
    if (c.kind == K::Entry) {
      EXPECT_EQ(read.entry, c.entry);
    }
    // Checked for all three kinds: an entry or a skipped line must leave the reason empty.
    EXPECT_EQ(read.reason, c.reason);
    // An entry's own line reads back as the entry.
    if (read.kind == K::Entry) {
      // The entries are compared, not the texts, because a line loses its blanks and its empty
      // labels at the end on the way. This is what lets an edit write EntryLine into the file and
      // find the same locomotive on the next read.
      EXPECT_EQ(ReadRosterLine(EntryLine(read.entry)).entry, read.entry);
    }
  }
}

// Blanks go on both sides of a label and also between the star and its text, so what is written
// out is the tidy form of what was read.
TEST(RosterLineTest, LabelsTextAndMomentary) {
  const Entry entry = ReadRosterLine("1234;Class 66 Freight; Lights /Bell/* Horn//Coupler").entry;
  EXPECT_EQ(LabelsText(entry), "Lights/Bell/*Horn//Coupler");
  EXPECT_EQ(EntryLine(entry), "1234;Class 66 Freight;Lights/Bell/*Horn//Coupler");
  // F0 to F5: only F2, the Horn, is momentary. The line names five labels, so F5 lies one past the
  // last and must answer false.
  const std::vector<bool> momentary = {false, false, true, false, false, false};
  // Starts at -1 to ask for a number below the range as well; the n >= 0 in the check keeps that
  // round from indexing the vector.
  for (int n = -1; n < 6; ++n) {
    EXPECT_EQ(entry.IsMomentary(n), n >= 0 && momentary[n]) << "F" << n;
  }
}

TEST(RosterFileTextTest, WholeFileWithMessagesNamingTheLines) {
  const std::string file =
      "\xEF\xBB\xBF# the layout's locomotives\r\n"  // a byte order mark, then a comment
      "3;Shunter;Light/*Horn\r\n"
      "\r\n"
      "1234;Class 66;Lights/Bell\n"
      "0;Nobody\r"
      "3;Again\n"
      "99;Class 66\n"
      "12;Last";  // no line end
  const RosterRead read = ReadRoster(file);
  ASSERT_EQ(read.roster.entries.size(), 3u);
  EXPECT_EQ(read.roster.entries[0], (Entry{3, "Shunter", {L("Light"), L("Horn", true)}, 2}));
  EXPECT_EQ(read.roster.entries[1], (Entry{1234, "Class 66", {L("Lights"), L("Bell")}, 4}));
  EXPECT_EQ(read.roster.entries[2], (Entry{12, "Last", {}, 8}));
  EXPECT_EQ(read.messages,
            (std::vector<std::string>{
                "roster.txt Zeile 5 übersprungen: Lok-Nummer 1 bis 10239 erwartet",
                "roster.txt Zeile 6 übersprungen: Lok 3 steht schon in Zeile 2",
                "roster.txt Zeile 7 übersprungen: Name steht schon in Zeile 4",
            }));
  // Addresses are compared, so Find and FindName must point into the roster's own entries and not
  // to copies.
  EXPECT_EQ(read.roster.Find(1234), &read.roster.entries[1]);
  EXPECT_EQ(read.roster.Find(99), nullptr);
  EXPECT_EQ(read.roster.FindName("Shunter"), &read.roster.entries[0]);
  EXPECT_EQ(read.roster.FindName("shunter"), nullptr);  // names are matched exactly
}

TEST(RosterFileTextTest, ALineSkippedForItsNameStillHoldsItsNumber) {
  const RosterRead read = ReadRoster("7;A\n8;A\n8;B\n");
  EXPECT_EQ(read.roster.entries, (std::vector<Entry>{{7, "A", {}, 1}}));
  EXPECT_EQ(read.messages, (std::vector<std::string>{
                               "roster.txt Zeile 2 übersprungen: Name steht schon in Zeile 1",
                               "roster.txt Zeile 3 übersprungen: Lok 8 steht schon in Zeile 2",
                           }));
}

TEST(RosterFileTextTest, EmptyFileAndOrderMarkOnly) {
  EXPECT_TRUE(ReadRoster("").roster.entries.empty());
  EXPECT_TRUE(ReadRoster("\xEF\xBB\xBF").roster.entries.empty());
  // No message either: the order mark must not be taken for a bad first line.
  EXPECT_TRUE(ReadRoster("\xEF\xBB\xBF").messages.empty());
}

// A span holds three byte offsets: where the line starts, where its text ends, and where the next
// line starts. Text and line end are kept apart so that an edit can replace one without the other.
TEST(LineSpansTest, LineEndsAsTheStationsFiles) {
  // The first line has its text from 0 to 1 and a two-byte end, so the next starts at 3. The empty
  // line is 7, 7, 8; the last has no end, so its second and third offsets are both 9, the size of
  // the text.
  EXPECT_EQ(LineSpans("a\r\nb\rc\n\nd"),
            (std::vector<LineSpan>{{0, 1, 3}, {3, 4, 5}, {5, 6, 7}, {7, 7, 8}, {8, 9, 9}}));
  // The order mark takes bytes 0 to 2 and belongs to no line, so the first span starts at 3.
  EXPECT_EQ(LineSpans("\xEF\xBB\xBFx\n"), (std::vector<LineSpan>{{3, 4, 5}}));
  EXPECT_TRUE(LineSpans("").empty());
  // The first line end found speaks for the whole file, even where later ones differ; a text with
  // none gets the carriage return and line feed pair.
  EXPECT_EQ(LineEndOf("a\nb\r\n"), "\n");
  EXPECT_EQ(LineEndOf("a\r\nb\n"), "\r\n");
  EXPECT_EQ(LineEndOf("a\rb"), "\r");
  EXPECT_EQ(LineEndOf("a"), "\r\n");
}

// The good cases sit at each sequence length and at the edges of the range; C3 A4, for one, is 3 *
// 64 + 0x24 = 0xE4. The bad ones have bits that could be put together but are not allowed: C0 AF
// would be a slash in two bytes, ED A0 80 the surrogate D800, and F4 90 80 80 would be 0x110000,
// one past the highest code point.
TEST(Utf8Test, WellFormedAndNot) {
  struct Case {
    const char* what;
    std::string text;
    // Empty for text that is not well formed: one bad byte refuses the whole string, even after a
    // good letter.
    std::optional<std::u32string> decoded;
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"ASCII",                "Az",                 U"Az"},
    {"two bytes",            "\xC3\xA4",           U"\u00E4"},
    {"three bytes",          "\xE2\x82\xAC",       U"\u20AC"},
    {"four bytes",           "\xF0\x9F\x9A\x82",   U"\U0001F682"},
    {"highest code point",   "\xF4\x8F\xBF\xBF",   U"\U0010FFFF"},
    {"last before surrogates","\xED\x9F\xBF",      U"\uD7FF"},
    {"overlong slash",       "\xC0\xAF",           std::nullopt},
    {"overlong three",       "\xE0\x80\xAF",       std::nullopt},
    {"overlong four",        "\xF0\x80\x80\xAF",   std::nullopt},
    {"a surrogate",          "\xED\xA0\x80",       std::nullopt},
    {"above U+10FFFF",       "\xF4\x90\x80\x80",   std::nullopt},
    {"F5 never leads",       "\xF5\x80\x80\x80",   std::nullopt},
    {"stray continuation",   "a\x80",              std::nullopt},
    {"cut short",            "\xE2\x82",           std::nullopt},
    {"a lead before ASCII",  "\xC3" "A",           std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeUtf8(c.text), c.decoded);
  }
}

// One call of EditedRoster: the file's bytes before, the locomotive to set, and the outcome.
struct EditCase {
  const char* what;
  std::string before;
  int number;
  // With the labels empty too, an empty name asks for the locomotive to be removed.
  std::string name;
  std::string labels;
  bool ok;
  // The whole file afterwards when ok is true, otherwise the reason for the refusal.
  std::string after_or_reason;
};

// Setting a locomotive changes the line that holds its number, while removing it takes out later
// twins as well: if 3;B stayed behind, it would come to life once 3;A was gone. In the size case
// 16381 bytes plus the ten of 7;Express and its line feed make 16391, over the limit of 16384.
TEST(RosterEditTest, OneLineChangedEveryOtherByteKept) {
  const std::string file = "# comment\r\n3;Shunter;Light\r\nbroken line\r\n  \r\n5;Tank\r\n";
  // clang-format off
  const std::vector<EditCase> cases = {
    {"rename keeps the rest",   file, 3, "Shunter V60", "Light/*Horn", true,
     "# comment\r\n3;Shunter V60;Light/*Horn\r\nbroken line\r\n  \r\n5;Tank\r\n"},
    {"new one at the end",      file, 7, "Express", "", true,   file + "7;Express\r\n"},
    {"removed with its line end", file, 3, "", "", true,
     "# comment\r\nbroken line\r\n  \r\n5;Tank\r\n"},
    {"removing a missing one",  file, 8, "", "", true,      file},
    {"the file's own line end", "3;A\n", 4, "B", "", true,  "3;A\n4;B\n"},
    {"a last line without end", "3;A", 4, "B", "", true,    "3;A\r\n4;B\r\n"},
    {"into a new file",         "", 4, "B", "Light", true,  "4;B;Light\r\n"},
    {"order mark kept",         "\xEF\xBB\xBF" "3;A\n", 3, "C", "", true, "\xEF\xBB\xBF" "3;C\n"},
    {"written as read back",    "", 4, " B ", " Light / *Horn /", true, "4;B;Light/*Horn\r\n"},
    {"a skipped twin goes too", "3;A\n3;B\n5;C\n", 3, "", "", true, "5;C\n"},
    {"renamed to its own name", "3;A\n", 3, "A", "Light", true, "3;A;Light\n"},
    // Line 2 is skipped for its name but holds 8; line 3 is skipped for the number.
    {"a rename frees a name",   "7;A\n8;A\n8;B\n", 7, "C", "", true, "7;C\n8;A\n8;B\n"},
    {"the holding line is set", "7;A\n8;A\n8;B\n", 8, "D", "", true, "7;A\n8;D\n8;B\n"},
    {"number 0",                file, 0, "X", "", false,     "Lok-Nummer 1 bis 10239 erwartet"},
    {"number 10240",            file, 10240, "X", "", false, "Lok-Nummer 1 bis 10239 erwartet"},
    {"a ; in the name",         file, 7, "A;B", "", false,
     "mehr als drei Felder (Nummer;Name;Funktionen): ; ist in Namen und Funktionen nicht erlaubt"},
    {"a ; in the labels",       file, 7, "A", "x;y", false,
     "mehr als drei Felder (Nummer;Name;Funktionen): ; ist in Namen und Funktionen nicht erlaubt"},
    {"a line end in the name",  file, 7, "A\nB", "", false,
     "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
    {"a name taken",            file, 7, "Tank", "", false,  "Name steht schon in Zeile 5 (Lok 5)"},
    {"a name too long",         file, 7, std::string(33, 'x'), "", false, "Name länger als 32 Zeichen"},
    {"over the size",           std::string(16380, '#') + "\n", 7, "Express", "", false,
     "roster.txt wäre größer als 16384 Bytes"},
  };
  // clang-format on
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on bytes in memory and returns a refusal as a value, so no exception needs catching
    // here.
    const RosterEdit edit = EditedRoster(c.before, c.number, c.name, c.labels);
    EXPECT_EQ(edit.ok, c.ok);
    // The table decides which field is compared, so a wrong ok also shows the text that came with
    // it.
    EXPECT_EQ(c.ok ? edit.bytes : edit.reason, c.after_or_reason);
  }
}

}  // namespace
}  // namespace dcc::roster
