// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle as two pages see it: what one page changes reaches the other, stop
// and reset run the station's handlers, changes by other programs show up, and the
// decoded line is pushed.
#include <atomic>

#include "tests/web/throttle_fixture.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

using test::Page;

// Runs without the extended option, and with locomotive 7 that the fixture sets to speed 5 with FL
// and F1 on.
class WebThrottleTest : public test::ThrottleOnLoopbackTest {};

TEST_F(WebThrottleTest, WhatOnePageChangesTheOtherSees) {
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return !b->Loco(7).isEmpty(); })) << "locomotive 7 has files";

  a->Send(R"({"op":"loco","number":7,"speed":10})");
  ASSERT_TRUE(test::PumpUntil([&] { return b->LineSpeed(7) == 10; }));
  EXPECT_FALSE(b->Loco(7).value(QStringLiteral("pending")).toBool())
      << "no longer pending once what was asked is on the line";
  EXPECT_EQ(test::ReadFile("Lok7S.txt"), "+10\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Last("latency").isEmpty(); }));
  EXPECT_GE(a->Last("latency").value(QStringLiteral("ms")).toDouble(-1.0), 0.0);
  EXPECT_TRUE(b->Last("latency").isEmpty()) << "the figure of a's command goes to a only";

  a->Send(R"({"op":"loco","number":7,"function":4,"on":true})");
  ASSERT_TRUE(test::PumpUntil([&] {
    const QJsonValue line = b->Loco(7).value(QStringLiteral("line"));
    return line.toObject().value(QStringLiteral("f")).toArray().at(4).toBool();
  }));
  EXPECT_TRUE(test::PumpUntil([&] { return b->LineShows(QStringLiteral("loco 7 group one: FL on, F1 on, F2 off, F3 off, F4 on")); }));
}

TEST_F(WebThrottleTest, AddingALocomotiveGivesItFiles) {
  std::unique_ptr<Page> page = OpenPage();
  page->Send(R"({"op":"loco","number":23})");
  // LineSpeed() gives -1 while the line carries nothing for the locomotive, so 0 means that a stop
  // is really being sent for number 23.
  ASSERT_TRUE(test::PumpUntil([&] { return page->LineSpeed(23) == 0; }));
  EXPECT_EQ(test::ReadFile("Lok23S.txt"), "+00\r\n");
}

TEST_F(WebThrottleTest, StopAndResetRunTheStationsHandlers) {
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return b->Signal() == QStringLiteral("running"); }));
  EXPECT_FALSE(b->State().value(QStringLiteral("reset")).toBool());

  a->Send(R"({"op":"stop"})");
  ASSERT_TRUE(test::PumpUntil([&] { return b->Signal() == QStringLiteral("stopped"); }));
  EXPECT_TRUE(test::OnLineThread(windowed_->station, [&] { return windowed_->station.StopActive; }));
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_EQ(test::ReadFile("aktuell.txt"), test::kMarker) << "no Notaus left in the mailbox";
  EXPECT_TRUE(b->State().value(QStringLiteral("reset")).toBool()) << QJsonDocument(b->State()).toJson().toStdString();

  a->Send(R"({"op":"reset"})");
  ASSERT_TRUE(test::PumpUntil([&] { return b->Signal() == QStringLiteral("running"); }));
  EXPECT_FALSE(test::OnLineThread(windowed_->station, [&] { return windowed_->station.StopActive; }));
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(b->State().value(QStringLiteral("reset")).toBool());
}

TEST_F(WebThrottleTest, ChangesByOtherProgramsAndFailuresShowUp) {
  std::unique_ptr<Page> page = OpenPage();
  test::WriteLoco(31, "-07", "000000000");
  test::RenameIntoPlace("aktuell.txt", "Lok31\r\nLok31\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return page->LineSpeed(31) == 7; }));

  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  test::RenameIntoPlace("aktuell.txt", "Lok3x\r\nLok 7\r\n");
  ASSERT_TRUE(test::PumpUntil([&] {
    return page->State().value(QStringLiteral("error")).toString() ==
           QStringLiteral("'3x' ist kein gültiger Integerwert");
  }));

  // The other program mends its mailbox: once the station takes it, the error is past.
  test::RenameIntoPlace("aktuell.txt", "Lok31\r\nLok 7\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  EXPECT_TRUE(test::PumpUntil([&] {
    return page->State().value(QStringLiteral("error")).toString().isEmpty() &&
           page->State().value(QStringLiteral("blocked")).isNull();
  }));
}

