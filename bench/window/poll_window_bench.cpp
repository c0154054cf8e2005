// SPDX-License-Identifier: GPL-3.0-or-later
// One poll with the text boxes, against the size of the files up to 16 MB: the real
// controller on the caller's thread (no line thread, so that its posts to the window
// arrive at once) with its window (offscreen) on the simulated line, not activated, so
// that no refresh cycle runs, and its core polled directly. Each iteration is the poll
// and the turn of the event loop after it, in which LokSMemo takes the last locomotive
// file and the boxes are drawn; poll_us is the poll alone (the controller cuts and
// hands over the mailbox inside it). In the station the poll runs on the line thread
// and the turn on the window's.
//
// The line thread must be back at the port well within the transmit reserve (50 ms)
// whatever the files hold, and the window must keep up. Goal: the poll and the turn
// after it under 5 ms each (median) for any file, 99 locomotives' files at their
// limits included.
//
// usage: poll_window_bench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "serial/simulated_line.h"
#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "controller/station_controller.h"
#include "window/main_window.h"
#include "command_files/station_error.h"
#include "tests/support/large_files.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string MailboxLine(int n) {
  return "Lok" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\r\n";
}

// The window in a working directory of its own, locomotives 1 to 99 with small files.
class ScratchWindow {
 public:
  ScratchWindow() : previous_(std::filesystem::current_path()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "poll-window-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    for (int n = 1; n <= 99; ++n) {
      WriteFile(SpeedFileName(n), n % 2 ? "+05\r\n" : "-09\r\n");
      WriteFile(FunctionFileName(n), "1\r\n0\r\n1\r\n0\r\n0\r\n1\r\n0\r\n0\r\n1\r\n");
    }
    WriteFile("aktuell.txt", "Lok 3\r\n");
    station_ = std::make_unique<StationController>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .LineThread = false});
    form_ = std::make_unique<TForm1>(*station_, WindowSettings{.ErrorLog = nullptr});
    form_->show();
    station_->Core.PresetForStart();
    QApplication::processEvents();
  }
  ~ScratchWindow() {
    form_.reset();
    station_.reset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  // The marker polled, so that the boxes show small files before the timed poll.
  void PollTheMarker() {
    WriteFile("aktuell.txt", "Lok 3\r\n");
    station_->Core.PollCommands();
    QApplication::processEvents();
  }

  // One poll and the event loop's turn after it; the poll's own time is added to
  // `poll`. Returns false when the poll refused a file.
  bool PollAndTurn(Clock::duration& poll) {
    bool taken = true;
    const auto start = Clock::now();
    try {
      station_->Core.PollCommands();
    } catch (const StationError&) {
      taken = false;
    }
    poll += Clock::now() - start;
    QApplication::processEvents();
    return taken;
  }

  TForm1& Form() { return *form_; }
  StationController& Station() { return *station_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
  SimulatedLine line_;
  std::unique_ptr<StationController> station_;
  std::unique_ptr<TForm1> form_;
};

void ReportPoll(benchmark::State& state, Clock::duration poll) {
  state.counters["poll_us"] = benchmark::Counter(
      std::chrono::duration<double, std::micro>(poll).count(), benchmark::Counter::kAvgIterations);
}

// A fixed count: the untimed set-up of each iteration (a poll of the marker, a file
// copied) costs more than the timed poll, and would stretch a timed run.
constexpr benchmark::IterationCount kIterations = 40;


void Sizes(benchmark::internal::Benchmark* bench, std::size_t limit) {
  for (const test::Shape shape : test::kShapes) {
    for (const std::size_t size :
         {std::size_t{1} << 10, limit, limit + 1, std::size_t{1} << 20, std::size_t{16} << 20}) {
      bench->Args({static_cast<std::int64_t>(shape), static_cast<std::int64_t>(size)});
    }
  }
  bench->ArgNames({"shape", "bytes"});
}

// A mailbox naming locomotives 7 and 12 in its first and last line; the boxes show the
// marker before each poll, so that each poll has them take the mailbox anew.
void BM_WindowPollMailbox(benchmark::State& state) {
  ScratchWindow window;
  const auto shape = static_cast<test::Shape>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  test::WriteShapedFile("aktuell.next", size, shape, "Lok07\r\n", "\r\nLok12\r\n");
  // A refused mailbox stays as it is and the boxes keep their text: no need to set it
  // up again.
  const bool refused = size > kMailboxLimit;
  if (refused)
    std::filesystem::copy_file("aktuell.next", "aktuell.txt",
                               std::filesystem::copy_options::overwrite_existing);
  Clock::duration poll{};
  bool taken = true;
  for (auto _ : state) {
    if (!refused) {
      state.PauseTiming();
      window.PollTheMarker();
      std::filesystem::copy_file("aktuell.next", "aktuell.txt",
                                 std::filesystem::copy_options::overwrite_existing);
      state.ResumeTiming();
    }
    taken = window.PollAndTurn(poll);
  }
  if (taken != (size <= kMailboxLimit)) state.SkipWithError("taken or refused against the limit");
  state.SetLabel(std::string(test::ShapeName(shape)) + (taken ? ", taken" : ", refused") +
                 ", InputMemo " + std::to_string(window.Form().InputMemo->toPlainText().size()) +
                 " chars");
  ReportPoll(state, poll);
}
BENCHMARK(BM_WindowPollMailbox)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, kMailboxLimit); })
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

