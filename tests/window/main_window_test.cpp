// SPDX-License-Identifier: GPL-3.0-or-later
// The station's window end to end: the real TForm1 on its controller, the controller on
// its line thread and the simulated line, the packets read back from the line through
// the line monitor.
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QAbstractButton>
#include <QFontInfo>

#include "monitor/packet_meaning.h"
#include "window_test_support.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;
using namespace std::chrono_literals;

// Two locomotives and the packets their files make.
//   7: "+05", FL F1..F8 = 1 0 1 0 0 1 0 0 1: forward, light on, speed 5
//  12: "-12", FL F1..F8 = 0 1 1 1 1 0 0 0 0: reverse, light off, speed 12
void WriteTwoLocos() {
  test::WriteLoco(7, "+05", "101001001");
  test::WriteLoco(12, "-12", "011110000");
}
const ByteString kSpeed7 = test::PacketBytes(7, 0b0111'0101);
const ByteString kGroupOne7 = test::PacketBytes(7, 0b1001'0010);
const ByteString kGroupTwo7 = test::PacketBytes(7, 0b1011'1001);
const ByteString kSpeed12 = test::PacketBytes(12, 0b0100'1100);
const ByteString kGroupOne12 = test::PacketBytes(12, 0b1000'1111);
const ByteString kGroupTwo12 = test::PacketBytes(12, 0b1011'0000);

std::string Name(const ByteString& packet) { return MeaningText(DescribePacket(packet)); }

std::vector<std::string> Names(const std::vector<Packet>& packets) {
  std::vector<std::string> names;
  for (const Packet& p : packets) names.push_back(Name(p.bytes) + (p.valid ? "" : " (invalid)"));
  return names;
}

// The line's last events: DTR lowered, then (a frame already under way may still end in
// between) the port closed.
testing::AssertionResult DtrLoweredThenClosed(const std::vector<LineEvent>& events) {
  if (events.empty() || events.back().What != Kind::Close)
    return testing::AssertionFailure() << "not closed last";
  for (auto e = events.rbegin() + 1; e != events.rend(); ++e) {
    if (e->What == Kind::Tx) continue;
    if (e->What == Kind::Dtr && e->Value == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "before the close: " << FormatLineEvent(*e);
  }
  return testing::AssertionFailure() << "DTR never lowered";
}

// The next of the form's named controls that Tab reaches from `from` (the memos' own
// inner widgets in between are skipped).
QWidget* NextControlInFocusChain(QWidget* from) {
  for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain())
    if (!w->objectName().isEmpty() && w->parentWidget() == from->parentWidget()) return w;
  return nullptr;
}

class StationWindowTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    std::fclose(log_);
    WorkDirTest::TearDown();
  }

  // The form built; its opening of the port has run and been shown.
  void Build(const std::string& port = "sim") {
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = port, .Backends = {.Sim = &line_}}, WindowSettings{.ErrorLog = log_});
    form_ = &windowed_->form;
    station_ = &windowed_->station;
    // Direct: counted on the line thread, where the port raises it.
    QObject::connect(&station_->ComPort1, &TComPort::OnTxEmpty, [this] { ++cycles_; });
    ASSERT_TRUE(test::Settle(*station_));
  }

  // Shows the window; its first activation asks for the start sequence, which has run
  // and been shown when this returns.
  void Start() { ASSERT_TRUE(windowed_->Start()); }

  // What the line thread has done of the requests so far has been shown.
  void Settle() { ASSERT_TRUE(test::Settle(*station_)); }

  bool StopActive() { return test::OnLineThread(*station_, [&] { return station_->StopActive; }); }

  // Waits for n more refresh cycles, and then for the reserve that each cycle leaves
  // queued to go out: the streams queued before the last of them are on the line.
  void WaitCycles(int n) {
    const int until = cycles_ + n;
    ASSERT_TRUE(test::PumpUntil([&] { return cycles_ >= until; })) << "cycles: " << cycles_;
    test::PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(station_->ComPort1.TxEmptyReserve) +
                  std::chrono::milliseconds(20));
  }

  bool MailboxTaken() const { return test::ReadFile("aktuell.txt") == test::kMarker; }

  QStringList Boxes() const { return form_->Errors().OpenTexts(); }

  std::string Log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    for (int c; (c = std::fgetc(log_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  // The packets that began at or after `us` (microseconds since the line began).
  std::vector<Packet> PacketsFrom(double us) const {
    std::vector<Packet> out;
    for (const Packet& p : watch_.Decoded().packets)
      if (p.span.startUs >= us) out.push_back(p);
    return out;
  }

  static double Us(std::chrono::nanoseconds t) {
    return std::chrono::duration<double, std::micro>(t).count();
  }
  double NowUs() const { return Us(line_.Now()); }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::WindowedStation> windowed_;
  TForm1* form_ = nullptr;
  StationController* station_ = nullptr;
  std::atomic<int> cycles_{0};
};

// --- The form as built ---

TEST_F(StationWindowTest, ControlsAsTheFormDefinesThem) {
  Build();
  struct Row {
    const char* name;
    bool memo;  // else a button
    QRect place;
    const char* text;
    bool enabled;
  };
  // clang-format off
  const Row rows[] = {
      {"InputMemo",   true,  {160,  24,  65, 801}, "Memo1",        true},
      {"EndeButton",  false, {  8,  80,  75,  25}, "Ende",         true},
      {"leerMemo",    true,  {760, 784,  57,  25}, "leerMemo",     true},
      {"LokSMemo",    true,  {256,  48, 465, 193}, "LokSMemo",     true},
      {"Resetbutton", false, {240, 704, 121,  57}, "Notaus-Reset", false},
      {"AnzeigeMemo", true,  {384, 264, 361, 561}, "AnzeigeMemo",  true},
  };
  // clang-format on
  QWidget* previous = nullptr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* control = form_->findChild<QWidget*>(QString::fromUtf8(row.name));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), row.place);
    EXPECT_EQ(control->isEnabled(), row.enabled);
    if (row.memo) {
      auto* memo = qobject_cast<QPlainTextEdit*>(control);
      ASSERT_NE(memo, nullptr);
      EXPECT_EQ(memo->toPlainText(), QString::fromUtf8(row.text));
      EXPECT_TRUE(memo->tabChangesFocus());
    } else {
      auto* button = qobject_cast<QPushButton*>(control);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
    }
    if (previous != nullptr) {
      EXPECT_EQ(NextControlInFocusChain(previous), control) << "tab order";
    }
    previous = control;
  }
  EXPECT_EQ(form_->InputMemo->objectName(), QStringLiteral("InputMemo"));
  EXPECT_EQ(form_->Resetbutton->objectName(), QStringLiteral("Resetbutton"));
  EXPECT_EQ(station_->ComPort1.objectName(), QStringLiteral("ComPort1"));

  EXPECT_EQ(form_->objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(form_->pos(), QPoint(414, 126));
  EXPECT_EQ(form_->size(), QSize(870, 874));
  EXPECT_EQ(form_->font().family(), QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(form_->font().pixelSize(), 11);
  EXPECT_EQ(form_->EndeButton->font().pixelSize(), 11);
  EXPECT_EQ(form_->InputMemo->font().family(), QStringLiteral("Courier"));
  EXPECT_EQ(form_->InputMemo->font().pixelSize(), 19);
  // The setup installs a font that stands in for Courier with its metrics.
  EXPECT_TRUE(QFontInfo(form_->InputMemo->font()).fixedPitch())
      << QFontInfo(form_->InputMemo->font()).family().toStdString();
}

TEST_F(StationWindowTest, BuildingOpensThePortAsTheFormDefinesIt) {
  Build();

  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(line_.Settings().BaudRate, TBaudRate::br9600);
  EXPECT_EQ(test::OnLineThread(*station_, [&] { return station_->ComPort1.Events(); }), TComEvents::All());
  EXPECT_FALSE(line_.Dtr());
  EXPECT_FALSE(line_.Rts());
  EXPECT_FALSE(form_->Started());
  EXPECT_FALSE(station_->State().Started);
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(watch_.Count(Kind::Tx), 0u) << "nothing is sent before the window is activated";
  EXPECT_TRUE(Boxes().isEmpty());
}

// --- Start and the refresh cycle ---

TEST_F(StationWindowTest, StartWithOnlyTheMarkerSendsIdlePackets) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  WaitCycles(4);

  EXPECT_EQ(line_.Settings().BaudRate, TBaudRate::br19200);
  EXPECT_EQ(line_.Settings().DataBits, TDataBits::dbEight);
  EXPECT_EQ(line_.Settings().StopBits, TStopBits::sbOneStopBit);
  EXPECT_EQ(line_.Settings().Parity, TParityBits::prNone);
  EXPECT_TRUE(line_.Dtr());
  EXPECT_FALSE(line_.Rts());
  EXPECT_EQ(test::OnLineThread(*station_, [&] { return station_->ComPort1.Events(); }),
            (TComEvents{TComEvent::evRxChar, TComEvent::evTxEmpty, TComEvent::evRing}));

  // DTR goes up before the first byte.
  const std::vector<LineEvent> events = watch_.Events();
  const auto firstTx = std::find_if(events.begin(), events.end(),
                                    [](const LineEvent& e) { return e.What == Kind::Tx; });
  const auto dtrUp = std::find_if(events.begin(), events.end(), [](const LineEvent& e) {
    return e.What == Kind::Dtr && e.Value == 1;
  });
  EXPECT_LT(dtrUp, firstTx);

  // Each OnTxEmpty comes while the UART still sends the last bytes of the stream before.
  const DecodedLine decoded = watch_.Decoded();
  ASSERT_GE(decoded.packets.size(), 3u * 9u);
  for (const Packet& p : decoded.packets) {
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.bytes, test::kIdlePacket) << Name(p.bytes);
  }
  EXPECT_TRUE(MailboxTaken());
  EXPECT_EQ(form_->InputMemo->toPlainText(), QStringLiteral("Lok 3"));
  EXPECT_EQ(form_->AnzeigeMemo->toPlainText(), QStringLiteral("AnzeigeMemo"));
  EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(StationWindowTest, TwoLocomotivesReachTheLineWithinTwoCycles) {
  test::WriteFile("aktuell.txt", test::kMarker);
  WriteTwoLocos();
  Build();
  Start();
  WaitCycles(2);

  test::RenameIntoPlace("aktuell.txt", "Lok07\r\nLok12\r\n");
  const double written = NowUs();
  ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken(); }));
  WaitCycles(4);

  // Old packets may still follow the write: the stream whose poll had read the mailbox
  // before it came, the stream queued before the poll that reads it, and the last bytes
  // of the stream before them still queued (the reserve's frames at 19200 baud) or in
  // the UART (16 bytes and one), at most that many idle packets of 12 bytes and one.
  // That is two cycles and the rest; the bound holds however late the cycle runs.
  const auto reserveFrames = station_->ComPort1.TxEmptyReserve.count() * 19200 / 10 / 1'000'000;
  const auto leftOver = (reserveFrames + 17) / 12 + 1;
  const std::vector<Packet> after = PacketsFrom(written);
  const auto first = std::find_if(after.begin(), after.end(),
                                  [](const Packet& p) { return p.bytes != test::kIdlePacket; });
  ASSERT_NE(first, after.end()) << "no locomotive packet";
  EXPECT_LE(first - after.begin(), 2 * 9 + leftOver);

  // From then on, stream after stream in slot order: speed, group one, group two, each
  // group of nine filled up by the idle packets the start preset.
  const std::vector<ByteString> stream = {kSpeed7,    kSpeed12,    test::kIdlePacket,
                                          kGroupOne7, kGroupOne12, test::kIdlePacket,
                                          kGroupTwo7, kGroupTwo12, test::kIdlePacket};
  const std::vector<Packet> sent(first, after.end());
  ASSERT_GE(sent.size(), 2 * stream.size()) << testing::PrintToString(Names(sent));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sent[i].valid);
    EXPECT_EQ(Name(sent[i].bytes), Name(stream[i % stream.size()]));
    EXPECT_EQ(sent[i].bytes, stream[i % stream.size()]);
  }
  Settle();
  EXPECT_EQ(form_->LokSMemo->toPlainText(), QStringLiteral("0\n1\n1\n1\n1\n0\n0\n0\n0"))
      << "the last file read";
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

