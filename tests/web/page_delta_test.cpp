// SPDX-License-Identifier: GPL-3.0-or-later
// After the whole state a page gets only what changed: a command for one locomotive
// reaches the other pages as a delta with that locomotive alone, small however many
// locomotives there are (99 extended ones), and the state a page builds from the deltas
// is the whole state a page connecting now gets.
#include "tests/web/throttle_fixture.h"

namespace dcc::web {
namespace {

using test::Page;

std::vector<QJsonObject> Deltas(const Page& page, std::size_t from) {
  std::vector<QJsonObject> deltas;
  for (std::size_t i = from; i < page.Messages().size(); ++i)
    if (page.Messages()[i].value(QStringLiteral("type")) == QStringLiteral("delta")) deltas.push_back(page.Messages()[i]);
  return deltas;
}

qsizetype Size(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).size(); }

int AskedSpeed(const Page& page, int number) {
  return page.Loco(number).value(QStringLiteral("asked")).toObject().value(QStringLiteral("speed")).toInt(-1);
}

// An extended locomotive standing, F0..F28 off.
const std::string kStanding = [] {
  std::string text = "+0\r\n128\r\nlang\r\n";
  for (int f = 0; f <= 28; ++f) text += "0\r\n";
  return text;
}();

struct Layout {
  const char* what;
  bool extended;
  int first, count;  // the locomotives' numbers
};

class PageDeltaTest : public test::ThrottleOnLoopbackTest, public ::testing::WithParamInterface<Layout> {
 protected:
  PageDeltaTest() { extended_ = GetParam().extended; }
  void SetUp() override {
    ThrottleOnLoopbackTest::SetUp();
    for (int n = GetParam().first; n < GetParam().first + GetParam().count; ++n) {
      if (GetParam().extended)
        test::WriteFile("Dcc" + std::to_string(n) + ".txt", kStanding);
      else
        test::WriteLoco(n, "+00", "000000000");
    }
  }
};

TEST_P(PageDeltaTest, ACommandReachesTheOtherPagesAsADeltaOfThatLocomotiveAlone) {
  const int driven = GetParam().first;
  const int all = GetParam().count + 1;  // and locomotive 7
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return b->State().value(QStringLiteral("locos")).toArray().size() == all; }));
  const qsizetype whole = Size(b->State());
  const std::size_t before = b->Messages().size();

  a->Send(("{\"op\":\"loco\",\"number\":" + std::to_string(driven) + ",\"speed\":9}").c_str());
  ASSERT_TRUE(test::PumpUntil([&] { return AskedSpeed(*b, driven) == 9 && !b->Loco(driven).value(QStringLiteral("pending")).toBool(); }));
  EXPECT_EQ(b->Count("state"), 1u) << "one whole state, then deltas";
  const std::vector<QJsonObject> deltas = Deltas(*b, before);
  ASSERT_FALSE(deltas.empty());
  for (const QJsonObject& d : deltas) {
    for (const QJsonValue loco : d.value(QStringLiteral("locos")).toArray())
      EXPECT_EQ(loco.toObject().value(QStringLiteral("n")).toInt(), driven) << QJsonDocument(d).toJson().toStdString();
    EXPECT_FALSE(d.contains(QStringLiteral("gone")));
    EXPECT_LT(Size(d) * 10, whole) << "a delta of " << Size(d) << " bytes beside a whole state of " << whole;
  }

  // What b built from the deltas is what a page connecting now is sent whole.
  std::unique_ptr<Page> c = OpenPage();
  EXPECT_TRUE(test::PumpUntil([&] { return c->Count("state") == 1 && b->State() == c->State(); }))
      << QJsonDocument(b->State()).toJson().toStdString() << "\n" << QJsonDocument(c->State()).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, PageDeltaTest,
                         ::testing::Values(Layout{"thirty", false, 20, 30}, Layout{"extended", true, 100, 99}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dcc::web
