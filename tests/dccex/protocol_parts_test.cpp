// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol server's plain parts: the frame reader's bound and piece-wise reading,
// the allow-list, the command rate and the refusal log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QHostAddress>

#include "dccex/allow_list.h"
#include "dccex/command_rate.h"
#include "dccex/frame_reader.h"
#include "dccex/refusal_log.h"

namespace dcc::dccex {
namespace {

using namespace std::chrono_literals;

std::vector<Frame> ReadWhole(std::string_view bytes) {
  FrameReader reader;
  std::vector<Frame> frames;
  reader.Feed(bytes, frames);
  return frames;
}

// One reader takes all the bytes, so a frame begun in one call must be finished in a later one.
// Each view points at the loop's own `c`, which is gone after the pass: the reader has to copy
// what it keeps between calls.
std::vector<Frame> ReadByteByByte(std::string_view bytes) {
  FrameReader reader;
  std::vector<Frame> frames;
  for (const char c : bytes) reader.Feed(std::string_view(&c, 1), frames);
  return frames;
}

TEST(FrameReaderTest, PiecesGiveTheSameFramesAsTheWhole) {
  // Text outside a frame, the line break and the two stray ">" give no frame. The 300 letters run
  // past the bound and come back as one frame with empty text and the flag set, after which "<#>"
  // is read normally. The unclosed tail gives nothing.
  const std::string stream = "junk<s>\r\n<t 1 3 64 1><F 3 0 1>>><<" + std::string(300, 'a') +
                             "> <#><unfinished";
  const std::vector<Frame> whole = ReadWhole(stream);
  EXPECT_EQ(whole, (std::vector<Frame>{{"s", false},
                                       {"t 1 3 64 1", false},
                                       {"F 3 0 1", false},
                                       {"", true},
                                       {"#", false}}));
  EXPECT_EQ(ReadByteByByte(stream), whole);
}

TEST(FrameReaderTest, BoundIsTheWholeCommand) {
  const std::string longest = "<" + std::string(kMaxFrameText, 'x') + ">";
  // Pins the bound with both brackets counted: 254 characters of text plus "<" and ">" make 256
  // bytes.
  ASSERT_EQ(longest.size(), 256u);
  EXPECT_EQ(ReadWhole(longest), (std::vector<Frame>{{std::string(kMaxFrameText, 'x'), false}}));
  const std::string one_more = "<" + std::string(kMaxFrameText + 1, 'x') + ">";
  EXPECT_EQ(ReadWhole(one_more), (std::vector<Frame>{{"", true}}));
  // An endless frame is reported once and holds nothing.
  EXPECT_EQ(ReadWhole("<" + std::string(100'000, 'x')), (std::vector<Frame>{{"", true}}));
}

// An overlong frame has empty text too, so only the flag tells the two apart.
TEST(FrameReaderTest, EmptyFrame) {
  EXPECT_EQ(ReadWhole("<>"), (std::vector<Frame>{{"", false}}));
}

struct AllowCase {
  std::string list;
  std::string peer;
  bool allowed;
};

TEST(AllowListTest, Matches) {
  const std::vector<AllowCase> cases = {
      {"127.0.0.1/32", "127.0.0.1", true},
      {"127.0.0.1/32", "127.0.0.2", false},
      {"127.0.0.1", "127.0.0.1", true},  // a bare address is the host alone
      {"127.0.0.1", "127.0.0.2", false},
      {"192.168.1.0/24", "192.168.1.200", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.0/24", "::ffff:192.168.1.20", true},  // IPv4-mapped: matched as IPv4
      {"192.168.1.0/24", "::ffff:192.168.2.20", false},
      {"10.0.0.0/8,192.168.1.0/24", "192.168.1.5", true},
      {"10.0.0.0/8,192.168.1.0/24", "10.200.0.1", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"::1/128", "::1", true},
      {"::1/128", "127.0.0.1", false},
      {"::ffff:10.0.0.0/104", "10.1.2.3", true},  // a mapped net counts as its IPv4 net
  };
  for (const AllowCase& c : cases) {
    const AllowList::Parse parse = AllowList::FromText(c.list);
    // Must be an ASSERT: the next line dereferences Result.
    ASSERT_TRUE(parse.Result) << c.list << ": " << parse.Error;
    EXPECT_EQ(parse.Result->Allows(QHostAddress(QString::fromStdString(c.peer))), c.allowed)
        << c.list << " " << c.peer;
  }
}

TEST(AllowListTest, RefusesWhatIsNotANet) {
  for (const std::string text : {"", ",", "127.0.0.1/32,", "127.0.0.1/33", "192.168.1/24",
                                 "localhost", "10.0.0.0/x", "fd00::/129", "1.2.3.4 /8", "[::1]/128"}) {
    const AllowList::Parse parse = AllowList::FromText(text);
    EXPECT_FALSE(parse.Result) << "'" << text << "'";
    EXPECT_FALSE(parse.Error.empty());
  }
}

TEST(CommandRateTest, TwoHundredInAnySecond) {
  CommandRate rate;
  const CommandRate::Clock::time_point start{};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(rate.Take(start + i * 1ms));
  // The 200 commands came at 0 to 199 ms, so at 999 ms all of them still count.
  EXPECT_FALSE(rate.Take(start + 999ms));  // the 201st within one second of the first
  // A steady 200 a second goes on for ever.
  CommandRate steady;
  // Command 200 comes at 200 * 5 = 1000 ms, exactly one second after command 0, which must no
  // longer count by then.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(steady.Take(start + i * 5ms)) << i;
}

TEST(RefusalLogTest, AtMostOnceASecond) {
  RefusalLog log;
  const RefusalLog::Clock::time_point start{};
  // The first refusal passes even at the clock's epoch, so a zero time cannot stand for "logged
  // just now".
  EXPECT_EQ(log.Take("refused a", start), "refused a");
  EXPECT_EQ(log.Take("refused b", start + 300ms), std::nullopt);
  EXPECT_EQ(log.Take("refused c", start + 999ms), std::nullopt);
  // Exactly one second after "a" the log speaks again and counts the withheld "b" and "c". That
  // count then starts afresh, so "e" carries no suffix.
  EXPECT_EQ(log.Take("refused d", start + 1000ms), "refused d (and 2 more refused before it)");
  EXPECT_EQ(log.Take("refused e", start + 2500ms), "refused e");
}

}  // namespace
}  // namespace dcc::dccex
