// SPDX-License-Identifier: GPL-3.0-or-later
// Command files of any size, end to end on the simulated line: mailboxes and locomotive
// files from their size limits up to 16 MB, of many short lines, one long line or binary
// bytes. Each is taken or refused whole while the signal runs on, and the text boxes
// show no more than the beginning of any of them.
//
// That the line never rests and carries no bit error meanwhile, and that the process
// does not grow, depends on how fast the station does its work: it is checked in an
// optimized build without sanitizers only (the Release pass). Every build checks what
// is taken or refused, the messages, and what the boxes show.
#include "tests/support/large_files.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/shown_file.h"
#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "window/main_window.h"
#include "window_test_support.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;
using test::Shape;
using namespace std::chrono_literals;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kTimingChecks = true;
#else
constexpr bool kTimingChecks = false;
#endif

// A rest of the line longer than this after a frame breaks the packet it ends.
constexpr double kLongestRestUs = 12.0;
// What the station may add to the process's peak memory while it takes or refuses a file
// (the file limits themselves are 64 KB and 4 KB).
constexpr long kPeakGrowthKb = 8 * 1024;
// A box's text: the bytes shown, one character or fewer each, and the note.
constexpr qsizetype kMostShownCharacters = static_cast<qsizetype>(kShownBytes) + 64;

constexpr std::string_view kFunctions7 = "101001001";   // light on
constexpr std::string_view kFunctions12 = "011110000";  // light off
constexpr std::string_view kTwoLocos = "Lok07\r\nLok12\r\n";

// The speed packets of locomotives 7 (light on) and 12 (light off) driving forward.
ByteString Speed7(int speed) {
  return test::PacketBytes(7, static_cast<std::uint8_t>(0x70 | speed));
}
ByteString Speed12(int speed) {
  return test::PacketBytes(12, static_cast<std::uint8_t>(0x60 | speed));
}

std::string SpeedLine(int speed) { return (speed < 10 ? "+0" : "+") + std::to_string(speed); }

enum class File { Mailbox, SpeedFile, FunctionFile };

struct Case {
  File file;
  std::size_t size;
  Shape shape;
  bool taken;
};

std::string FileName(File file) {
  switch (file) {
    case File::Mailbox:
      return std::string(kMailboxName);
    case File::SpeedFile:
      return SpeedFileName(12);
    case File::FunctionFile:
      return FunctionFileName(12);
  }
  return {};
}

std::string Describe(const Case& c) {
  return FileName(c.file) + ", " + std::to_string(c.size) + " bytes, " + test::ShapeName(c.shape);
}

// The file's head and tail around the body of its shape: the mailbox names 7 in its
// first line and 12 in its last; a file of locomotive 12, the last one a poll reads,
// starts with the lines the station takes (a long line is one line from the first byte
// on), as its small file has them.
std::pair<std::string, std::string> HeadAndTail(const Case& c, int speed) {
  const bool oneLine = c.shape == Shape::LongLine;
  switch (c.file) {
    case File::Mailbox:
      return {oneLine ? "Lok07" : "Lok07\r\n", "\r\nLok12\r\n"};
    case File::SpeedFile:
      return {SpeedLine(speed) + (oneLine ? "" : "\r\n"), ""};
    case File::FunctionFile:
      return {oneLine ? "0" : "0\r\n1\r\n1\r\n1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n", ""};
  }
  return {};
}

// A value of /proc/self/status in kB, or -1.
long StatusKb(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  long kb = -1;
  char line[256];
  const std::string format = std::string(key) + ": %ld";
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, format.c_str(), &kb) == 1) break;
  if (status != nullptr) std::fclose(status);
  return kb;
}

// Sets the process's peak resident size back to what it holds now.
bool ResetPeakMemory() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool done = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && done;
}

class LargeFilesTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    std::fclose(log_);
    WorkDirTest::TearDown();
  }

  // The station running with locomotives 7 and 12 on the line.
  void Start() {
    WriteLocos(5);
    test::WriteFile("aktuell.txt", test::kMarker);
    // The line's rests are judged at a reserve that leaves a machine shared with other
    // tests room: what is measured is the station's file work, not the machine's load.
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .Signal = {.TxReserve = 50ms}},
        WindowSettings{.ErrorLog = log_});
    form_ = &windowed_->form;
    station_ = &windowed_->station;
    // Direct: counted on the line thread, where the port raises it.
    QObject::connect(&station_->ComPort1, &TComPort::OnTxEmpty, [this] { ++cycles_; });
    // What each box is given to show, however briefly.
    QObject::connect(form_->InputMemo, &QPlainTextEdit::textChanged, [this] {
      Seen(form_->InputMemo->toPlainText(), inputMemoMost_, inputMemoNote_);
    });
    QObject::connect(form_->LokSMemo, &QPlainTextEdit::textChanged, [this] {
      Seen(form_->LokSMemo->toPlainText(), lokSMemoMost_, lokSMemoNote_);
    });
    ASSERT_TRUE(windowed_->Start());
    test::RenameIntoPlace("aktuell.txt", kTwoLocos);
    ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken(); }));
    WaitCycles(3);
    ASSERT_TRUE(Boxes().isEmpty());
  }

  static void Seen(const QString& text, qsizetype& most, bool& note) {
    most = std::max(most, text.size());
    note = note || text.contains(QStringLiteral(" weitere Bytes nicht angezeigt]"));
  }

  static void WriteLocos(int speed) {
    test::WriteLoco(7, SpeedLine(speed), kFunctions7);
    test::WriteLoco(12, SpeedLine(speed), kFunctions12);
  }

  void WaitCycles(int n) {
    const int until = cycles_ + n;
    ASSERT_TRUE(test::PumpUntil([&] { return cycles_ >= until; })) << "cycles: " << cycles_;
  }

  // Reads the mailbox only when it is as short as the marker: a test that read a large
  // mailbox at every turn of the event loop would compete with the cycle's reads.
  static bool MailboxTaken() {
    std::error_code error;
    return std::filesystem::file_size("aktuell.txt", error) == test::kMarker.size() &&
           test::ReadFile("aktuell.txt") == test::kMarker;
  }

  QStringList Boxes() const { return form_->Errors().OpenTexts(); }

  void CloseBoxes() {
    for (const QString& text : Boxes())
      form_->Errors().OpenBox(text)->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(test::PumpUntil([&] { return Boxes().isEmpty(); }));
  }

  // Writes a file on a thread of its own while the event loop runs, then moves it into
  // place: writing 16 MB on the window thread would hold up the window.
  void PlaceFile(const std::string& name, std::size_t size, Shape shape, const std::string& head,
                 const std::string& tail) {
    const std::string scratch = name + ".new";
    auto writing = std::async(std::launch::async,
                              [=] { test::WriteShapedFile(scratch, size, shape, head, tail); });
    ASSERT_TRUE(test::PumpUntil([&] { return writing.wait_for(0s) == std::future_status::ready; }));
    writing.get();
    ASSERT_EQ(std::filesystem::file_size(scratch), size);
    std::filesystem::rename(scratch, name);
  }

  double NowUs() const { return std::chrono::duration<double, std::micro>(line_.Now()).count(); }

  // The longest rest of the line after a frame that began at or after `from`.
  double LongestRestUs(double from) const {
    double longest = 0;
    const LineEvent* previous = nullptr;
    for (const LineEvent& e : watch_.Of(Kind::Tx)) {
      const double start = std::chrono::duration<double, std::micro>(e.Time).count();
      if (previous != nullptr && start >= from) {
        const auto end = previous->Time + previous->Frame;
        longest =
            std::max(longest, std::chrono::duration<double, std::micro>(e.Time - end).count());
      }
      previous = &e;
    }
    return longest;
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::WindowedStation> windowed_;
  TForm1* form_ = nullptr;
  StationController* station_ = nullptr;
  std::atomic<int> cycles_{0};
  qsizetype inputMemoMost_ = 0;
  qsizetype lokSMemoMost_ = 0;
  bool inputMemoNote_ = false;
  bool lokSMemoNote_ = false;
};

