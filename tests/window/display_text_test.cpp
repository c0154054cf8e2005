#include "station/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc {
namespace {

TEST(DisplayTextTest, ShowsEveryByteAndEndsLinesAsTheFilesDo) {
  struct Case {
    const char* what;
    std::string bytes;
    QString shown;
  };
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

TEST(DisplayTextTest, BoxTextBackAsUtf8) {
  EXPECT_EQ(BoxBytes(QString::fromUtf8("leerMemo\nzwei")), "leerMemo\nzwei");
  EXPECT_EQ(BoxBytes(QString::fromUtf8("ö")), "\xC3\xB6");
}

}  // namespace
}  // namespace dcc