// Locomotive 7's function file of the given shape and size, named with 12.
void BM_WindowPollLocoFile(benchmark::State& state) {
  ScratchWindow window;
  const auto shape = static_cast<test::Shape>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  test::WriteShapedFile(FunctionFileName(7), size, shape, "1\r\n0\r\n", "");
  Clock::duration poll{};
  bool taken = true;
  for (auto _ : state) {
    state.PauseTiming();
    window.PollTheMarker();
    WriteFile("aktuell.txt", MailboxLine(7) + MailboxLine(12));
    state.ResumeTiming();
    taken = window.PollAndTurn(poll);
  }
  if (taken != (size <= kLocoFileLimit)) state.SkipWithError("taken or refused against the limit");
  state.SetLabel(std::string(test::ShapeName(shape)) + (taken ? ", taken" : ", refused"));
  ReportPoll(state, poll);
}
BENCHMARK(BM_WindowPollLocoFile)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, kLocoFileLimit); })
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

// 99 locomotives: their small files (what a poll over 99 costs in use), and every one of
// their 198 files at its limit with the mailbox at its own.
void BM_WindowPollFresh99(benchmark::State& state) {
  ScratchWindow window;
  const bool atLimits = state.range(0) != 0;
  std::string names;
  for (int n = 1; n <= 99; ++n) names += MailboxLine(n);
  if (atLimits) {
    for (int n = 1; n <= 99; ++n) {
      test::WriteShapedFile(SpeedFileName(n), kLocoFileLimit, test::Shape::ShortLines, "+05\r\n",
                            "");
      test::WriteShapedFile(FunctionFileName(n), kLocoFileLimit, test::Shape::ShortLines, "1\r\n",
                            "");
    }
    test::WriteShapedFile("aktuell.next", kMailboxLimit, test::Shape::ShortLines, names, "\r\n");
  } else {
    WriteFile("aktuell.next", names);
  }
  Clock::duration poll{};
  for (auto _ : state) {
    state.PauseTiming();
    window.PollTheMarker();
    std::filesystem::copy_file("aktuell.next", "aktuell.txt",
                               std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    window.PollAndTurn(poll);
  }
  if (window.Station().Core.FreshCount != 99) state.SkipWithError("not all 99 read");
  state.SetLabel(atLimits ? "every file at its limit" : "small files");
  ReportPoll(state, poll);
}
BENCHMARK(BM_WindowPollFresh99)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("at_limits")
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dcc

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
