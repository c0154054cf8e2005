// SPDX-License-Identifier: GPL-3.0-or-later
// One poll of the command files, in a scratch working directory: the fresh path over a
// mailbox naming 99 locomotives (198 files read, 297 packets composed and encoded, the
// mailbox rewritten), the stored path over the same 99, and the failing poll without a
// mailbox. Goals on the development machine: fresh under 2 ms, stored under 0.5 ms
// (median), against about 1.9 s that the resulting stream takes on the wire.
// peak_rss_kB is the process's peak resident set so far (getrusage).
//
// Then the poll against the size of the files, up to 16 MB, of many short lines, one
// long line or binary bytes: a mailbox (taken up to its 64 KB limit, refused beyond),
// and 99 locomotives whose 198 files all stand at their 4 KB limit. Goal: every poll
// under 5 ms, whatever the files hold (the window's text boxes are measured in
// bench/window/poll_window_bench.cpp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "station/station_core.h"
#include "command_files/station_error.h"
#include "tests/support/large_files.h"

namespace dcc {
namespace {

constexpr int kLocomotives = 99;
constexpr int kPacketsPerLoco = 3;

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

class QuietBoxes : public TextBoxes {
 public:
  void LoadInputMemo(const ByteString& bytes) override { benchmark::DoNotOptimize(bytes.data()); }
  void LoadLokSMemo(const ByteString& bytes) override { benchmark::DoNotOptimize(bytes.data()); }
  TextLines LeerMemoLines() const override { return {"leerMemo"}; }
};

class NoStop : public EmergencyStopper {
 public:
  void EmergencyStop() override {}
};

// A working directory of its own with the files of locomotives 1 to 99, left and
// removed at the end.
class ScratchStation {
 public:
  ScratchStation() : previous_(std::filesystem::current_path()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "station-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    for (int n = 1; n <= kLocomotives; ++n) {
      const int speed = n % 16;
      std::string speed_line(n % 2 ? "+" : "-");
      speed_line.append(speed < 10 ? "0" : "").append(std::to_string(speed)).append("\r\n");
      WriteFile(SpeedFileName(n), speed_line);
      std::string functions;
      for (int k = 0; k < 9; ++k) functions += ((n >> k) & 1 ? "1\r\n" : "0\r\n");
      WriteFile(FunctionFileName(n), functions);
      mailbox_.append("Lok").append(n < 10 ? "0" : "").append(std::to_string(n)).append("\r\n");
    }
    core.PresetForStart();
  }
  ~ScratchStation() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  void WriteMailbox() const { WriteFile("aktuell.txt", mailbox_); }

  QuietBoxes boxes;
  NoStop stop;
  StationCore core{boxes, stop};

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
  std::string mailbox_;
};

void ReportPeakMemory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kB"] = static_cast<double>(usage.ru_maxrss);
}