// --- Emergency stop and reset ---

TEST_F(StationWindowTest, NotausStopsTheSignalAndResetBringsItBackWithDtrLow) {
  test::WriteFile("aktuell.txt", test::kMarker);
  WriteTwoLocos();
  Build();
  Start();
  WaitCycles(2);

  test::RenameIntoPlace("aktuell.txt", "Notaus\r\nLok07\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return form_->Resetbutton->isEnabled(); }));
  EXPECT_TRUE(StopActive());
  Settle();  // the handler that stopped has ended
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_FALSE(line_.Dtr());
  EXPECT_TRUE(DtrLoweredThenClosed(watch_.Events()));
  EXPECT_TRUE(MailboxTaken()) << "the poll went on after the stop";

  // What the station had set in motion before the stop has had its turn.
  const std::size_t sentAtStop = watch_.Count(Kind::Tx);
  Settle();
  EXPECT_EQ(watch_.Count(Kind::Tx), sentAtStop) << "nothing more on the line";
  EXPECT_TRUE(Boxes().isEmpty());

  const double reset = NowUs();
  form_->Resetbutton->click();
  EXPECT_FALSE(StopActive());
  Settle();
  EXPECT_FALSE(form_->Resetbutton->isEnabled());
  WaitCycles(3);

  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(line_.Settings().BaudRate, TBaudRate::br19200);
  EXPECT_FALSE(line_.Dtr()) << "a reset does not raise DTR";
  EXPECT_FALSE(line_.Rts());
  // However late it came: from the stop to the click the line stayed closed and silent.
  const std::vector<LineEvent> events = watch_.Events();
  const auto stop = std::find_if(events.begin(), events.end(),
                                 [](const LineEvent& e) { return e.What == Kind::Close; });
  ASSERT_NE(stop, events.end());
  ASSERT_NE(stop + 1, events.end());
  EXPECT_EQ(stop[1].What, Kind::Open) << FormatLineEvent(stop[1]);
  EXPECT_GE(Us(stop[1].Time), reset) << "the next opening is the reset's";
  for (const LineEvent& e : watch_.Events())
    if (e.Time >= std::chrono::nanoseconds(static_cast<std::int64_t>(reset * 1000)) &&
        e.What == Kind::Dtr) {
      EXPECT_EQ(e.Value, 0u) << "DTR raised after the reset";
    }
  // Locomotive 7, named with the stop, is driven from its stored status.
  const std::vector<Packet> after = PacketsFrom(reset);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const Packet& p) {
    return p.bytes == kSpeed7;
  })) << testing::PrintToString(Names(after));
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

