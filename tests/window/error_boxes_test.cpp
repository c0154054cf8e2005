// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/error_boxes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QCoreApplication>

#include "window_test_support.h"

namespace dcc {
namespace {

// Checks how failure messages become message boxes and log lines. The first test runs BoxText over
// a table of messages; the others share a fixture that gives ErrorBoxes a parent widget and a
// temporary log file. A message goes in through Show and is read back from the open texts, the box
// itself and the log. The last test also runs the event loop, to follow a box through closing and
// reuse.
TEST(BoxTextTest, AddsAFullStopUnlessTheLastCharacterSortsAtOrBeforeIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // clang-format off
  const Case cases[] = {
      {"Datei aktuell.txt kann nicht geöffnet werden",
       "Datei aktuell.txt kann nicht geöffnet werden."},
      {"Unable to open com port (win error code: 2)",
       "Unable to open com port (win error code: 2)"},            // ')' sorts before '.'
      {"ends in a full stop.", "ends in a full stop."},
      {"ends in a dash -",     "ends in a dash -"},               // '-' sorts before '.'
      {"ends in a slash /",    "ends in a slash /."},             // '/' sorts after '.'
      {"'7x' ist kein gültiger Integerwert", "'7x' ist kein gültiger Integerwert."},
      {"ends in an umlaut ü",  "ends in an umlaut ü."},           // bytes above 127 sort after '.'
      {"",                     ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The ü row ends in the UTF-8 byte 0xBC, which is negative as a signed char. Compared that way
    // it would sort before '.' and get no full stop, so this row holds the comparison to unsigned
    // bytes.
    EXPECT_EQ(BoxText(c.message), c.shown);
  }
}

class ErrorBoxesTest : public ::testing::Test {
 protected:
  // std::tmpfile returns null when it cannot create a file; the fatal assertion then keeps the
  // test body from running.
  void SetUp() override { ASSERT_NE(log_, nullptr); }
  void TearDown() override { std::fclose(log_); }

  std::string Log() {
    // The stream is written and then read, and C requires a flush or a reposition between the two.
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    // An int keeps EOF distinct from a byte of value 255.
    for (int c; (c = std::fgetc(log_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<QWidget> owner_ = std::make_unique<QWidget>();
  // Declared last because it is built from the two members above; it is also destroyed before its
  // parent widget.
  ErrorBoxes boxes_{*owner_, log_};
};

TEST_F(ErrorBoxesTest, ShowsTheStandardBoxWithoutALoopOfItsOwn) {
  boxes_.Show("WriteFile function failed (win error code: 6)");  // returns: no loop of its own

  ASSERT_EQ(boxes_.OpenTexts(),
            QStringList{QStringLiteral("WriteFile function failed (win error code: 6)")});
  QMessageBox* box = boxes_.OpenBox(boxes_.OpenTexts().front());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->windowTitle(), QCoreApplication::applicationName());
  EXPECT_EQ(box->windowTitle(), QStringLiteral("dccstation"));
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->parent(), owner_.get());
  EXPECT_EQ(Log(), "dccstation: WriteFile function failed (win error code: 6)\n");
}

TEST_F(ErrorBoxesTest, OneOpenBoxStandsForTheRepeatsOfItsText) {
  boxes_.Show("Datei aktuell.txt kann nicht geöffnet werden");
  boxes_.Show("Datei aktuell.txt kann nicht geöffnet werden");
  boxes_.Show("Datei Lok7S.txt kann nicht geöffnet werden");
  boxes_.Show("Datei aktuell.txt kann nicht geöffnet werden");

  // Four calls carry two different texts, so the second and fourth open nothing and log nothing.
  EXPECT_EQ(boxes_.OpenedCount(), 2);
  EXPECT_EQ(boxes_.OpenTexts(),
            (QStringList{QString::fromUtf8("Datei aktuell.txt kann nicht geöffnet werden."),
                         QString::fromUtf8("Datei Lok7S.txt kann nicht geöffnet werden.")}));
  EXPECT_EQ(Log(),
            "dccstation: Datei aktuell.txt kann nicht geöffnet werden.\n"
            "dccstation: Datei Lok7S.txt kann nicht geöffnet werden.\n");

  // Once its box has been closed, the failure opens a new one: the closed box, shown again.
  const QPointer<QMessageBox> first =
      boxes_.OpenBox(QString::fromUtf8("Datei aktuell.txt kann nicht geöffnet werden."));
  // The QPointer turns null if the box is deleted, which the later checks rely on.
  ASSERT_FALSE(first.isNull());
  first->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(test::PumpUntil([&] { return boxes_.OpenTexts().size() == 1; }));
  test::PumpFor(std::chrono::milliseconds(20));  // a deletion, were there one, is done
  boxes_.Show("Datei Lok8F.txt kann nicht geöffnet werden");
  // Openings are counted, not box objects: two before, plus this reuse, makes three.
  EXPECT_EQ(boxes_.OpenedCount(), 3);
  EXPECT_EQ(boxes_.OpenTexts().size(), 2);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(boxes_.OpenBox(QString::fromUtf8("Datei Lok8F.txt kann nicht geöffnet werden.")), first.data());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->icon(), QMessageBox::Critical);
}

}  // namespace
}  // namespace dcc