TEST_F(LargeFilesTest, EachFileIsTakenOrRefusedWholeWhileTheLineRunsOn) {
  std::vector<Case> cases;
  for (const Shape shape : test::kShapes) {
    cases.push_back({File::Mailbox, kMailboxLimit, shape, true});
    cases.push_back({File::Mailbox, kMailboxLimit + 1, shape, false});
    cases.push_back({File::Mailbox, 16u << 20, shape, false});
    for (const File file : {File::SpeedFile, File::FunctionFile}) {
      cases.push_back({file, kLocoFileLimit, shape, true});
      cases.push_back({file, 16u << 20, shape, false});
    }
  }
  Start();
  const bool peakResettable = ResetPeakMemory();

  int speed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c));
    speed = speed % 14 + 2;  // a new speed for both locomotives: 2 to 15, never the last one's
    WriteLocos(speed);
    const std::string name = FileName(c.file);
    const auto [head, tail] = HeadAndTail(c, speed);
    PlaceFile(c.file == File::Mailbox ? "aktuell.txt.next" : name, c.size, c.shape, head, tail);
    inputMemoMost_ = lokSMemoMost_ = 0;
    inputMemoNote_ = lokSMemoNote_ = false;
    const long rssBefore = StatusKb("VmRSS");
    const bool peakReset = peakResettable && ResetPeakMemory();

    const double from = NowUs();
    if (c.file == File::Mailbox) {
      std::filesystem::rename("aktuell.txt.next", "aktuell.txt");
    } else {
      test::RenameIntoPlace("aktuell.txt", kTwoLocos);
    }
    const std::string refusal =
        "Datei " + name + " ist größer als " +
        std::to_string(c.file == File::Mailbox ? kMailboxLimit : kLocoFileLimit) + " Bytes.";
    if (c.taken) {
      ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken() || !Boxes().isEmpty(); }));
      ASSERT_TRUE(MailboxTaken()) << Boxes().join(QLatin1Char('|')).toStdString();
    } else {
      ASSERT_TRUE(test::PumpUntil([&] { return !Boxes().isEmpty(); }));
      EXPECT_EQ(Boxes(), QStringList{QString::fromStdString(refusal)});
    }
    WaitCycles(4);  // refused again at every poll meanwhile
    ASSERT_TRUE(test::Settle(*station_));  // the boxes have been given what the polls read
    const long peakKb = StatusKb("VmHWM");

    // Taken: both new speeds on the line. Refused: neither, and the file as it was.
    const double to = NowUs();
    std::vector<Packet> packets;
    for (const Packet& p : watch_.Decoded().packets)
      if (p.span.startUs >= from && p.span.startUs < to) packets.push_back(p);
    const auto carries = [&](const ByteString& bytes) {
      return std::any_of(packets.begin(), packets.end(),
                         [&](const Packet& p) { return p.valid && p.bytes == bytes; });
    };
    EXPECT_EQ(carries(Speed7(speed)), c.taken);
    EXPECT_EQ(carries(Speed12(speed)), c.taken);
    if (!c.taken) {
      EXPECT_EQ(std::filesystem::file_size(name), c.size) << "left as it is";
      EXPECT_FALSE(MailboxTaken());
    }

    // The boxes showed a bounded beginning, with the note when they left bytes out.
    EXPECT_LE(inputMemoMost_, kMostShownCharacters);
    EXPECT_LE(lokSMemoMost_, kMostShownCharacters);
    EXPECT_EQ(inputMemoNote_, c.file == File::Mailbox && c.taken);
    EXPECT_EQ(lokSMemoNote_, c.file == File::FunctionFile && c.taken);

    if (kTimingChecks) {
      EXPECT_LE(LongestRestUs(from), kLongestRestUs) << "the line rested";
      std::size_t bitErrors = 0;
      for (const Fault& f : watch_.Decoded().faults)
        if (f.kind == FaultKind::BitError && f.span.startUs >= from && f.span.startUs < to)
          ++bitErrors;
      EXPECT_EQ(bitErrors, 0u);
      for (const Packet& p : packets) EXPECT_TRUE(p.valid);
      if (peakReset && rssBefore > 0 && peakKb > 0) {
        EXPECT_LE(peakKb - rssBefore, kPeakGrowthKb) << "kB added to the peak";
      }
    }

    // Back to small files and the marker for the next case.
    if (!c.taken) {
      CloseBoxes();
      if (c.file == File::Mailbox) {
        test::RenameIntoPlace("aktuell.txt", test::kMarker);
      } else {
        WriteLocos(speed);
      }
      ASSERT_TRUE(test::PumpUntil([&] { return MailboxTaken(); }));
      WaitCycles(2);
      ASSERT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
    }
  }
  if (kTimingChecks) {
    EXPECT_TRUE(peakResettable) << "the peak memory was not checked";
  }
}

}  // namespace
}  // namespace dcc