TEST_F(StationWindowTest, SecondNotausInOneMailboxStopsOnceAndThePollGoesOn) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  WaitCycles(2);

  test::RenameIntoPlace("aktuell.txt", "Notaus\r\nNotaus\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return form_->Resetbutton->isEnabled(); }));
  Settle();
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(MailboxTaken())
      << "the mailbox was rewritten, so a reset does not meet the same lines";
  EXPECT_EQ(watch_.Count(Kind::Close), 1u);

  form_->Resetbutton->click();
  WaitCycles(5);
  EXPECT_FALSE(StopActive());
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(watch_.Count(Kind::Close), 1u) << "stopped again after the reset";
  EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(StationWindowTest, NotausAtTheStartStopsInsideTheStartSequence) {
  test::WriteFile("aktuell.txt", "Notaus\r\n\r\n");
  Build();
  Start();

  EXPECT_EQ(Boxes(), QStringList{QStringLiteral("WriteFile function failed (win error code: 6)")});
  EXPECT_TRUE(form_->Resetbutton->isEnabled());
  EXPECT_TRUE(StopActive());
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_EQ(watch_.Count(Kind::Tx), 0u);

  form_->Resetbutton->click();
  WaitCycles(3);
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(watch_.Decoded().packets.empty());
}

// --- Ende ---

TEST_F(StationWindowTest, EndeStopsTheSignalAndASecondEndeFailsOnTheClosedPort) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  WaitCycles(2);

  form_->EndeButton->click();
  Settle();
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_TRUE(DtrLoweredThenClosed(watch_.Events()));
  const std::size_t sentAtEnd = watch_.Count(Kind::Tx);
  Settle();
  EXPECT_EQ(watch_.Count(Kind::Tx), sentAtEnd);
  EXPECT_TRUE(form_->isVisible()) << "the window stays";
  EXPECT_FALSE(StopActive());
  EXPECT_FALSE(form_->Resetbutton->isEnabled());
  EXPECT_TRUE(Boxes().isEmpty());

  form_->EndeButton->click();
  Settle();
  EXPECT_EQ(Boxes(),
            QStringList{QStringLiteral("EscapeCommFunction function failed (win error code: 6)")});
  EXPECT_EQ(Log(), "dccstation: EscapeCommFunction function failed (win error code: 6)\n");
  EXPECT_FALSE(line_.IsOpen());
  // The second click, its box and everything before them: the line stayed closed.
  Settle();
  EXPECT_EQ(watch_.Count(Kind::Open), 1u);
  EXPECT_EQ(watch_.Count(Kind::Tx), sentAtEnd);
}