// Another program's mailbox holds a line the station refuses: every page says so, naming
// the file, the line and the reason, and nothing is merged into it; the user's clear
// action moves the line into the side file and the command that waited reaches the line.
TEST_F(WebThrottleTest, ABlockedMailboxIsSaidOnEveryPageAndClearedByTheUser) {
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Loco(7).isEmpty(); }));
  const std::string poisoned = "Lok7x\r\nLok07\r\n";
  test::RenameIntoPlace("aktuell.txt", poisoned);
  const auto blocked = [](const Page& page) {
    const QString text = page.State().value(QStringLiteral("blocked")).toString();
    return text.contains(QStringLiteral("aktuell.txt")) && text.contains(QStringLiteral("Lok7x")) &&
           text.contains(QStringLiteral("'7x' ist kein gültiger Integerwert"));
  };
  ASSERT_TRUE(test::PumpUntil([&] { return blocked(*b); })) << "seen by the scan, before any command";

  a->Send(R"({"op":"loco","number":7,"speed":10})");
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Refusals().empty(); }));
  EXPECT_NE(a->Refusals().back().find("Lok7x"), std::string::npos) << a->Refusals().back();
  EXPECT_TRUE(blocked(*a));
  EXPECT_EQ(test::ReadFile("aktuell.txt"), poisoned) << "nothing merged into another program's mailbox";
  EXPECT_EQ(test::ReadFile("Lok7S.txt"), "+05\r\n") << "nor any file written";

  a->Send(R"({"op":"clear-mailbox"})");
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Last("cleared").isEmpty(); }));
  EXPECT_EQ(a->Last("cleared").value(QStringLiteral("moved")).toInt(), 1);
  EXPECT_EQ(a->Last("cleared").value(QStringLiteral("file")).toString(), QStringLiteral("aktuell-refused.txt"));
  EXPECT_NE(test::ReadFile("aktuell-refused.txt").find("Lok7x"), std::string::npos);
  ASSERT_TRUE(test::PumpUntil([&] { return b->LineSpeed(7) == 10; })) << "the waiting command, carried out";
  ASSERT_TRUE(test::PumpUntil([&] { return b->State().value(QStringLiteral("blocked")).isNull(); }));
  EXPECT_EQ(test::ReadFile("Lok7S.txt"), "+10\r\n");
}

// The clear and the command that waited for it are one mailbox write, so that no other
// program's mailbox can come between them.
TEST_F(WebThrottleTest, TheClearAndTheWaitingCommandAreOneMailboxWrite) {
  std::unique_ptr<Page> a = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Loco(7).isEmpty(); }));
  // The station has taken the mailbox before (its marker is back), so that no poll of it
  // can put the marker over the one that follows; the line the station takes stays.
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  test::RenameIntoPlace("aktuell.txt", "Lok7x\r\nLok 3\r\n");
  ASSERT_TRUE(test::PumpUntil([&] {
    return a->State().value(QStringLiteral("error")).toString() == QStringLiteral("'7x' ist kein gültiger Integerwert");
  }));
  a->Send(R"({"op":"loco","number":7,"speed":9})");
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Refusals().empty(); }));

  std::atomic<int> swaps{0};
  writer_->Post([&swaps](throttle::CommandWriter& writer) { writer.SetBeforeSwapHook([&swaps] { ++swaps; }); });
  a->Send(R"({"op":"clear-mailbox"})");
  ASSERT_TRUE(test::PumpUntil([&] { return !a->Last("cleared").isEmpty(); }));
  ASSERT_TRUE(test::PumpUntil([&] { return a->LineSpeed(7) == 9; })) << "the waiting command, carried out";
  EXPECT_EQ(swaps.load(), 1);
  EXPECT_NE(test::ReadFile("aktuell-refused.txt").find("Lok7x"), std::string::npos)
      << test::ReadFile("aktuell-refused.txt");
  writer_->Post([](throttle::CommandWriter& writer) { writer.SetBeforeSwapHook({}); });
}

}  // namespace
}  // namespace dcc::web
