// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle's messages for --extended: a bad one closes the page's socket or is
// refused with a message, and changes no file; good ones reach the files and the mailbox
// through the command writer. Without --extended the new messages are malformed, as
// every unknown message is, and the state carries nothing new.
#include <functional>
#include <string>
#include <vector>

#include "tests/web/throttle_fixture.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

using test::Files;
using test::Page;

// A locomotive file of 28 steps, for refusals that depend on the file.
constexpr std::string_view kTwentyEightSteps = "+0\r\n28\r\nkurz\r\n";

// Fixture for a station with the extended messages switched on. The flag is set in the constructor
// because googletest runs that before SetUp, so the base class's SetUp already finds it true.
// Dcc50.txt then gives locomotive 50 its 28 steps, on which the row "speed 30 in 28 steps"
// depends.
class ExtendedThrottleTest : public test::ThrottleOnLoopbackTest {
 protected:
  ExtendedThrottleTest() { extended_ = true; }
  void SetUp() override {
    test::ThrottleOnLoopbackTest::SetUp();
    test::WriteFile("Dcc50.txt", kTwentyEightSteps);
  }

  // Stops the signal, so that the station takes no mailbox while the test looks at it.
  void StopSignal(Page& page) {
    // Waits until the page itself reports the stop, since sending only queues the request. A
    // failed ASSERT leaves this helper but not the calling test.
    page.Send(R"({"op":"stop"})");
    ASSERT_TRUE(test::PumpUntil([&] { return page.Signal() == QStringLiteral("stopped"); }));
  }
};

// Leaves extended_ as the base class has it, to show the behaviour without the option.
class PlainThrottleTest : public test::ThrottleOnLoopbackTest {};

// One message and what must come of it, used for both fixtures.
struct BadMessage {
  const char* name;
  const char* message;
  const char* refusal;  // a part of the refusal's message; nullptr: the socket is closed
};

// Each message on a page of its own.
void ExpectEachChangesNothing(const std::vector<BadMessage>& cases, const std::function<std::unique_ptr<Page>()>& open,
                              StationController& station) {
  // Taken once, before the first case, so each case is compared with the same untouched files and
  // a change made by one cannot become the next one's starting point.
  const auto before = Files();
  for (const BadMessage& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case, because some messages close the socket, and so that the first
    // refusal seen belongs to this message.
    std::unique_ptr<Page> page = open();
    page->Send(c.message);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(test::PumpUntil([&] { return page->Closed(); }));
    } else {
      // ASSERT, because front() on an empty list would be undefined. A refusal must also leave the
      // socket open, unlike a malformed message.
      ASSERT_TRUE(test::PumpUntil([&] { return !page->Refusals().empty(); }));
      EXPECT_NE(page->Refusals().front().find(c.refusal), std::string::npos) << page->Refusals().front();
      EXPECT_FALSE(page->Closed());
    }
    test::PumpFor(50ms);  // a file write that should not happen would have happened by now
    EXPECT_EQ(Files(), before);
    // A bad message must not disturb the running signal either.
    EXPECT_EQ(station.State().Signal, SignalState::Running);
  }
}

