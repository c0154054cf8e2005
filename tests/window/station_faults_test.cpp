// SPDX-License-Identifier: GPL-3.0-or-later
// The station under faults, end to end on the simulated line: the port lost while the
// signal runs (a USB adapter pulled out and plugged back in), command files that cannot
// be opened or written (a directory in their place, a lock held by another program), and
// a working directory that vanishes. Each fault is shown once and leaves the rest of the
// station working. Every fault is made in a way that holds for root.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include "controller/shown_file.h"
#include "window/main_window.h"
#include "window_test_support.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;
using namespace std::chrono_literals;

// Locomotive 7 at speed 5, 9 and 11 forward, light on each way.
const ByteString kSpeed7At5 = test::PacketBytes(7, 0b0111'0101);
const ByteString kSpeed7At9 = test::PacketBytes(7, 0b0111'1001);
const ByteString kSpeed7At11 = test::PacketBytes(7, 0b0111'1011);
constexpr std::string_view kFunctions7 = "101001001";
constexpr std::string_view kFunctions12 = "011110000";
const ByteString kSpeed12 = test::PacketBytes(12, 0b0100'1100);
constexpr std::string_view kTwoLocos = "Lok07\r\nLok12\r\n";

const std::string kWriteLost = "WriteFile function failed (win error code: 31)";
const std::string kNoPort = "Unable to open com port (win error code: 2)";

std::string CannotOpen(const std::string& file) {
  return "Datei " + file + " kann nicht ge\xC3\xB6" "ffnet werden.";
}

using test::HeldLock;

class StationFaultTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    line_.Plug();
    std::fclose(log_);
    WorkDirTest::TearDown();
  }

  // The station running with locomotives 7 (speed 5) and 12 on the line.
  void StartWithTwoLocos() {
    test::WriteFile("aktuell.txt", test::kMarker);
    test::WriteLoco(7, "+05", kFunctions7);
    test::WriteLoco(12, "-12", kFunctions12);
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}}, WindowSettings{.ErrorLog = log_});
    form_ = &windowed_->form;
    station_ = &windowed_->station;
    // Direct: counted on the line thread, where the port raises it.
    QObject::connect(&station_->ComPort1, &TComPort::OnTxEmpty, [this] { ++cycles_; });
    ASSERT_TRUE(windowed_->Start());
    test::RenameIntoPlace("aktuell.txt", kTwoLocos);
    ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken(); }));
    WaitCycles(2);
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
  }

  void WaitCycles(int n) {
    const int until = cycles_ + n;
    ASSERT_TRUE(test::PumpUntil([&] { return cycles_ >= until; })) << "cycles: " << cycles_;
  }

  bool MailboxTaken() const { return test::ReadFile("aktuell.txt") == test::kMarker; }

  // What the line thread has done of the requests so far has been shown.
  void Settle() { ASSERT_TRUE(test::Settle(*station_)); }
  bool StopActive() { return test::OnLineThread(*station_, [&] { return station_->StopActive; }); }
  bool Connected() { return test::OnLineThread(*station_, [&] { return station_->ComPort1.Connected(); }); }

  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const QString& text : form_->Errors().OpenTexts()) texts.push_back(text.toStdString());
    return texts;
  }

  std::string Log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    for (int c; (c = std::fgetc(log_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  double NowUs() const { return std::chrono::duration<double, std::micro>(line_.Now()).count(); }

  std::vector<Packet> PacketsFrom(double us) const {
    std::vector<Packet> out;
    for (const Packet& p : watch_.Decoded().packets)
      if (p.span.startUs >= us) out.push_back(p);
    return out;
  }

  static bool Carries(const std::vector<Packet>& packets, const ByteString& bytes) {
    return std::any_of(packets.begin(), packets.end(),
                       [&](const Packet& p) { return p.valid && p.bytes == bytes; });
  }

  // The Stopped state, as an emergency stop leaves it.
  void ExpectStopped() {
    Settle();
    EXPECT_TRUE(StopActive());
    EXPECT_TRUE(form_->Resetbutton->isEnabled());
    EXPECT_FALSE(Connected());
    EXPECT_FALSE(line_.IsOpen());
    EXPECT_FALSE(line_.Dtr());
  }

  // Pulls the adapter while the signal runs and waits until the station has noticed and
  // closed the port: its event thread is gone then, and what it had posted (anything that
  // would follow the first report) has been delivered.
  void LoseThePort() {
    line_.Unplug();
    ASSERT_TRUE(test::PumpUntil([&] { return form_->Resetbutton->isEnabled(); }));
    ASSERT_TRUE(test::PumpUntil([&] { return !Connected(); }));
    Settle();
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::WindowedStation> windowed_;
  TForm1* form_ = nullptr;
  StationController* station_ = nullptr;
  std::atomic<int> cycles_{0};
};

// --- The port lost while the signal runs ---

TEST_F(StationFaultTest, LosingThePortIsShownOnceAndStopsAsAnEmergencyStopDoes) {
  StartWithTwoLocos();
  LoseThePort();

  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteLost});
  EXPECT_EQ(Log(), "dccstation: " + kWriteLost + "\n") << "the vanished device's DTR and purge";
  ExpectStopped();

  // Stopped: no cycle runs, so a mailbox written now waits for the reset. The port is
  // closed, so no event of it can come; the station itself had its turn once everything
  // posted so far is delivered, and a reset click is what takes the mailbox.
  const int cyclesAtLoss = cycles_;
  test::RenameIntoPlace("aktuell.txt", "Lok12\r\n\r\n");
  Settle();
  EXPECT_EQ(cycles_, cyclesAtLoss);
  EXPECT_FALSE(MailboxTaken());
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_FALSE(line_.IsOpen());

  line_.Plug();
  form_->Resetbutton->click();
  Settle();
  EXPECT_TRUE(MailboxTaken()) << "read at the reset, not before";
}

TEST_F(StationFaultTest, PluggedBackInOneResetClickRestartsTheSignal) {
  StartWithTwoLocos();
  LoseThePort();
  test::WriteLoco(7, "+09", kFunctions7);
  test::RenameIntoPlace("aktuell.txt", kTwoLocos);

  line_.Plug();
  const double reset = NowUs();
  form_->Resetbutton->click();
  EXPECT_FALSE(StopActive());
  Settle();
  EXPECT_FALSE(form_->Resetbutton->isEnabled());
  WaitCycles(3);

  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(line_.Dtr()) << "a reset leaves DTR low";
  EXPECT_TRUE(MailboxTaken());
  const std::vector<Packet> after = PacketsFrom(reset);
  EXPECT_TRUE(Carries(after, kSpeed7At9)) << "the mailbox read at the reset";
  EXPECT_TRUE(Carries(after, kSpeed12));
  EXPECT_FALSE(Carries(after, kSpeed7At5));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteLost}) << "nothing new to report";
}