void BM_PollFresh99(benchmark::State& state) {
  ScratchStation station;
  for (auto _ : state) {
    state.PauseTiming();
    station.WriteMailbox();
    state.ResumeTiming();
    station.core.PollCommands();
  }
  if (station.core.FreshCount != kLocomotives ||
      station.core.SlotCount != kLocomotives * kPacketsPerLoco) {
    state.SkipWithError("the poll did not lay out 99 locomotives");
  }
  state.SetItemsProcessed(state.iterations() * kLocomotives * kPacketsPerLoco);  // packets
  state.counters["stream_bytes"] = static_cast<double>(station.core.TrackStream.size());
  ReportPeakMemory(state);
}
BENCHMARK(BM_PollFresh99)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_PollStored99(benchmark::State& state) {
  ScratchStation station;
  station.WriteMailbox();
  station.core.PollCommands();  // names the 99; the mailbox holds the marker from now on
  for (auto _ : state) station.core.PollCommands();
  if (station.core.StoredCount != kLocomotives ||
      station.core.SlotCount != kLocomotives * kPacketsPerLoco) {
    state.SkipWithError("the poll did not lay out 99 locomotives");
  }
  state.SetItemsProcessed(state.iterations() * kLocomotives * kPacketsPerLoco);
  ReportPeakMemory(state);
}
BENCHMARK(BM_PollStored99)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// The error path: every poll ends at the missing mailbox.
void BM_PollWithoutMailbox(benchmark::State& state) {
  ScratchStation station;
  for (auto _ : state) {
    try {
      station.core.PollCommands();
    } catch (const StationError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  ReportPeakMemory(state);
}
BENCHMARK(BM_PollWithoutMailbox)->Unit(benchmark::kMicrosecond);

// --- Against the size of the files ---

void FileSizes(benchmark::internal::Benchmark* bench) {
  const std::int64_t limit = static_cast<std::int64_t>(kMailboxLimit);
  for (const test::Shape shape : test::kShapes) {
    for (const std::int64_t size : {std::int64_t{1} << 10, std::int64_t{16} << 10, limit, limit + 1,
                                    std::int64_t{1} << 20, std::int64_t{16} << 20}) {
      bench->Args({static_cast<std::int64_t>(shape), size});
    }
  }
  bench->ArgNames({"shape", "bytes"});
}

// A mailbox of the given shape and size naming locomotives 7 and 12 in its first and
// its last line. Within the limit every poll examines it whole and rewrites it (written
// again, untimed, before each); beyond it every poll refuses it.
void BM_PollMailboxOfSize(benchmark::State& state) {
  ScratchStation station;
  const auto shape = static_cast<test::Shape>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const bool taken = size <= kMailboxLimit;
  test::WriteShapedFile("aktuell.next", size, shape, "Lok07\r\n", "\r\nLok12\r\n");
  std::filesystem::copy_file("aktuell.next", "aktuell.txt");
  int refused = 0;
  for (auto _ : state) {
    if (taken) {
      state.PauseTiming();
      std::filesystem::copy_file("aktuell.next", "aktuell.txt",
                                 std::filesystem::copy_options::overwrite_existing);
      state.ResumeTiming();
    }
    try {
      station.core.PollCommands();
    } catch (const StationError& e) {
      benchmark::DoNotOptimize(e.what());
      ++refused;
    }
  }
  if ((refused == 0) != taken) state.SkipWithError("taken or refused against the limit");
  if (taken && station.core.FreshCount != 2) state.SkipWithError("not examined to its last line");
  state.SetLabel(std::string(test::ShapeName(shape)) + (taken ? ", taken" : ", refused"));
  ReportPeakMemory(state);
}
BENCHMARK(BM_PollMailboxOfSize)->Apply(FileSizes)->Unit(benchmark::kMicrosecond);

// The most a poll can be given to read: a mailbox at its limit naming all 99
// locomotives, and every one of their 198 files at its limit.
void BM_PollFresh99AtTheLimits(benchmark::State& state) {
  ScratchStation station;
  const auto shape = static_cast<test::Shape>(state.range(0));
  std::string names;
  for (int n = 1; n <= kLocomotives; ++n) {
    test::WriteShapedFile(SpeedFileName(n), kLocoFileLimit, shape, "+05\r\n", "");
    test::WriteShapedFile(FunctionFileName(n), kLocoFileLimit, shape, "1\r\n0\r\n", "");
    names.append("Lok").append(n < 10 ? "0" : "").append(std::to_string(n)).append("\r\n");
  }
  test::WriteShapedFile("aktuell.next", kMailboxLimit, shape, names, "\r\n");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file("aktuell.next", "aktuell.txt",
                               std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    station.core.PollCommands();
  }
  if (station.core.FreshCount != kLocomotives) state.SkipWithError("not all 99 read");
  state.SetLabel(test::ShapeName(shape));
  ReportPeakMemory(state);
}
BENCHMARK(BM_PollFresh99AtTheLimits)
    ->Arg(static_cast<std::int64_t>(test::Shape::ShortLines))
    ->Arg(static_cast<std::int64_t>(test::Shape::LongLine))
    ->Arg(static_cast<std::int64_t>(test::Shape::Binary))
    ->ArgName("shape")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dcc