// The rows fall into two kinds. A wrong shape (a missing or unknown key, a wrong type, a fraction,
// an unknown op) closes the socket; a well-formed message with a value that cannot be used is
// refused with a text naming it. Limits are tried just outside: CV 0 and 1025 around 1 to 1024,
// value -1 and 256 around 0 to 255. Speed codes count stop as 0 and emergency stop as 1, so 28
// steps end at code 29 and 30 is one too many; in the same way 128 lies just past 127.
TEST_F(ExtendedThrottleTest, BadNewMessagesChangeNothing) {
  // clang-format off
  const std::vector<BadMessage> cases = {
    {"turnout address as text",  R"({"op":"turnout","address":"12","output":1})",       nullptr},
    {"turnout without output",   R"({"op":"turnout","address":12})",                    nullptr},
    {"turnout output true",      R"({"op":"turnout","address":12,"output":true})",      nullptr},
    {"turnout, unknown key",     R"({"op":"turnout","address":12,"output":1,"ms":5})",  nullptr},
    {"CV without value",         R"({"op":"cv","number":3,"cv":3})",                    nullptr},
    {"CV value a fraction",      R"({"op":"cv","number":3,"cv":3,"value":1.5})",        nullptr},
    {"steps as text",            R"({"op":"loco","number":1234,"steps":"128"})",        nullptr},
    {"a signal (not offered)",   R"({"op":"signal","address":5,"aspect":2})",           nullptr},
    {"turnout 0",                R"({"op":"turnout","address":0,"output":1})",          "turnout 0"},
    {"turnout 2041 (broadcast)", R"({"op":"turnout","address":2041,"output":0})",       "2041"},
    {"turnout output 2",         R"({"op":"turnout","address":12,"output":2})",         "output 2"},
    {"CV 0",                     R"({"op":"cv","number":3,"cv":0,"value":1})",          "CV 0"},
    {"CV 1025",                  R"({"op":"cv","number":3,"cv":1025,"value":1})",       "CV 1025"},
    {"CV value 256",             R"({"op":"cv","number":3,"cv":3,"value":256})",        "value 256"},
    {"CV value -1",              R"({"op":"cv","number":3,"cv":3,"value":-1})",         "value -1"},
    {"CV to locomotive 10240",   R"({"op":"cv","number":10240,"cv":3,"value":1})",      "locomotive 10240"},
    {"CV the line cannot carry", R"({"op":"cv","number":3,"cv":1008,"value":247})",     "CV 1008 = 247"},
    {"locomotive 0",             R"({"op":"loco","number":0})",                         "locomotive 0"},
    {"locomotive 10240",         R"({"op":"loco","number":10240,"speed":2})",           "locomotive 10240"},
    {"64 steps",                 R"({"op":"loco","number":1234,"steps":64})",           "64"},
    {"steps for locomotive 7",   R"({"op":"loco","number":7,"steps":28})",              "Lok7S.txt"},
    {"F13 for locomotive 7",     R"({"op":"loco","number":7,"function":13,"on":true})", "F13"},
    {"speed 16 for locomotive 7",R"({"op":"loco","number":7,"speed":16})",              "16"},
    {"F29",                      R"({"op":"loco","number":1234,"function":29,"on":true})", "F29"},
    {"speed code 128",           R"({"op":"loco","number":1234,"speed":128})",          "128"},
    {"speed 30 in 28 steps",     R"({"op":"loco","number":50,"speed":30})",             "30"},
  };
  // clang-format on
  ExpectEachChangesNothing(cases, [this] { return OpenPage(); }, windowed_->station);
}

// Here turnout and cv are unknown ops and steps is an unknown key, so those close the socket. The
// loco message itself is known, so number 1234 and F13 are refused with the narrower limits.
TEST_F(PlainThrottleTest, WithoutExtendedTheNewMessagesAreRefusedAsBefore) {
  // clang-format off
  const std::vector<BadMessage> cases = {
    {"turnout",          R"({"op":"turnout","address":12,"output":1})",          nullptr},
    {"CV",               R"({"op":"cv","number":3,"cv":3,"value":10})",          nullptr},
    {"steps",            R"({"op":"loco","number":7,"steps":28})",               nullptr},
    {"locomotive 1234",  R"({"op":"loco","number":1234})",                       "numbers run from 1 to 99"},
    {"F13",              R"({"op":"loco","number":7,"function":13,"on":true})",  "only FL and F1 to F8"},
  };
  // clang-format on
  ExpectEachChangesNothing(cases, [this] { return OpenPage(); }, windowed_->station);
  std::unique_ptr<Page> page = OpenPage();
  // Waits for a state that holds locomotive 7. Without this the checks for absent keys would also
  // pass on a page that has received nothing yet.
  ASSERT_TRUE(test::PumpUntil([&] { return !page->Loco(7).isEmpty(); }));
  EXPECT_FALSE(page->State().contains(QStringLiteral("extended")));
  EXPECT_FALSE(page->State().contains(QStringLiteral("orders")));
  EXPECT_FALSE(page->Loco(7).contains(QStringLiteral("kind")));
}

