// SPDX-License-Identifier: GPL-3.0-or-later
// The roster on the page: its names, labels and momentary functions come with the state
// (and their changes as deltas), a page names a locomotive through the command writer's
// one roster write, and a refused name changes nothing.
#include "tests/web/throttle_fixture.h"

namespace dcc::web {
namespace {

using test::Page;

// Starts each test with a roster of one comment line and locomotive 7, whose third label is
// starred.
class PageRosterTest : public test::ThrottleOnLoopbackTest {
 protected:
  // The roster is written after the base set-up, so the tests wait for entry 7 to show up and do
  // not expect it in the first state they get.
  void SetUp() override {
    ThrottleOnLoopbackTest::SetUp();
    test::WriteFile("roster.txt", "# the layout\r\n7;Class 218;Light/Bell/*Horn\r\n");
  }
};

// Gives an empty object when the number is not listed, which lets the tests wait for an entry to
// appear and to go in the same way.
QJsonObject Entry(const Page& page, int number) {
  for (const QJsonValue e : page.State().value(QStringLiteral("roster")).toArray())
    if (e.toObject().value(QStringLiteral("n")).toInt() == number) return e.toObject();
  return {};
}

// A JSON document holds an object or an array at its top, so the value is wrapped under "v"; the
// expected texts carry the same wrapper.
std::string Text(const QJsonValue& v) {
  return QJsonDocument(QJsonObject{{"v", v}}).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(PageRosterTest, TheStateCarriesNamesLabelsAndMomentaryFunctions) {
  std::unique_ptr<Page> page = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return !Entry(*page, 7).isEmpty(); }));
  const QJsonObject entry = Entry(*page, 7);
  EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("Class 218"));
  EXPECT_EQ(Text(entry.value(QStringLiteral("labels"))), R"({"v":["Light","Bell","Horn"]})");
  // Functions count from 0: Light is 0, Bell is 1 and the starred Horn is 2. The star itself is
  // gone from the labels.
  EXPECT_EQ(Text(entry.value(QStringLiteral("momentary"))), R"({"v":[2]})");
}

TEST_F(PageRosterTest, APageNamesALocomotiveAndEveryPageSeesIt) {
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return !Entry(*b, 7).isEmpty(); }));

  a->Send(R"({"op":"name","number":1234,"name":"Class 66","labels":"Lights//*Horn"})");
  ASSERT_TRUE(test::PumpUntil([&] { return !Entry(*b, 1234).isEmpty(); }));
  // Read once b shows the entry, so the file must be written before the pages are told. The
  // comment line and entry 7 stay as they were, and the new line goes to the end.
  EXPECT_EQ(test::ReadFile("roster.txt"), "# the layout\r\n7;Class 218;Light/Bell/*Horn\r\n1234;Class 66;Lights//*Horn\r\n");
  EXPECT_EQ(Entry(*b, 1234).value(QStringLiteral("name")).toString(), QStringLiteral("Class 66"));
  // The empty label between the two slashes keeps its place, so Horn is still function 2.
  EXPECT_EQ(Text(Entry(*b, 1234).value(QStringLiteral("momentary"))), R"({"v":[2]})");
  EXPECT_EQ(b->Count("state"), 1u) << "the new entry came as a delta";

  // An empty name takes the locomotive's line out of the file and leaves the others alone.
  a->Send(R"({"op":"name","number":7,"name":""})");  // off the roster
  ASSERT_TRUE(test::PumpUntil([&] { return Entry(*b, 7).isEmpty(); }));
  EXPECT_EQ(test::ReadFile("roster.txt"), "# the layout\r\n1234;Class 66;Lights//*Horn\r\n");
  EXPECT_TRUE(a->Refusals().empty());
}

TEST_F(PageRosterTest, ARefusedNameIsAnsweredAndChangesNothing) {
  // clang-format off
  const struct { const char* what; const char* message; const char* refusal; } cases[] = {
    {"a ';' in the name",        R"({"op":"name","number":12,"name":"A;B"})",                   "Lok 12"},
    {"a name another one has",   R"({"op":"name","number":12,"name":"Class 218"})",             "Lok 12"},
    {"number 0",                 R"({"op":"name","number":0,"name":"Zero"})",                   "Lok 0"},
    {"number 10240",             R"({"op":"name","number":10240,"name":"Far"})",                "Lok 10240"},
    {"a name of 33 characters",  R"({"op":"name","number":12,"name":"123456789012345678901234567890123"})", "Lok 12"},
    {"30 labels",                R"({"op":"name","number":12,"name":"X","labels":"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/0/1/2/3"})", "Lok 12"},
  };
  // clang-format on
  const std::string before = test::ReadFile("roster.txt");
  // Each case opens a page of its own, so the first refusal belongs to its message. The label row
  // lists a to z and 0 to 3, 26 + 4 = 30 labels.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Page> page = OpenPage();
    page->Send(c.message);
    ASSERT_TRUE(test::PumpUntil([&] { return !page->Refusals().empty(); }));
    EXPECT_NE(page->Refusals().front().find(c.refusal), std::string::npos) << page->Refusals().front();
    // These messages are well formed and only their content is refused, so the socket stays open.
    EXPECT_FALSE(page->Closed());
    EXPECT_EQ(test::ReadFile("roster.txt"), before);
  }
}

}  // namespace
}  // namespace dcc::web
