// SPDX-License-Identifier: GPL-3.0-or-later
// --extended end to end: the real station and its window on the simulated line, the packets read back
// by the line monitor with their times and meanings. Waits on what the line carries,
// never on a fixed time.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extended_station/extended_station.h"
#include "monitor/packet_meaning.h"
#include "window/main_window.h"
#include "tests/support/packet_hex.h"
#include "window_test_support.h"

namespace dcc {
namespace {

using test::PacketHex;

// DccN.txt: direction and speed code, steps, form, then F0.. as "0"/"1" from `functions`.
void WriteExtended(int n, const std::string& speed, int steps, const std::string& form, const std::string& functions = "") {
  std::string text = speed + "\r\n" + std::to_string(steps) + "\r\n" + form + "\r\n";
  for (char f : functions) text.append(1, f).append("\r\n");
  test::WriteFile("Dcc" + std::to_string(n) + ".txt", text);
}

// "0"/"1" for F0 to F28 with the functions `on` on.
std::string Functions(std::initializer_list<int> on) {
  std::string text(29, '0');
  for (int f : on) text[static_cast<std::size_t>(f)] = '1';
  return text;
}

class ExtendedWindowTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    std::fclose(log_);
    WorkDirTest::TearDown();
  }

  void Start(bool quick, int specifiedLocos) {
    for (int n = 1; n <= specifiedLocos; ++n) test::WriteLoco(n, "+05", "100000000");
    test::WriteFile("aktuell.txt", test::kMarker);
    from_ = watch_.Events().size();
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = "sim",
                           .Backends = {.Sim = &line_},
                           .Signal = {.QuickCycle = quick},
                           .Extended = {.On = true}},
        WindowSettings{.ErrorLog = log_});
    form_ = &windowed_->form;
    StationController& station = windowed_->station;
    test::OnLineThread(station, [&] {
      for (int n = 1; n <= specifiedLocos; ++n) {
        station.Core.EverListed[static_cast<std::size_t>(n)] = 1;
        station.Core.StoredStatus[static_cast<std::size_t>(n)] = station.Core.ReadLocoFiles(n);
      }
    });
    ASSERT_TRUE(windowed_->Start());
  }

  // Runs until the line has carried `count` packets with these bytes (without error byte).
  std::vector<Packet> WaitFor(const std::string& hex, std::size_t count) {
    std::vector<Packet> found;
    EXPECT_TRUE(test::PumpUntil([&] {
      found.clear();
      for (const Packet& p : Decoded().packets)
        if (PacketHex(p.bytes) == hex) found.push_back(p);
      return found.size() >= count;
    })) << hex;
    return found;
  }

  // The line since the last Start.
  DecodedLine Decoded() const {
    const std::vector<LineEvent> events = watch_.Events();
    return test::DecodeEvents({events.begin() + static_cast<long>(from_), events.end()});
  }

  QStringList Boxes() const { return form_->Errors().OpenTexts(); }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::WindowedStation> windowed_;
  TForm1* form_ = nullptr;
  std::size_t from_ = 0;  // events before the last Start
};

