// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer's file work, in a scratch directory under $TMPDIR (or /tmp): one
// Apply on a taken mailbox (both locomotive files and the mailbox written), on a mailbox
// still pending with other lines (merged), a speed change alone (one locomotive file),
// a stop written and taken back, and the look at the mailbox that a wait repeats; an
// extended locomotive's file and a configuration write with its framing check; and the
// look at a number's kind that the DCC-EX server makes on the window thread per command.
// Each iteration starts from the same files, restored outside the timing. The figure
// tells whether the work may run on a thread that must not stall (the station's window
// thread has a budget well under 25 ms per event).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "throttle/command_writer.h"

namespace dcc::throttle {
namespace {

constexpr std::string_view kMarker = "Lok 3\r\n";

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dcc-throttle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `apply` per iteration after `reset` has put the files back, outside the timing,
// and reports the spread of single calls too (p50_us, p99_us, max_us): a thread that
// must not stall cares about the slowest ones, which the file system's journal decides.
template <typename Reset, typename Apply>
void Timed(benchmark::State& state, Reset reset, Apply apply) {
  std::vector<double> micros;
  for (auto _ : state) {
    reset();
    const auto start = std::chrono::steady_clock::now();
    apply();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / 1e6);
    micros.push_back(took.count());
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double share) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(share * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

void BM_ApplyOnTakenMailbox(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path());
  int value = 2;
  Timed(
      state,
      [&] {
        WriteFile(dir.path() / "aktuell.txt", kMarker);
        WriteFile(dir.path() / "Lok7F.txt", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
        value = value == 2 ? 3 : 2;
      },
      [&] {
        benchmark::DoNotOptimize(
            writer.Apply({.number = 7, .speed_value = value, .functions = {{0, true}}}));
      });
}
BENCHMARK(BM_ApplyOnTakenMailbox)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ApplyMergedIntoPendingMailbox(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path());
  int value = 2;
  Timed(
      state,
      [&] {
        WriteFile(dir.path() / "aktuell.txt", "Lok05\r\nLok 9\r\nLok07\r\nLok12\r\n");
        value = value == 2 ? 3 : 2;
      },
      [&] { benchmark::DoNotOptimize(writer.Apply({.number = 7, .speed_value = value})); });
}
BENCHMARK(BM_ApplyMergedIntoPendingMailbox)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StopWrittenAndTakenBack(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path());
  Timed(
      state, [&] { WriteFile(dir.path() / "aktuell.txt", kMarker); },
      [&] {
        benchmark::DoNotOptimize(writer.WriteStop());
        benchmark::DoNotOptimize(writer.TakeBackStop());
      });
}
BENCHMARK(BM_StopWrittenAndTakenBack)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_IsTaken(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path());
  WriteFile(dir.path() / "aktuell.txt", "Lok05\r\nLok07\r\n");
  const MailboxEntry entry{"Lok07"};
  for (auto _ : state) benchmark::DoNotOptimize(writer.IsTaken(entry));
}
BENCHMARK(BM_IsTaken)->Unit(benchmark::kMicrosecond);

void BM_ReadStateOfNinetyNine(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path());
  for (int n = 1; n <= 99; ++n) {
    writer.Apply({.number = n, .speed_value = 5});
  }
  for (auto _ : state) {
    for (const int n : writer.LocosWithFiles()) benchmark::DoNotOptimize(writer.ReadState(n));
  }
}
BENCHMARK(BM_ReadStateOfNinetyNine)->Unit(benchmark::kMicrosecond);

void BM_ApplyExtendedOnTakenMailbox(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path(), {.extended = true});
  int code = 2;
  Timed(
      state,
      [&] {
        WriteFile(dir.path() / "aktuell.txt", kMarker);
        code = code == 2 ? 3 : 2;
      },
      [&] {
        benchmark::DoNotOptimize(
            writer.ApplyExtended({.number = 1234, .speed_code = code, .functions = {{28, true}}}));
      });
}
BENCHMARK(BM_ApplyExtendedOnTakenMailbox)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CvWriteOrderOnTakenMailbox(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path(), {.extended = true});
  writer.ApplyExtended({.number = 1234});
  Timed(
      state, [&] { WriteFile(dir.path() / "aktuell.txt", kMarker); },
      [&] { benchmark::DoNotOptimize(writer.WriteOrder(extended::CvOrder{1234, 3, 10})); });
}
BENCHMARK(BM_CvWriteOrderOnTakenMailbox)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KindOf(benchmark::State& state) {
  const ScratchDir dir;
  CommandWriter writer(dir.path(), {.extended = true});
  writer.Apply({.number = 7, .speed_value = 5});
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.KindOf(7));
    benchmark::DoNotOptimize(writer.KindOf(8));
  }
}
BENCHMARK(BM_KindOf)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dcc::throttle