// Follows one locomotive and two orders through the whole path: page message, files and mailbox,
// the station taking the mailbox, and the line. The signal is stopped first, so the files can be
// compared before the station takes them, and is switched on again near the end.
TEST_F(ExtendedThrottleTest, ALongAddressTurnoutAndCvWriteGoThroughTheFiles) {
  std::unique_ptr<Page> page = OpenPage();
  StopSignal(*page);

  page->Send(R"({"op":"loco","number":1234})");
  page->Send(R"({"op":"loco","number":1234,"speed":64})");
  page->Send(R"({"op":"loco","number":1234,"function":13,"on":true})");
  page->Send(R"({"op":"loco","number":1234,"steps":28})");  // step 63 of 128 is step 14 of 28
  // The messages are sent without waiting between them, so this waits until the last two, steps
  // and F13, both show in the state.
  ASSERT_TRUE(test::PumpUntil([&] {
    const QJsonObject loco = page->Loco(1234);
    return loco.value(QStringLiteral("steps")).toInt() == 28 &&
           loco.value(QStringLiteral("asked")).toObject().value(QStringLiteral("f")).toArray().at(13).toBool();
  }));
  const QJsonObject loco = page->Loco(1234);
  EXPECT_EQ(loco.value(QStringLiteral("kind")).toString(), QStringLiteral("extended"));
  EXPECT_EQ(loco.value(QStringLiteral("form")).toString(), QStringLiteral("long"));
  // A speed code is the step plus one. Code 64 is step 63 of the 126 that 128-step mode has; 63 *
  // 28 / 126 = 14, which is code 15.
  EXPECT_EQ(loco.value(QStringLiteral("asked")).toObject().value(QStringLiteral("speed")).toInt(), 15);
  // F0 to F28 make 29 entries.
  EXPECT_EQ(loco.value(QStringLiteral("asked")).toObject().value(QStringLiteral("f")).toArray().size(), 29);
  // Asked for but not yet sent: the signal was stopped before this locomotive was first named, so
  // the line has nothing to show for it.
  EXPECT_TRUE(loco.value(QStringLiteral("pending")).toBool());
  EXPECT_TRUE(loco.value(QStringLiteral("line")).isNull());
  // The expected file line by line: direction and speed code, steps, address form, then one line
  // for each function from F0 to F28, with only F13 on. The page says "long" where the file says
  // "lang".
  std::string file = "+15\r\n28\r\nlang\r\n";
  for (int f = 0; f <= 28; ++f) file += f == 13 ? "1\r\n" : "0\r\n";
  EXPECT_EQ(test::ReadFile("Dcc1234.txt"), file);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Dcc 1234\r\nDcc 1234\r\n");

  page->Send(R"({"op":"turnout","address":12,"output":1})");
  page->Send(R"({"op":"cv","number":1234,"cv":3,"value":10})");
  // Waits for both orders before looking at their positions. The state lists the newest first, so
  // the CV write, sent second, stands at 0.
  ASSERT_TRUE(test::PumpUntil([&] { return page->State().value(QStringLiteral("orders")).toArray().size() == 2; }));
  const QJsonArray orders = page->State().value(QStringLiteral("orders")).toArray();
  EXPECT_EQ(orders.at(0).toObject().value(QStringLiteral("line")).toString(), QStringLiteral("CV 1234 3 10"));
  EXPECT_EQ(orders.at(1).toObject().value(QStringLiteral("line")).toString(), QStringLiteral("Weiche 12 1"));
  EXPECT_FALSE(orders.at(0).toObject().value(QStringLiteral("taken")).toBool());
  const std::string mailbox = test::ReadFile("aktuell.txt");
  EXPECT_NE(mailbox.find("Dcc 1234\r\n"), std::string::npos) << mailbox;
  // The mailbox, unlike the list in the state, keeps the order of sending: the turnout comes
  // before the CV write.
  EXPECT_LT(mailbox.find("Weiche 12 1\r\n"), mailbox.find("CV 1234 3 10\r\n")) << mailbox;

  page->Send(R"({"op":"loco","number":7,"speed":9})");
  // Locomotive 7 goes to a file of its own kind, with the speed as two digits, so 9 becomes "+09".
  // Its functions are FL and F1 to F8, hence the 9 entries below.
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("Lok7S.txt") == "+09\r\n"; }));
  EXPECT_EQ(page->Loco(7).value(QStringLiteral("kind")).toString(), QStringLiteral("specified"));
  EXPECT_EQ(page->Loco(7).value(QStringLiteral("asked")).toObject().value(QStringLiteral("f")).toArray().size(), 9);
  // The text after << is evaluated only if the check fails, so front() is reached only when there
  // is a refusal.
  EXPECT_TRUE(page->Refusals().empty()) << page->Refusals().front();

  page->Send(R"({"op":"reset"})");  // the station takes the mailbox at its next poll
  // Both orders must turn to taken before the mailbox is read, or it might still hold their lines.
  ASSERT_TRUE(test::PumpUntil([&] {
    const QJsonArray o = page->State().value(QStringLiteral("orders")).toArray();
    return o.at(0).toObject().value(QStringLiteral("taken")).toBool() &&
           o.at(1).toObject().value(QStringLiteral("taken")).toBool();
  }));
  EXPECT_EQ(test::ReadFile("aktuell.txt"), test::kMarker);
  // On the line as asked: 28 steps, step 14, F13; then no longer pending.
  ASSERT_TRUE(test::PumpUntil([&] { return page->LineSpeed(1234) == 15; }));
  EXPECT_TRUE(page->Loco(1234).value(QStringLiteral("line")).toObject().value(QStringLiteral("f")).toArray().at(13).toBool());
  // Waited for separately, because pending may clear in a later state than the one that first
  // shows the speed.
  EXPECT_TRUE(test::PumpUntil([&] { return !page->Loco(1234).value(QStringLiteral("pending")).toBool(); }));
  // isDouble is true for any JSON number, whole ones included, so this asks only that a time was
  // measured, not how long it was.
  EXPECT_TRUE(page->Last("latency").value(QStringLiteral("ms")).isDouble());
}

}  // namespace
}  // namespace dcc::web