TEST_F(StationFaultTest, AResetWhileStillUnpluggedFailsAndLeavesTheResetToTryAgain) {
  StartWithTwoLocos();
  LoseThePort();

  form_->Resetbutton->click();
  Settle();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kWriteLost, kNoPort}));
  ExpectStopped();
  form_->Resetbutton->click();  // the same failure: its box stands for it
  Settle();
  EXPECT_EQ(form_->Errors().OpenedCount(), 2);
  ExpectStopped();

  line_.Plug();
  const double reset = NowUs();
  form_->Resetbutton->click();
  WaitCycles(3);
  EXPECT_FALSE(StopActive());
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_TRUE(Carries(PacketsFrom(reset), kSpeed7At5));
  EXPECT_EQ(form_->Errors().OpenedCount(), 2);
}

TEST_F(StationFaultTest, TheWindowClosesInTheLostState) {
  struct Case {
    const char* what;
    bool plugBack;  // the adapter back before the window closes
  };
  const Case cases[] = {{"still unplugged", false}, {"plugged back, not reset", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWithTwoLocos();
    LoseThePort();
    if (c.plugBack) line_.Plug();
    const std::size_t sentAtClose = watch_.Count(Kind::Tx);

    form_->close();
    windowed_.reset();
    ASSERT_TRUE(test::DeliverPosted());
    EXPECT_FALSE(line_.IsOpen());
    EXPECT_EQ(watch_.Count(Kind::Tx), sentAtClose);
    line_.Plug();
  }
}

// --- Command files that cannot be opened ---

// One fault per row: made while the signal runs with 7 at speed 5 and 12, with a
// mailbox naming both again after 7's speed file has changed to 9; then mended.
struct FileFault {
  const char* what;
  std::string file;  // the file that cannot be opened
  std::function<void(std::unique_ptr<HeldLock>&)> make;
  std::function<void(std::unique_ptr<HeldLock>&)> mend;
};

void ReplaceByDirectory(const std::string& name) {
  std::filesystem::remove(name);
  std::filesystem::create_directory(name);
}

void LockIt(std::unique_ptr<HeldLock>& lock, const std::string& name) {
  lock = std::make_unique<HeldLock>(name);
  ASSERT_TRUE(lock->Held()) << name;
}

const FileFault kFileFaults[] = {
    {"the mailbox is a directory", "aktuell.txt",
     [](auto&) { ReplaceByDirectory("aktuell.txt"); },
     [](auto&) {
       std::filesystem::remove("aktuell.txt");
       test::RenameIntoPlace("aktuell.txt", kTwoLocos);
     }},
    {"the mailbox is locked by another program", "aktuell.txt",
     [](auto& lock) {
       test::RenameIntoPlace("aktuell.txt", kTwoLocos);
       LockIt(lock, "aktuell.txt");
     },
     [](auto& lock) { lock.reset(); }},
    {"a function file is a directory", "Lok12F.txt",
     [](auto&) {
       ReplaceByDirectory("Lok12F.txt");
       test::RenameIntoPlace("aktuell.txt", kTwoLocos);
     },
     [](auto&) {
       std::filesystem::remove("Lok12F.txt");
       test::WriteLoco(12, "-12", kFunctions12);
     }},
    {"a speed file is locked by another program", "Lok12S.txt",
     [](auto& lock) {
       LockIt(lock, "Lok12S.txt");
       test::RenameIntoPlace("aktuell.txt", kTwoLocos);
     },
     [](auto& lock) { lock.reset(); }},
};

TEST_F(StationFaultTest, AFileThatCannotBeOpenedIsShownOnceWhileTheLastStreamRuns) {
  for (const FileFault& fault : kFileFaults) {
    SCOPED_TRACE(fault.what);
    StartWithTwoLocos();
    test::WriteLoco(7, "+09", kFunctions7);
    std::unique_ptr<HeldLock> lock;
    const std::string message = CannotOpen(fault.file);

    const double made = NowUs();
    fault.make(lock);
    ASSERT_TRUE(test::PumpUntil([&] { return !Boxes().empty(); }));
    WaitCycles(5);
    EXPECT_EQ(Boxes(), std::vector<std::string>{message});
    EXPECT_EQ(Log(), "dccstation: " + message + "\n");
    EXPECT_FALSE(StopActive());
    EXPECT_TRUE(line_.IsOpen());

    // The cycle goes on with the stream of the last poll that completed.
    const std::vector<Packet> during = PacketsFrom(made);
    EXPECT_TRUE(Carries(during, kSpeed7At5));
    EXPECT_TRUE(Carries(during, kSpeed12));
    EXPECT_FALSE(Carries(during, kSpeed7At9));
    for (const Packet& p : during) EXPECT_TRUE(p.valid) << testing::PrintToString(p.bytes);

    // Mended, the next poll takes the mailbox.
    fault.mend(lock);
    const double mended = NowUs();
    ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken(); }));
    WaitCycles(3);
    EXPECT_TRUE(Carries(PacketsFrom(mended), kSpeed7At9));
    EXPECT_EQ(form_->Errors().OpenedCount(), 1);

    windowed_.reset();
    std::rewind(log_);
    ASSERT_EQ(::ftruncate(::fileno(log_), 0), 0);
  }
}

