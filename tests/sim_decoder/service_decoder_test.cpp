// SPDX-License-Identifier: GPL-3.0-or-later
// The service-mode decoder model against hand-built timed lines: sequences a decoder must
// act on are answered and written, those it must not act on (too few resets, a short
// preamble, differing packets, too early after power-on, power off) are not.
#include "sim_decoder/service_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim_decoder/timed_line.h"

namespace dcc::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using test::TimedLine;

struct Edge {
  bool Level;
  nanoseconds At;
};

// What one run of the decoder leaves behind, copied out so that the tests can check it after the
// decoder itself is gone.
struct Played {
  std::vector<Edge> Edges;  // after the starting level
  DecoderStats Stats;
  // Optional because a CV may have no value; an empty one compares unequal to every expected
  // number, so a CV that vanished fails the check.
  std::optional<std::uint8_t> Cv1, Cv8, Cv29;
};

// Feeds the line's events to a fresh decoder in one go. Time comes only from the timestamps in the
// events, so a run does not wait for the line time it represents.
Played Play(const TimedLine& line, Behaviour behaviour = Behaviour::Normal, ServiceRules rules = {}) {
  Played run;
  // Begin() reports the detector's starting level through the same callback as later changes. The
  // flag keeps that first report out of Edges, so that two edges always mean one pulse.
  bool begun = false;
  ServiceDecoder decoder(behaviour, rules, [&](bool level, nanoseconds at) {
    if (begun) run.Edges.push_back({level, at});
  });
  decoder.Begin(nanoseconds{0});
  begun = true;
  for (const LineEvent& e : line.Events()) decoder.Take(e);
  run.Stats = decoder.Stats();
  run.Cv1 = decoder.Cv(1);
  run.Cv8 = decoder.Cv(8);
  run.Cv29 = decoder.Cv(29);
  return run;
}

// Power on and the packets the decoder needs to hear first.
void PowerUp(TimedLine& line, int idles = 20) {
  line.Open();
  line.Dtr(true);
  // The idles must follow DTR, since the decoder counts packets from power-on. With the default 20
  // and the usual three resets, a row starts after 23 packets, clear of the limit of 20 that two
  // cases below probe.
  line.Packet(test::kIdle, idles);
}

struct Case {
  const char* Name;
  std::function<nanoseconds(TimedLine&)> Build;  // the line; returns when the acted-on packet ends (or 0)
  int Acks;
  std::uint8_t Cv1;
  std::uint8_t Cv29;
  // The last refusal the decoder recorded. None does not imply a pulse: a row can be accepted and
  // still go unanswered.
  Refusal Why;
};

