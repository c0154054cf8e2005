// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc {
namespace {

// Each case pairs raw bytes with the text expected from DisplayText. A line that is not valid
// UTF-8 is read as Latin-1, so the lone byte F6 gives the same ö as the pair C3 B6.
TEST(DisplayTextTest, ShowsEveryByteAndEndsLinesAsTheFilesDo) {
  struct Case {
    const char* what;
    std::string bytes;
    QString shown;
  };
  // Literals are split after \xB6 and \xF6 because a hex escape would otherwise swallow the
  // following "ff". The binary case passes its length, 2, since a plain C string would end at the
  // zero byte.
  const Case cases[] = {
      {"CR LF, CR, LF each end a line", "a\r\nb\rc\nd", QStringLiteral("a\nb\nc\nd")},
      {"a final line end adds no line", "Lok 3\r\n", QStringLiteral("Lok 3")},
      {"an empty line inside counts", "Lok07\r\n\r\nNotaus", QStringLiteral("Lok07\n\nNotaus")},
      {"UTF-8 text as UTF-8",
       "Datei ge\xC3\xB6"
       "ffnet",
       QString::fromUtf8("Datei geöffnet")},
      {"a Latin-1 line as Latin-1",
       "ge\xF6"
       "ffnet",
       QString::fromUtf8("geöffnet")},
      {"binary bytes still show", std::string("\x00\xFF", 2),
       QString::fromUtf8("\xC3\xBF").prepend(QChar(0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DisplayText(c.bytes), c.shown);
  }
}

// A mailbox naming all 99 locomotives and "Notaus" is shown whole, as are all files up
// to the bounds; beyond them, the beginning and a note of how many bytes are left out.
TEST(DisplayTextTest, ABoxShowsTheBeginningOfALargeFile) {
  std::string full;
  // Each line takes 7 bytes, as in "Lok07\r\n", so with the 8 of "Notaus\r\n" the mailbox has 99 *
  // 7 + 8 = 701 bytes in 100 lines.
  for (int n = 1; n <= 99; ++n) {
    full += "Lok" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\r\n";
  }
  full += "Notaus\r\n";
  const std::string lines128 = [] {
    std::string text;
    for (std::size_t i = 0; i < kShownLines; ++i) text += "1\n";
    return text;
  }();
  // The two bytes of ö straddle the byte bound, so the cut must step back to kShownBytes - 1,
  // leaving 3 bytes out: both of ö and the "b".
  const std::string umlautAtTheCut = std::string(kShownBytes - 1, 'a') + "\xC3\xB6" + "b";
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t shown;  // bytes of the beginning shown
  };
  const Case cases[] = {
      {"a full mailbox", full, full.size()},
      {"one line of the most bytes", std::string(kShownBytes, 'x'), kShownBytes},
      {"one line of a byte more", std::string(kShownBytes + 1, 'x'), kShownBytes},
      {"the most lines", lines128, lines128.size()},
      {"a line more", lines128 + "0\n", lines128.size()},
      {"many short lines", std::string(100000, '\n'), kShownLines},
      {"a UTF-8 character at the cut", umlautAtTheCut, kShownBytes - 1},
      {"16 MB in one line", std::string(16u << 20, 'y'), kShownBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShownPart(c.bytes).size(), c.shown);
    EXPECT_EQ(CutForShowing(c.bytes), (ShownFile{c.bytes.substr(0, c.shown), c.bytes.size() - c.shown}))
        << "the copy the line thread hands the window";
    // DisplayText drops the final line end of the part shown, so the "\n" before the note starts a
    // new line without leaving an empty one.
    QString expected = DisplayText(std::string_view(c.bytes).substr(0, c.shown));
    if (c.shown < c.bytes.size()) {
      expected +=
          QStringLiteral("\n[… %1 weitere Bytes nicht angezeigt]").arg(c.bytes.size() - c.shown);
    }
    EXPECT_EQ(ShownText(c.bytes), expected);
  }
  EXPECT_EQ(ShownText(full), DisplayText(full)) << "shown as before";
  // The count is written out as 5 here, as a check apart from the subtraction in the loop.
  EXPECT_EQ(ShownText(std::string(kShownBytes + 5, 'x')),
            QString(kShownBytes, QLatin1Char('x')) +
                QStringLiteral("\n[… 5 weitere Bytes nicht angezeigt]"));
}

// Line ends stay a bare "\n" on the way back; no CR is added.
TEST(DisplayTextTest, BoxTextBackAsUtf8) {
  EXPECT_EQ(BoxBytes(QString::fromUtf8("leerMemo\nzwei")), "leerMemo\nzwei");
  EXPECT_EQ(BoxBytes(QString::fromUtf8("ö")), "\xC3\xB6");
}

}  // namespace
}  // namespace dcc