TEST_F(StationWindowTest, ClosingTheWindowDiscardsWhatIsNotSentAndLeavesDtrAsItIs) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  WaitCycles(2);

  form_->close();
  windowed_.reset();
  EXPECT_FALSE(line_.IsOpen());
  const std::size_t sentAtClose = watch_.Count(Kind::Tx);
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(watch_.Count(Kind::Tx), sentAtClose);
  EXPECT_EQ(watch_.Count(Kind::Open), 1u);
  const std::vector<LineEvent> dtr = watch_.Of(Kind::Dtr);
  ASSERT_FALSE(dtr.empty());
  EXPECT_EQ(dtr.back().Value, 1u) << "the way out does not lower DTR itself";
}

// --- Failures ---

TEST_F(StationWindowTest, WithoutAMailboxTheStartReportsAndNeverWrites) {
  Build();
  Start();

  EXPECT_EQ(Boxes(),
            QStringList{QString::fromUtf8("Datei aktuell.txt kann nicht geöffnet werden.")});
  EXPECT_EQ(watch_.Count(Kind::Tx), 0u);
  EXPECT_FALSE(std::filesystem::exists("aktuell.txt"));
  // Left as the sequence had it when the poll failed: open at 19200 baud, DTR up.
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_EQ(line_.Settings().BaudRate, TBaudRate::br19200);
  EXPECT_TRUE(line_.Dtr());
}