// Each case starts from a new decoder holding CV1 = 3, CV8 = 13 and CV29 = 0x06, so an expected
// value that differs from these shows a write that took effect.
TEST(ServiceDecoderTest, ActsOnWhatServiceModeAllowsAndOnNothingElse) {
  using namespace test;
  const Case cases[] = {
      {"byte verify, the value held",
       [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         const auto end = l.Packet(VerifyByte(1, 3), 5);
         l.Packet(kReset, 2);
         return end;
       },
       1, 3, 0x06, Refusal::None},
      {"byte verify, another value", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         // The row is complete and well formed, so nothing is refused; silence is simply the
         // answer "no" to a verify.
         l.Packet(VerifyByte(1, 4), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::None},
      {"byte write, with recovery packets", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         const auto end = l.Packet(WriteByte(1, 44), 5);
         // Sent by a separate call so that end stays at the fifth packet, where the pulse is due.
         // These six further copies must not bring a second pulse.
         l.Packet(WriteByte(1, 44), 6);
         l.Packet(kReset, 2);
         return end;
       },
       1, 44, 0x06, Refusal::None},
      {"bit verify, bit 2 of CV29 set", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         const auto end = l.Packet(VerifyBit(29, 2, true), 5);
         l.Packet(kReset, 2);
         return end;
       },
       1, 3, 0x06, Refusal::None},
      {"bit verify, bit 0 of CV29 is not set", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         // 0x06 has only bits 1 and 2 set, so asking whether bit 0 is 1 gets no pulse.
         l.Packet(VerifyBit(29, 0, true), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::None},
      {"bit write, bit 5 of CV29", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         // Only the addressed bit may change: 0x06 with bit 5 set is 0x26.
         const auto end = l.Packet(WriteBit(29, 5, true), 5);
         l.Packet(kReset, 6);
         return end;
       },
       1, 3, 0x26, Refusal::None},
      {"two writes in turn, each after resets", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 10), 5);
         l.Packet(kReset, 6);
         // Clears bit 1, taking 0x06 to 0x04. The end of this second row is the one returned,
         // because the timing check looks at the last pulse.
         const auto end = l.Packet(WriteBit(29, 1, false), 5);
         l.Packet(kReset, 6);
         return end;
       },
       2, 10, 0x04, Refusal::None},
      {"two resets only", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 2);
         // Eleven copies are more than twice the five a row needs, which leaves the missing third
         // reset as the only reason to refuse.
         l.Packet(WriteByte(1, 44), 11);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::TooFewResets},
      {"an idle packet between the resets and the row", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         // One packet of another kind is enough to spoil the resets before it; they have to lead
         // directly into the row.
         l.Packet(kIdle, 1);
         l.Packet(WriteByte(1, 44), 11);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::TooFewResets},
      {"preamble of 18", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 44), 11, 18);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::ShortPreamble},
      {"preamble of 20 is enough", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         const auto end = l.Packet(WriteByte(1, 45), 5, 20);
         l.Packet(kReset, 2);
         return end;
       },
       1, 45, 0x06, Refusal::None},
      {"four identical, then another", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 44), 4);
         // Eight writes in all, but the change of value splits them into four and four, and
         // neither group reaches five. Both values differ from 3, so a write by either group would
         // show in CV1.
         l.Packet(WriteByte(1, 45), 4);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::TooFewResets},  // the second row had no resets before it
      {"packets alternating", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         for (int k = 0; k < 6; ++k) {
           l.Packet(WriteByte(1, 44));
           l.Packet(WriteByte(1, 45));
         }
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::TooFewResets},
      {"four identical only", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 44), 4);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::RowBroken},
      {"19 packets after power-on", [](TimedLine& l) {
         // 16 idles and 3 resets make 19. The five packets of the row do not make up the
         // shortfall, although they bring the total to 24.
         PowerUp(l, 16);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 44), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::TooEarly},
      {"20 packets after power-on are enough", [](TimedLine& l) {
         PowerUp(l, 17);
         l.Packet(kReset, 3);
         const auto end = l.Packet(WriteByte(1, 46), 5);
         l.Packet(kReset, 2);
         return end;
       },
       1, 46, 0x06, Refusal::None},
      {"power off: DTR never raised", [](TimedLine& l) {
         l.Open();
         l.Packet(kIdle, 20);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 44), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::PowerOff},
      {"power cut and back between resets and row", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         l.Dtr(false);
         l.Dtr(true);
         // The power cut starts the packet count afresh, so the 23 packets heard before it no
         // longer help.
         l.Packet(WriteByte(1, 44), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::TooEarly},
      {"port closed and opened again", [](TimedLine& l) {
         PowerUp(l);
         l.Close();
         // Opening the port does not bring the power back; DTR has to be raised again. The idles
         // and resets that follow would otherwise be sufficient.
         l.Open();
         l.Packet(kIdle, 20);
         l.Packet(kReset, 3);
         l.Packet(WriteByte(1, 44), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::PowerOff},
      {"CV 8 is read-only", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         // Writes 8 over the 13 held, so a write that got through would fail the CV8 check below.
         l.Packet(WriteByte(8, 8), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::None},
      {"a CV it does not have", [](TimedLine& l) {
         PowerUp(l);
         l.Packet(kReset, 3);
         l.Packet(VerifyByte(300, 0), 5);
         l.Packet(kReset, 2);
         return nanoseconds{0};
       },
       0, 3, 0x06, Refusal::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TimedLine line;
    nanoseconds actedEnd{};
    ASSERT_NO_THROW(actedEnd = c.Build(line));
    const Played run = Play(line);
    // Two edges for each pulse. This has to stop the case on a mismatch, as the code below pairs
    // the edges up and calls back().
    ASSERT_EQ(run.Edges.size(), static_cast<std::size_t>(2 * c.Acks));
    EXPECT_EQ(run.Stats.Acknowledged, static_cast<std::uint64_t>(c.Acks));
    EXPECT_EQ(run.Cv1, c.Cv1);
    EXPECT_EQ(run.Cv29, c.Cv29);
    EXPECT_EQ(run.Cv8, 13);
    EXPECT_EQ(run.Stats.LastRefusal, c.Why);
    for (std::size_t k = 0; k + 1 < run.Edges.size(); k += 2) {
      EXPECT_TRUE(run.Edges[k].Level);
      EXPECT_FALSE(run.Edges[k + 1].Level);
      EXPECT_EQ(run.Edges[k + 1].At - run.Edges[k].At, milliseconds(6));
    }
    // The last edge is the fall of the last pulse, so taking off its 6 ms width gives the rise.
    // Without a pulse there is no such edge, and Build returned a placeholder 0.
    if (c.Acks > 0) {
      // Right after the end bit of the packet acted on (to the nanosecond of rounding).
      EXPECT_NEAR(static_cast<double>((run.Edges.back().At - milliseconds(6)).count()),
                  static_cast<double>(actedEnd.count()), 10.0);
    }
  }
}

// Plays one valid write of 9 to CV1 to each behaviour, to tell apart what the decoder stores and
// what its detector shows.
TEST(ServiceDecoderTest, MisbehavesAsTold) {
  using namespace test;
  TimedLine line;
  PowerUp(line);
  line.Packet(kReset, 3);
  const nanoseconds end = line.Packet(WriteByte(1, 9), 5);
  line.Packet(kReset, 6);

  struct Misbehaviour {
    Behaviour Behave;
    bool StartLevel;               // the detector's level before anything happens
    std::vector<Edge> Edges;       // after it
    std::optional<std::uint8_t> Cv1;
  };
  // Only the absent decoder keeps CV1 at 3; the silent and stuck ones store the 9 without showing
  // it. Slow shifts the whole pulse by 10 ms and keeps it 6 ms wide, while Motor starts on time
  // but lasts 100 ms.
  const Misbehaviour cases[] = {
      {Behaviour::Normal, false, {{true, end}, {false, end + milliseconds(6)}}, 9},
      {Behaviour::Absent, false, {}, 3},
      {Behaviour::NeverAcknowledges, false, {}, 9},
      {Behaviour::StuckDetector, true, {}, 9},
      {Behaviour::Slow, false, {{true, end + milliseconds(10)}, {false, end + milliseconds(16)}}, 9},
      {Behaviour::Motor, false, {{true, end}, {false, end + milliseconds(100)}}, 9},
  };
  for (const Misbehaviour& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Behave));
    std::vector<Edge> edges;
    ServiceDecoder decoder(c.Behave, ServiceRules{}, [&](bool level, nanoseconds at) { edges.push_back({level, at}); });
    decoder.Begin(nanoseconds{0});
    // An absent decoder does not even report a starting level; the others report exactly one,
    // which is checked and then dropped so that the table lists only later changes.
    if (c.Behave == Behaviour::Absent) {
      EXPECT_TRUE(edges.empty());
    } else {
      ASSERT_EQ(edges.size(), 1u);
      EXPECT_EQ(edges[0].Level, c.StartLevel);
      edges.clear();
    }
    for (const LineEvent& e : line.Events()) decoder.Take(e);
    ASSERT_EQ(edges.size(), c.Edges.size());
    for (std::size_t k = 0; k < edges.size(); ++k) {
      EXPECT_EQ(edges[k].Level, c.Edges[k].Level);
      EXPECT_NEAR(static_cast<double>(edges[k].At.count()), static_cast<double>(c.Edges[k].At.count()), 10.0);
    }
    EXPECT_EQ(decoder.Cv(1), c.Cv1);
  }
}

TEST(ServiceDecoderTest, ActiveLowDetectorPulsesLow) {
  using namespace test;
  TimedLine line;
  PowerUp(line);
  line.Packet(kReset, 3);
  // Asks for the value CV8 really holds, so that a pulse is certain to come.
  line.Packet(VerifyByte(8, 13), 5);
  line.Packet(kReset, 2);
  std::vector<Edge> edges;
  ServiceRules rules;
  rules.ActiveLow = true;
  ServiceDecoder decoder(Behaviour::Normal, rules, [&](bool level, nanoseconds at) { edges.push_back({level, at}); });
  decoder.Begin(nanoseconds{0});
  for (const LineEvent& e : line.Events()) decoder.Take(e);
  // The starting level is kept here, unlike in Play(), because it shows the idle polarity: one
  // report from Begin() and two for the pulse.
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_TRUE(edges[0].Level);   // idle high
  EXPECT_FALSE(edges[1].Level);  // the pulse
  EXPECT_TRUE(edges[2].Level);
}

}  // namespace
}  // namespace dcc::sim