// --- The mailbox that cannot be rewritten ---

// Another program takes the mailbox's lock between the poll's read and its rewrite:
// the moment the station hands over the mailbox it has just read (on the line thread,
// inside the poll). The next poll takes the unchanged mailbox again; by then locomotive
// 7's file says 11, so speed 9 on the line can only come from the stream of the poll
// whose rewrite failed.
TEST_F(StationFaultTest, AMailboxLockedAtTheRewriteIsShownAndTheNewStreamRuns) {
  StartWithTwoLocos();
  test::WriteLoco(7, "+09", kFunctions7);
  std::unique_ptr<HeldLock> lock;  // line thread only, until it is released
  std::atomic<bool> released{false};
  // Direct: inside the poll, on the line thread. The connection lives no longer than
  // this test's locals.
  QObject scope;
  scope.moveToThread(station_->thread());
  QObject::connect(
      station_, &StationController::InputMemoShown, &scope,
      [&] {
        if (lock) return;
        lock = std::make_unique<HeldLock>("aktuell.txt");
        QMetaObject::invokeMethod(&scope, [&] {  // after this poll, before the next one
          lock->Release();
          test::WriteLoco(7, "+11", kFunctions7);
          released = true;
        }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);

  const double written = NowUs();
  test::RenameIntoPlace("aktuell.txt", kTwoLocos);
  ASSERT_TRUE(test::PumpUntil([&] { return !Boxes().empty(); }));
  ASSERT_TRUE(test::PumpUntil([&] { return released.load(); }));
  ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken(); })) << "taken at the next poll";
  ASSERT_TRUE(test::PumpUntil([&] { return Carries(PacketsFrom(written), kSpeed7At11); }))
      << "the next poll's stream";
  // The scope goes back to this thread, where it dies; nothing of it runs any more.
  test::OnLineThread(*station_, [&] {
    QObject::disconnect(station_, nullptr, &scope, nullptr);
    scope.moveToThread(QCoreApplication::instance()->thread());
  });

  const std::string message = "Datei aktuell.txt kann nicht erstellt werden.";
  EXPECT_EQ(Boxes(), std::vector<std::string>{message});
  EXPECT_EQ(Log(), "dccstation: " + message + "\n");
  const std::vector<Packet> after = PacketsFrom(written);
  const auto retaken = std::find_if(after.begin(), after.end(),
                                    [](const Packet& p) { return p.bytes == kSpeed7At11; });
  ASSERT_NE(retaken, after.end());
  EXPECT_TRUE(Carries({after.begin(), retaken}, kSpeed7At9)) << "the stream was rebuilt";
}

