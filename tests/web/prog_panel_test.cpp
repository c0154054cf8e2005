// SPDX-License-Identifier: GPL-3.0-or-later
// The programming page's messages over the throttle's WebSocket: through the programming
// thread on a fake track (its decoder reads the line back), answered to the page that
// asked with the id it gave; without a programming track the failure at once; a
// "prog-..." message of another shape closes the page as any malformed message does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "programming/programming_thread.h"
#include "tests/programming/fake_track.h"
#include "tests/web/throttle_fixture.h"

namespace dcc::web::test {
namespace {

class ProgPanelTest : public ThrottleOnLoopbackTest {
 protected:
  void Use(bool track, programming::test::DecoderScript script = {}) {
    if (track) {
      track_.emplace(script);
      thread_.emplace(*track_);
      programming_ = &*thread_;
    }
    ThrottleOnLoopbackTest::SetUp();
  }
  void SetUp() override {}  // Use() sets the throttle up with or without a track
  void TearDown() override {
    ThrottleOnLoopbackTest::TearDown();
    thread_.reset();
  }

  std::optional<programming::test::FakeTrack> track_;
  std::optional<programming::ProgrammingThread> thread_;  // outlives the throttle
};

struct Case {
  const char* sent;
  QJsonObject answer;
};

QJsonObject Ok(const char* op, int id, int value, std::optional<int> cv, std::optional<bool> isLong = std::nullopt) {
  QJsonObject o{{"type", "prog"}, {"op", op}, {"id", id}, {"ok", true}, {"value", value}};
  if (cv) o.insert("cv", *cv);
  if (isLong) o.insert("long", *isLong);
  return o;
}

QJsonObject Failed(const char* op, int id, const char* message) {
  return QJsonObject{{"type", "prog"}, {"op", op}, {"id", id}, {"ok", false}, {"message", message}};
}

void ExchangeAll(Page& page, const Case* cases, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    SCOPED_TRACE(cases[k].sent);
    const std::size_t before = page.Count("prog");
    page.Send(cases[k].sent);
    ASSERT_TRUE(PumpUntil([&] { return page.Count("prog") > before; }));
    EXPECT_EQ(page.Last("prog"), cases[k].answer);
  }
}

// The fake decoder's CVs: CV1 3, CV7 42, CV8 13, CV17 0xC0, CV18 3, CV29 6.
TEST_F(ProgPanelTest, ReadsAndWritesThroughTheProgrammingTrack) {
  Use(true);
  const auto page = OpenPage();
  ASSERT_TRUE(page->Open());
  const Case cases[] = {
      {R"({"op":"prog-read","cv":8,"id":1})", Ok("prog-read", 1, 13, 8)},
      {R"({"op":"prog-write","cv":3,"value":77,"id":2})", Ok("prog-write", 2, 77, 3)},
      {R"({"op":"prog-read","cv":3,"id":3})", Ok("prog-read", 3, 77, 3)},
      {R"({"op":"prog-address","id":4})", Ok("prog-address", 4, 3, std::nullopt, false)},
      {R"({"op":"prog-address","address":1000,"id":5})", Ok("prog-address", 5, 1000, std::nullopt, true)},
      {R"({"op":"prog-address"})", Ok("prog-address", 0, 1000, std::nullopt, true)},
      {R"({"op":"prog-read","cv":2000,"id":7})", Failed("prog-read", 7, "CV 2000 is outside 1..1024")},
  };
  ExchangeAll(*page, cases, std::size(cases));
  EXPECT_EQ(track_->cvs()[3], 77);
  EXPECT_FALSE(page->Closed());
}

TEST_F(ProgPanelTest, WithoutATrackTheFailureAtOnce) {
  Use(false);
  const auto page = OpenPage();
  ASSERT_TRUE(page->Open());
  const Case cases[] = {
      {R"({"op":"prog-read","cv":8,"id":1})",
       Failed("prog-read", 1, "no programming track: the station was started without --prog-port")},
      {R"({"op":"prog-address","id":2})",
       Failed("prog-address", 2, "no programming track: the station was started without --prog-port")},
  };
  ExchangeAll(*page, cases, std::size(cases));
}

TEST_F(ProgPanelTest, AnAbsentDecoderIsSaid) {
  programming::test::DecoderScript absent;
  absent.present = false;
  Use(true, absent);
  const auto page = OpenPage();
  ASSERT_TRUE(page->Open());
  const Case cases[] = {{R"({"op":"prog-read","cv":8,"id":9})", Failed("prog-read", 9, "no decoder answers")}};
  ExchangeAll(*page, cases, std::size(cases));
}

TEST_F(ProgPanelTest, AProgMessageOfAnotherShapeClosesThePage) {
  Use(true);
  for (const char* sent : {R"({"op":"prog-read","cv":"8"})", R"({"op":"prog-read"})",
                           R"({"op":"prog-write","cv":3})", R"({"op":"prog-erase","cv":3})",
                           R"({"op":"prog-read","cv":8,"extra":1})", R"({"op":"prog-read","cv":8.5})",
                           R"({"op":"prog-address","address":"long"})"}) {
    SCOPED_TRACE(sent);
    const auto page = OpenPage();
    ASSERT_TRUE(page->Open());
    page->Send(sent);
    EXPECT_TRUE(PumpUntil([&] { return page->Closed(); }));
    EXPECT_EQ(page->Count("prog"), 0u);
  }
  EXPECT_EQ(track_->powerOns(), 0) << "a malformed request reached the track";
}

}  // namespace
}  // namespace dcc::web::test
