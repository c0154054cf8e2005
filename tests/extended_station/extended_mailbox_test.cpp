// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox rules of --extended: the station core polls with an ExtendedStation
// attached, the standard cycle hands the port its streams, and the packets are read back
// from those bytes by the line monitor. Counted in polls, never in time.
#include "extended_station/extended_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cycle/refresh_cycle.h"
#include "extended/extended_limits.h"
#include "encoder/fixed_lines.h"
#include "monitor/decoded_line.h"
#include "tests/station/station_test_support.h"
#include "tests/support/packet_hex.h"

namespace dcc {
namespace {

using test::PacketHex;

void WriteSpecified(int n, const std::string& speed) {
  test::WriteFile("Lok" + std::to_string(n) + "S.txt", speed + "\r\n");
  test::WriteFile("Lok" + std::to_string(n) + "F.txt", "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}
// DccN.txt: speed, steps, form; functions off.
void WriteExtended(int n, const std::string& speed, int steps, const std::string& form) {
  test::WriteFile("Dcc" + std::to_string(n) + ".txt", speed + "\r\n" + std::to_string(steps) + "\r\n" + form + "\r\n");
}

// One station: core, extended side and standard cycle, started on a marker mailbox.
class Station {
 public:
  explicit Station(bool quick = false)
      : extended_(boxes_, core_.EverListed, ExtendedStation::Settings{},
                  [this](const std::string& m) { reports.push_back(m); }),
        cycle_(core_, RefreshCycle::Options{.quick = quick, .extended = &extended_}) {
    core_.SetMailboxOrders(&extended_);
    stopper_.on_stop = [this] { stopped = true; };
  }

  void Start() {
    stopped = false;
    core_.PresetForStart();
    Run([&] { cycle_.Start(Write()); });
  }
  // Transmit events: each hands the port a stream, then polls.
  void Events(int count) {
    for (int i = 0; i < count && !stopped; ++i) Run([&] { cycle_.TransmitEvent(Write(), [&] { return stopped; }); });
  }
  // Every packet handed to the port so far, in line order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> packets;
    for (const ByteString& bytes : writes) {
      const DecodedLine line = DecodeLine(bytes);
      EXPECT_TRUE(line.faults.empty());
      for (const Packet& p : line.packets) {
        EXPECT_TRUE(p.valid);
        packets.push_back(PacketHex(p.bytes));
      }
    }
    return packets;
  }
  long Count(const std::string& hex) const {
    const std::vector<std::string> sent = Sent();
    return std::count(sent.begin(), sent.end(), hex);
  }
  // Packets to any address but loco 1 and idle.
  std::vector<std::string> Others() const {
    std::vector<std::string> others;
    for (const std::string& p : Sent())
      if (p.rfind("01 ", 0) != 0 && p != "FF 00") others.push_back(p);
    return others;
  }

  std::vector<ByteString> writes;
  std::vector<std::string> reports;   // the extended side's
  std::vector<std::string> failures;  // the polls'
  bool stopped = false;
  const ExtendedFleet& Fleet() const { return extended_.Fleet(); }
  const Piece& LastPiece() const { return cycle_.LastPiece(); }

 private:
  RefreshCycle::Write Write() {
    return [this](const ByteString& bytes) { writes.push_back(bytes); };
  }
  template <typename F>
  void Run(F&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  }

  test::FakeTextBoxes boxes_;
  test::RecordingStopper stopper_;
  StationCore core_{boxes_, stopper_};
  ExtendedStation extended_;
  RefreshCycle cycle_;
};

class ExtendedMailboxTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    WriteSpecified(1, "+05");
    test::WriteFile("aktuell.txt", "Lok 3\r\n");
    WriteExtended(1234, "+64", 128, "lang");
  }
  static void Mailbox(const std::string& text) { test::RenameIntoPlace("aktuell.txt", text); }
  static bool Marked() { return test::ReadFile("aktuell.txt") == "Lok 3\r\n"; }
};

TEST_F(ExtendedMailboxTest, AMalformedLineIsReportedAndSkippedAndTheRestTaken) {
  Station s;
  s.Start();
  Mailbox("Lok01\r\nDcc 12x\r\nDcc 1234\r\nWeiche 1 1\r\n");
  s.Events(3);
  EXPECT_EQ(s.reports, (std::vector<std::string>{"Zeile \"Dcc 12x\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"}));
  EXPECT_TRUE(s.failures.empty());
  EXPECT_TRUE(Marked());
  EXPECT_GE(s.Count("C4 D2 3F C0"), 1) << "Dcc 1234 at 128 steps, step 63";
  EXPECT_EQ(s.Count("81 F9"), 3) << "the turnout's burst";
  EXPECT_GE(s.Count("01 75"), 1) << "locomotive 1 as before";
}

// Taken once, after the marker; a later failing mailbox does not bring them back.
TEST_F(ExtendedMailboxTest, OneShotsRunOnceAlsoWhenALaterPollFails) {
  Station s;
  s.Start();
  Mailbox("Weiche 1 1\r\nCV 1 3 10\r\nSignal 5 7\r\nLok01\r\n");
  s.Events(3);
  Mailbox("Lok7x\r\nLok01\r\nWeiche 1 1\r\n");
  s.Events(6);
  EXPECT_EQ(s.failures.size(), 6u) << "'7x' at every poll";
  EXPECT_EQ(s.Count("81 F9"), 3);
  EXPECT_EQ(s.Count("81 F1"), 3) << "the pulse's end";
  EXPECT_EQ(s.Count("01 EC 02 0A"), kCvWriteCopies) << "short 1: an \"L\" line named it";
  EXPECT_EQ(s.Count("82 71 07"), 3) << "signal 5: address 8";
  EXPECT_TRUE(s.reports.empty());
}

// A poll that fails leaves the mailbox standing: its one-shots wait for the poll that takes it.
TEST_F(ExtendedMailboxTest, OneShotsOfAMailboxLeftStandingRunWithThePollThatTakesIt) {
  Station s;
  s.Start();
  Mailbox("Lok40\r\nWeiche 2 0\r\n");
  s.Events(3);
  EXPECT_EQ(s.failures.size(), 3u);
  EXPECT_EQ(s.Count("81 FA"), 0);
  WriteSpecified(40, "+03");
  s.Events(4);
  EXPECT_EQ(s.Count("81 FA"), 3);
  EXPECT_EQ(s.Count("81 F2"), 3);
}

TEST_F(ExtendedMailboxTest, NotausDropsTheOneShotsOfItsMailboxWithAMessage) {
  Station s;
  s.Start();
  Mailbox("Weiche 1 1\r\nLok01\r\nNotaus\r\nCV 1 3 10\r\n");
  s.Events(2);
  ASSERT_TRUE(s.stopped);
  EXPECT_TRUE(Marked());
  s.Start();  // "Notaus-Reset"
  s.Events(3);
  EXPECT_EQ(s.reports, (std::vector<std::string>{"Zeile \"Weiche 1 1\" verworfen: Notaus im selben Postfach",
                                                 "Zeile \"CV 1 3 10\" verworfen: Notaus im selben Postfach"}));
  EXPECT_EQ(s.Others(), std::vector<std::string>{});
}

// A mailbox of one line is never examined: a lone one-shot (or Dcc) line does nothing.
TEST_F(ExtendedMailboxTest, ASingleLineMailboxIsNeverExamined) {
  for (const char* line : {"Weiche 1 1\r\n", "Signal 5 7", "CV 1 3 10\r\n", "Dcc 1234\r\n"}) {
    SCOPED_TRACE(line);
    Station s;
    s.Start();
    Mailbox(line);
    s.Events(3);
    EXPECT_TRUE(Marked());
    EXPECT_EQ(s.Others(), std::vector<std::string>{});
    EXPECT_TRUE(s.reports.empty());
  }
}

// A specified locomotive and an extended one on the same short address: the specified
// one wins, whichever came first; long 3 is another decoder and stays.
TEST_F(ExtendedMailboxTest, TheSpecifiedLocomotiveWinsTheShortAddressInBothOrders) {
  WriteSpecified(3, "+07");
  WriteExtended(3, "+10", 128, "kurz");
  const std::string conflict = "Dcc 3 wird nicht gesendet: die kurze Adresse 3 gehört Lok 3 (Lok3S.txt, Lok3F.txt)";
  struct Order {
    const char* name;
    std::vector<std::string> mailboxes;
  };
  const Order orders[] = {
      {"extended first", {"Dcc 3\r\nDcc 1234\r\n", "Lok03\r\nLok01\r\n"}},
      {"specified first", {"Lok03\r\nLok01\r\n", "Dcc 3\r\nDcc 1234\r\n"}},
      {"one mailbox", {"Dcc 3\r\nDcc 1234\r\nLok03\r\n"}},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    Station s;
    s.Start();
    std::size_t before = 0;
    for (const std::string& mailbox : order.mailboxes) {
      before = s.writes.size();
      Mailbox(mailbox);
      s.Events(3);
    }
    s.Events(3);
    EXPECT_EQ(s.reports, std::vector<std::string>{conflict});
    EXPECT_EQ(s.Fleet().Find(3), nullptr);
    ASSERT_NE(s.Fleet().Find(1234), nullptr);
    s.writes.erase(s.writes.begin(), s.writes.begin() + static_cast<long>(before) + 2);
    EXPECT_EQ(s.Count("03 3F 8A"), 0) << "short 3 at 128 steps no longer on the line";
    EXPECT_GE(s.Count("03 77"), 1) << "specified 3";
  }
  // Long 3 is another decoder.
  WriteExtended(3, "+10", 128, "lang");
  Station s;
  s.Start();
  Mailbox("Lok03\r\nDcc 3\r\n");
  s.Events(4);
  EXPECT_TRUE(s.reports.empty());
  EXPECT_GE(s.Count("C0 03 3F 8A"), 1);
  EXPECT_GE(s.Count("03 77"), 1);
}

// Refused lines and files: their message, the rest of the mailbox taken, nothing of them sent.
TEST_F(ExtendedMailboxTest, RefusedInputsAreReportedAndNothingOfThemIsSent) {
  WriteExtended(200, "+10", 128, "kurz");
  WriteExtended(5, "+10", 27, "kurz");
  WriteExtended(8, "+30", 28, "kurz");
  test::WriteFile("Dcc7.txt", "+1\r\n128\r\nkurz\r\n" + std::string(5000, '0'));
  WriteSpecified(3, "+07");
  struct Row {
    const char* line;
    const char* message;
  };
  // clang-format off
  const Row rows[] = {
    {"Dcc 0",          "Zeile \"Dcc 0\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
    {"Dcc 10240",      "Zeile \"Dcc 10240\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
    {"Dcc +5",         "Zeile \"Dcc +5\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
    {"Weiche 2041 1",  "Zeile \"Weiche 2041 1\" übersprungen: Weichenadresse 1 bis 2040 erwartet"},
    {"Weiche 2044 0",  "Zeile \"Weiche 2044 0\" übersprungen: Weichenadresse 1 bis 2040 erwartet"},
    {"Weiche 5 2",     "Zeile \"Weiche 5 2\" übersprungen: Ausgang 0 bis 1 erwartet"},
    {"Weiche 5",       "Zeile \"Weiche 5\" übersprungen: erwartet \"Weiche ADRESSE 0|1\""},
    {"Signal 2044 3",  "Zeile \"Signal 2044 3\" übersprungen: Signaladresse 1 bis 2043 erwartet"},
    {"Signal 5 32",    "Zeile \"Signal 5 32\" übersprungen: Signalbild 0 bis 31 erwartet"},
    {"CV 1 0 1",       "Zeile \"CV 1 0 1\" übersprungen: CV 1 bis 1024 erwartet"},
    {"CV 1 1025 1",    "Zeile \"CV 1 1025 1\" übersprungen: CV 1 bis 1024 erwartet"},
    {"CV 1 1 256",     "Zeile \"CV 1 1 256\" übersprungen: Wert 0 bis 255 erwartet"},
    {"CV 55 1 1",      "Zeile \"CV 55 1 1\" übersprungen: Lok 55 ist weder mit \"Dcc 55\" noch mit \"Lok55\" bekannt"},
    {"Dcc 200",        "Datei Dcc200.txt: Adresse 200 ist nur lang möglich (kurz: 1 bis 127)"},
    {"Dcc 5",          "Datei Dcc5.txt: Zeile 2 muss 14, 28 oder 128 sein"},
    {"Dcc 8",          "Datei Dcc8.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 29 sein"},
    {"Dcc 6",          "Datei Dcc6.txt kann nicht geöffnet werden"},
    {"Dcc 7",          "Datei Dcc7.txt ist größer als 4096 Bytes"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Station s;
    s.Start();
    Mailbox(std::string("Lok01\r\n") + row.line + "\r\n");
    s.Events(4);
    EXPECT_EQ(s.reports, std::vector<std::string>{row.message});
    EXPECT_TRUE(s.failures.empty());
    EXPECT_TRUE(Marked()) << "the rest of the mailbox taken";
    EXPECT_EQ(s.Others(), std::vector<std::string>{});
  }
  // A configuration write no framing carries: refused by the encoder, nothing sent.
  Station s;
  s.Start();
  Mailbox("Lok03\r\nCV 3 1008 247\r\n");
  s.Events(4);
  ASSERT_EQ(s.reports.size(), 1u);
  EXPECT_EQ(s.reports[0].rfind("Zeile \"CV 3 1008 247\" übersprungen: ", 0), 0u) << s.reports[0];
  for (const std::string& p : s.Sent()) EXPECT_EQ(p.find(" EF"), std::string::npos) << p;
}

// A file that goes bad later: the locomotive keeps what it had.
TEST_F(ExtendedMailboxTest, AFileThatCannotBeReadLeavesTheLocomotiveAsItWas) {
  Station s;
  s.Start();
  Mailbox("Dcc 1234\r\nDcc 1234\r\n");
  s.Events(3);
  test::WriteFile("Dcc1234.txt", "+9\r\n128\r\nkurz\r\n");
  Mailbox("Dcc 1234\r\nLok01\r\n");
  s.Events(3);
  EXPECT_EQ(s.reports, (std::vector<std::string>{"Datei Dcc1234.txt: Adresse 1234 ist nur lang möglich (kurz: 1 bis 127)"}));
  ASSERT_NE(s.Fleet().Find(1234), nullptr);
  EXPECT_EQ(s.Fleet().Find(1234)->file.speedCode, 64);
  const auto before = static_cast<long>(s.writes.size());
  s.Events(2);
  s.writes.erase(s.writes.begin(), s.writes.begin() + before);
  EXPECT_EQ(s.Count("C4 D2 3F C0"), 2) << "still on the line, once a stream";
}

// The quick cycle: an extended locomotive a mailbox names goes out in the fresh piece
// right after the poll that read it, its one-shots at the front of that piece; then the
// stored refresh carries it in a group of its own after the specified locomotives.
TEST_F(ExtendedMailboxTest, TheQuickCycleSendsANamedExtendedLocomotiveInTheNextPiece) {
  Station s(true);
  s.Start();
  s.Events(2);
  Mailbox("Dcc 1234\r\nLok01\r\nCV 1234 3 10\r\n");
  s.Events(1);
  const Piece& fresh = s.LastPiece();
  EXPECT_EQ(fresh.source, Piece::Source::Fresh);
  EXPECT_EQ(fresh.locos, (std::vector<int>{1, kExtendedPieceKey + 1234}));
  s.writes.erase(s.writes.begin(), s.writes.end() - 1);
  std::vector<std::string> sent = s.Sent();
  ASSERT_EQ(sent.size(), 3u + 9u) << "the high groups of a new locomotive, then the fresh group";
  EXPECT_EQ(sent[0], "C4 D2 A0");
  EXPECT_EQ(sent[3], "01 75");
  EXPECT_EQ(sent[4], "C4 D2 3F C0");
  s.Events(1);  // the configuration write did not fit in that piece's budget: the next one
  sent = s.Sent();
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 12, sent.begin() + 15), std::vector<std::string>(3, "C4 D2 EC 02 0A"));
  // The stored refresh: locomotive 1's group, then the extended group from slot 10, in
  // three pieces.
  std::vector<std::string> extendedGroup;
  int groupPieces = 0;
  for (int i = 0; i < 12 && groupPieces < 3; ++i) {
    s.Events(1);
    const Piece& p = s.LastPiece();
    if (p.source != Piece::Source::Stored || p.firstSlot != 1 + kSlotsPerGroup + 3 * groupPieces) continue;
    ++groupPieces;
    ByteString joined;
    for (const ByteString& line : p.packets) joined += line;
    for (const Packet& packet : DecodeLine(joined).packets) extendedGroup.push_back(PacketHex(packet.bytes));
  }
  ASSERT_EQ(groupPieces, 3);
  ASSERT_EQ(extendedGroup.size(), 8u);
  EXPECT_EQ(extendedGroup[0], "C4 D2 3F C0");
  EXPECT_EQ(extendedGroup[1], "FF 00") << "no second extended locomotive: an idle packet in its column";
  EXPECT_EQ(extendedGroup[2], "C4 D2 80");
  EXPECT_TRUE(s.reports.empty());
}

// At most 99 extended locomotives: a mailbox names at most that many, and one more than
// the stream holds is refused. A mailbox of many bad lines shows ten messages and a note.
TEST_F(ExtendedMailboxTest, TheLimitsHoldWithTheirMessages) {
  std::string mailbox;
  for (int n = 1001; n <= 1000 + extended::kMaxExtendedLocos + 2; ++n) {
    WriteExtended(n, "+2", 28, "lang");
    mailbox += "Dcc " + std::to_string(n) + "\r\n";
  }
  Station s;
  s.Start();
  Mailbox(mailbox);
  s.Events(2);
  EXPECT_EQ(s.reports, std::vector<std::string>{"2 weitere Dcc-Loks nicht gelesen: ein Postfach nennt höchstens 99"});
  EXPECT_EQ(s.Fleet().size(), static_cast<std::size_t>(extended::kMaxExtendedLocos));
  s.reports.clear();
  Mailbox("Dcc 1100\r\nDcc 1100\r\n");
  s.Events(2);
  EXPECT_EQ(s.reports, std::vector<std::string>{"Dcc 1100 wird nicht gesendet: der Datenstrom hält höchstens 99 Dcc-Loks"});
  EXPECT_EQ(s.Fleet().Find(1100), nullptr);

  s.reports.clear();
  std::string bad;
  for (int i = 0; i < 15; ++i) bad += "Weiche " + std::to_string(3000 + i) + " 1\r\n";
  Mailbox(bad + "Lok01\r\n");
  s.Events(2);
  ASSERT_EQ(s.reports.size(), static_cast<std::size_t>(kMostReportsPerPoll) + 1);
  EXPECT_EQ(s.reports.back(), "weitere Meldungen zu diesem Postfach werden nicht gezeigt");
  EXPECT_TRUE(Marked());
}

}  // namespace
}  // namespace dcc