TEST_F(StationWindowTest, AFailureAtEveryCycleOpensOneBoxWhileTheCycleGoesOn) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  WaitCycles(2);

  // The number fails to convert at every poll; the mailbox is never rewritten.
  test::RenameIntoPlace("aktuell.txt", "Lok07\r\nLok7x\r\n");
  const QString text = QString::fromUtf8("'7x' ist kein gültiger Integerwert.");
  ASSERT_TRUE(test::PumpUntil([&] { return !Boxes().isEmpty(); }));
  WaitCycles(6);
  EXPECT_EQ(Boxes(), QStringList{text});
  EXPECT_EQ(form_->Errors().OpenedCount(), 1);
  EXPECT_EQ(Log(), "dccstation: " + text.toStdString() + "\n");
  EXPECT_FALSE(MailboxTaken());

  // Once the user has closed it, the next recurrence opens a new box.
  QMessageBox* box = form_->Errors().OpenBox(text);
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(test::PumpUntil([&] { return form_->Errors().OpenedCount() == 2; }));
  EXPECT_EQ(Boxes(), QStringList{text});
}

TEST_F(StationWindowTest, WithoutThePortEveryStepReportsAndNothingIsSent) {
  Build("nosuchport");
  EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Unable to open com port (win error code: 2)")});
  Start();  // the second attempt, in ConfigurePort, fails the same way: its box stands open
  EXPECT_EQ(form_->Errors().OpenedCount(), 1);

  form_->EndeButton->click();
  Settle();
  EXPECT_EQ(
      Boxes(),
      (QStringList{QStringLiteral("Unable to open com port (win error code: 2)"),
                   QStringLiteral("EscapeCommFunction function failed (win error code: 6)")}));
  EXPECT_TRUE(watch_.Events().empty());
}