// --- A mailbox with a very long line ---

// The boxes show a long line as one line: wrapped in the narrow mailbox box it would
// take thousands of lines to lay out, and the window would wait for them. Of a line
// longer than a box shows, its beginning is that one line.
TEST_F(StationFaultTest, AVeryLongMailboxLineIsShownAsOneLine) {
  StartWithTwoLocos();
  const std::string longLine = "Lok12" + std::string(20000, 'y');
  test::RenameIntoPlace("aktuell.txt", "Lok07\r\n" + longLine + "\r\n");
  ASSERT_TRUE(test::PumpUntil([&] {
    return form_->InputMemo->toPlainText().startsWith(QStringLiteral("Lok07\nLok12"));
  }));

  for (QPlainTextEdit* memo : {form_->InputMemo, form_->LokSMemo, form_->leerMemo, form_->AnzeigeMemo}) {
    SCOPED_TRACE(memo->objectName().toStdString());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  }
  const QTextBlock block = form_->InputMemo->document()->findBlockByNumber(1);
  ASSERT_EQ(block.text().size(), static_cast<int>(kShownBytes - 7));
  ASSERT_NE(block.layout(), nullptr);
  EXPECT_LE(block.layout()->lineCount(), 1);
  EXPECT_TRUE(Boxes().empty());
}

// --- The working directory vanishes ---

TEST_F(StationFaultTest, AVanishedWorkingDirectoryIsShownOnceAndTheSignalRunsOn) {
  StartWithTwoLocos();
  const double gone = NowUs();
  std::filesystem::remove_all(Dir());  // the working directory itself among them
  ASSERT_FALSE(std::filesystem::exists(Dir()));

  ASSERT_TRUE(test::PumpUntil([&] { return !Boxes().empty(); }));
  WaitCycles(5);
  const std::string message = CannotOpen("aktuell.txt");
  EXPECT_EQ(Boxes(), std::vector<std::string>{message});
  EXPECT_EQ(Log(), "dccstation: " + message + "\n");
  const std::vector<Packet> after = PacketsFrom(gone);
  EXPECT_TRUE(Carries(after, kSpeed7At5));
  EXPECT_TRUE(Carries(after, kSpeed12));

  // The buttons still work: "Ende" stops the signal without a new report.
  form_->EndeButton->click();
  Settle();
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_FALSE(line_.Dtr());
  EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace
}  // namespace dcc
