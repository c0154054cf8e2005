// SPDX-License-Identifier: GPL-3.0-or-later
// Measures, on the simulated programming track (--prog-port sim: the port-backed track on
// a simulated line in real time, the simulated decoder on it, the programming thread),
// how long one CV read and one address read take from the request to the answer:
// p50, p90 and the longest over N of each.
//
//   prog_read_times [--reads N] [--cv CV]    (default 20 reads of CV 8)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include <QCoreApplication>

#include "programming_port/programming_port.h"

namespace {

using namespace std::chrono;
using namespace dcc;

double Ms(nanoseconds d) { return duration<double, std::milli>(d).count(); }

nanoseconds At(std::vector<nanoseconds> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// Runs `request` `reads` times; the times from submitting to the answer.
std::vector<nanoseconds> Time(programming::ProgrammingThread& thread, const programming::ProgRequest& request,
                              int reads, int& value) {
  std::vector<nanoseconds> times;
  for (int k = 0; k < reads; ++k) {
    std::promise<programming::OpResult> done;
    const auto start = steady_clock::now();
    if (thread.Submit(request, [&done](const programming::OpResult& r) { done.set_value(r); })) {
      std::fprintf(stderr, "refused\n");
      std::exit(1);
    }
    const programming::OpResult result = done.get_future().get();
    times.push_back(steady_clock::now() - start);
    if (!result.ok()) {
      std::fprintf(stderr, "failed: %s\n", result.message.c_str());
      std::exit(1);
    }
    value = result.value;
  }
  return times;
}

void Print(const char* what, const std::vector<nanoseconds>& times, int value) {
  std::printf("%-22s %2zu reads (value %d): p50 %.0f ms, p90 %.0f ms, longest %.0f ms\n", what, times.size(), value,
              Ms(At(times, 0.5)), Ms(At(times, 0.9)), Ms(At(times, 1.0)));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int reads = 20;
  int cv = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reads") == 0) reads = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--cv") == 0) cv = std::atoi(argv[i + 1]);
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: prog_read_times [--reads N] [--cv CV]\n");
    return 2;
  }
  programming_port::ProgrammingPortSettings settings;
  settings.Port = "sim";
  programming_port::ProgrammingPort port(settings);
  int value = 0;
  const auto cvTimes = Time(port.Thread(), {.kind = programming::OpKind::ReadCv, .cv = cv}, reads, value);
  char label[32];
  std::snprintf(label, sizeof label, "read CV %d", cv);
  Print(label, cvTimes, value);
  const auto shortTimes = Time(port.Thread(), {.kind = programming::OpKind::ReadAddress}, reads, value);
  Print("read address (short)", shortTimes, value);
  int written = 0;
  Time(port.Thread(), {.kind = programming::OpKind::WriteAddress, .value = 1234}, 1, written);
  const auto longTimes = Time(port.Thread(), {.kind = programming::OpKind::ReadAddress}, reads, value);
  Print("read address (long)", longTimes, value);
  return 0;
}