TEST_F(StationWindowTest, AWriteThatFailsOnTheWireIsShown) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  Start();
  WaitCycles(2);

  line_.Unplug();
  ASSERT_TRUE(test::PumpUntil([&] { return !Boxes().isEmpty(); }));
  // Stopped: the port's event thread is gone, and what it had posted has been delivered.
  ASSERT_TRUE(test::PumpUntil(
      [&] { return !test::OnLineThread(*station_, [&] { return station_->ComPort1.Connected(); }); }));
  Settle();
  ASSERT_EQ(Boxes().size(), 1) << Boxes().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(
      Boxes().front().startsWith(QStringLiteral("WriteFile function failed (win error code: ")))
      << Boxes().front().toStdString();
}

// --- Activation ---

// The memo lays a mailbox out for display, a long line into one block of glyphs per
// showing; it lays out only the beginning of a long mailbox (display_text.h), so that
// mailboxes with long lines, one after the other, do not pile up in the process.
TEST_F(StationWindowTest, LongMailboxesLeaveNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
#endif
  Build();
  form_->show();
  const auto heap = [] {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "RssAnon: %ld", &kb) == 1) break;
    if (status != nullptr) std::fclose(status);
    return kb;
  };
  // As a poll on the line thread hands the mailbox over, shown once it has arrived.
  const auto show = [&](const ByteString& mailbox) {
    test::OnLineThread(*station_, [&] { station_->LoadInputMemo(mailbox); });
    ASSERT_TRUE(test::DeliverPosted());
    form_->grab();  // laid out and painted, as on the screen
  };
  const auto showLong = [&](std::size_t length) {
    show("Lok12" + std::string(length, 'y') + "\r\n");
    show("Lok 3\r\n");
  };
  // The allocator as dccstation sets it (main.cpp: KeepMemoryFlat): large blocks go back
  // to the system when freed, so that what stays is what the station keeps, not the
  // heap's fragments from the event loop's turns between two mailboxes.
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
  showLong(20000);  // what the first showing costs for good: the memo's caches
  const long before = heap();
  ASSERT_GT(before, 0);
  for (std::size_t length = 40000; length <= 400000; length += 40000) showLong(length);
  EXPECT_LT(heap() - before, 1024) << "kB kept after ten long mailboxes";
}

// Counts the activations a window is told of.
class ActivationCounter : public QObject {
 public:
  explicit ActivationCounter(QWidget& window) { window.installEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) ++count_;
    return QObject::eventFilter(watched, event);
  }

 private:
  int count_ = 0;
};

TEST_F(StationWindowTest, TheStartSequenceRunsOncePerRun) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build();
  ActivationCounter activations(*form_);
  Start();
  ASSERT_EQ(activations.Count(), 1);
  WaitCycles(2);
  form_->EndeButton->click();
  form_->EndeButton->click();  // an error box takes the focus
  Settle();
  ASSERT_EQ(Boxes().size(), 1);

  QMessageBox* box = form_->Errors().OpenBox(Boxes().front());
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Ok)->click();  // and gives it back as it closes
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(test::PumpUntil([&] { return other.isActiveWindow(); }));
  form_->activateWindow();
  // The form has been activated again, and has handled it, before anything is judged.
  ASSERT_TRUE(test::PumpUntil([&] { return activations.Count() >= 2 && form_->isActiveWindow(); }))
      << "activations: " << activations.Count();
  Settle();

  EXPECT_EQ(watch_.Count(Kind::Open), 1u) << "the start sequence ran again";
  EXPECT_FALSE(line_.IsOpen());
}

}  // namespace
}  // namespace dcc