// One row per instruction kind, long and short, as the standard gives the bytes: put on
// the simulated line through the station's stream and read back by the monitor.
TEST_F(ExtendedWindowTest, EveryKindOfPacketGoesThroughTheStreamAsTheStandardGivesIt) {
  WriteExtended(3, "+2", 28, "kurz", Functions({0, 1, 4, 5, 8, 9, 11, 13, 15, 17, 19, 21}));
  WriteExtended(1234, "+64", 128, "lang", Functions({2, 5, 6, 7, 8, 12, 20, 28}));
  WriteExtended(5, "-5", 14, "kurz", "1");
  WriteExtended(2000, "+5", 14, "lang", "1");
  WriteExtended(10239, "-14", 28, "lang");
  WriteExtended(127, "+0", 128, "kurz");
  struct Row {
    const char* hex;
    const char* meaning;
  };
  // clang-format off
  const Row rows[] = {
    {"05 55",          "loco 5 speed: reverse, step 4, light on"},
    {"C7 D0 75",       "loco 2000 (long) speed: forward, step 8 (28 steps) or step 4, light on (14 steps)"},
    {"03 62",          "loco 3 speed: forward, step 1, light off"},
    {"E7 FF 48",       "loco 10239 (long) speed: reverse, step 13 (28 steps) or step 7, light off (14 steps)"},
    {"7F 3F 80",       "loco 127 speed 128: forward, stop"},
    {"C4 D2 3F C0",    "loco 1234 (long) speed 128: forward, step 63"},
    {"03 99",          "loco 3 group one: FL on, F1 on, F2 off, F3 off, F4 on"},
    {"C4 D2 82",       "loco 1234 (long) group one: FL off, F1 off, F2 on, F3 off, F4 off"},
    {"03 B9",          "loco 3 group two: F5 on, F6 off, F7 off, F8 on"},
    {"C4 D2 BF",       "loco 1234 (long) group two: F5 on, F6 on, F7 on, F8 on"},
    {"03 A5",          "loco 3 group two: F9 on, F10 off, F11 on, F12 off"},
    {"C4 D2 A8",       "loco 1234 (long) group two: F9 off, F10 off, F11 off, F12 on"},
    {"03 DE 55",       "loco 3 F13-F20: F13 on, F14 off, F15 on, F16 off, F17 on, F18 off, F19 on, F20 off"},
    {"C4 D2 DE 80",    "loco 1234 (long) F13-F20: F13 off, F14 off, F15 off, F16 off, F17 off, F18 off, F19 off, F20 on"},
    {"03 DF 01",       "loco 3 F21-F28: F21 on, F22 off, F23 off, F24 off, F25 off, F26 off, F27 off, F28 off"},
    {"C4 D2 DF 80",    "loco 1234 (long) F21-F28: F21 off, F22 off, F23 off, F24 off, F25 off, F26 off, F27 off, F28 on"},
    {"03 EC 02 0A",    "loco 3 write CV 3 = 10"},
    {"C4 D2 EC 1C 26", "loco 1234 (long) write CV 29 = 38"},
    {"81 F9",          "accessory 1 (decoder 1, pair 0): output 1 on"},
    {"81 F1",          "accessory 1 (decoder 1, pair 0): output 1 off"},
    {"81 73 05",       "signal 2 (address 5): aspect 5"},
  };
  // clang-format on
  Start(false, 1);
  test::RenameIntoPlace("aktuell.txt",
                        "Dcc 3\r\nDcc 1234\r\nDcc 5\r\nDcc 2000\r\nDcc 10239\r\nDcc 127\r\n"
                        "CV 3 3 10\r\nCV 1234 29 38\r\nWeiche 1 1\r\nSignal 2 5\r\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hex);
    const std::vector<Packet> found = WaitFor(row.hex, 1);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found[0].valid);
    EXPECT_EQ(MeaningText(DescribePacket(found[0].bytes)), row.meaning);
  }
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

// Both cycles, with twelve specified locomotives beside (a stream of some 270 ms): the
// copies of a configuration write follow one another with no packet between them, and
// a turnout's "off" burst follows its "on" burst after the pulse: at least 100 ms of
// line time, and no more bytes than the pulse and one packet line.
TEST_F(ExtendedWindowTest, CvCopiesStayTogetherAndThePulseHoldsInBothCycles) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick cycle" : "standard cycle");
    WriteExtended(1234, "+64", 128, "lang");
    WriteExtended(30, "+10", 28, "kurz");
    Start(quick, 12);
    test::RenameIntoPlace("aktuell.txt", "Dcc 1234\r\nDcc 30\r\n");
    WaitFor("C4 D2 3F C0", 2);  // refreshed
    test::RenameIntoPlace("aktuell.txt", "CV 1234 29 38\r\nWeiche 1 1\r\nCV 30 3 10\r\nLok01\r\n");
    WaitFor("81 F1", kAccessoryCopies);

    const std::vector<Packet> packets = Decoded().packets;
    const auto index = [&](const std::string& hex) {
      std::vector<std::size_t> at;
      for (std::size_t i = 0; i < packets.size(); ++i)
        if (PacketHex(packets[i].bytes) == hex) at.push_back(i);
      return at;
    };
    for (const char* cv : {"C4 D2 EC 1C 26", "1E EC 02 0A"}) {
      const std::vector<std::size_t> copies = index(cv);
      ASSERT_EQ(copies.size(), static_cast<std::size_t>(kCvWriteCopies)) << cv;
      for (std::size_t c = 1; c < copies.size(); ++c) EXPECT_EQ(copies[c], copies[c - 1] + 1) << cv << ": nothing in between";
    }
    const std::vector<std::size_t> on = index("81 F9");
    const std::vector<std::size_t> off = index("81 F1");
    ASSERT_EQ(on.size(), static_cast<std::size_t>(kAccessoryCopies));
    ASSERT_EQ(off.size(), static_cast<std::size_t>(kAccessoryCopies));
    EXPECT_EQ(on.back() - on.front(), on.size() - 1);
    EXPECT_EQ(off.back() - off.front(), off.size() - 1);
    const Packet& lastOn = packets[on.back()];
    const Packet& firstOff = packets[off.front()];
    EXPECT_GE(firstOff.span.startUs - lastOn.span.endUs, 100'000.0) << "the pulse, in line time";
    const std::uint64_t pulseBytes = 192;  // 100 ms at 19200 baud
    const std::uint64_t longestLine = 24;  // a packet line of six bytes with its preamble
    EXPECT_LE(firstOff.span.firstByte - lastOn.span.lastByte, pulseBytes + longestLine)
        << "at the first packet boundary past the pulse";
    for (const Packet& p : packets) EXPECT_TRUE(p.valid);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
    windowed_.reset();
  }
}

}  // namespace
}  // namespace dcc
