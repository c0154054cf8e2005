// SPDX-License-Identifier: GPL-3.0-or-later
// station_measure: the running station's timing on the simulated line, measured with the
// real controller on its line thread and its window (offscreen) as the program runs
// them. Not a test: it prints figures.
//
//   1. From a mailbox write to the moment every locomotive it names has its new command
//      on the line, for mailboxes naming 1, 12 and 99 locomotives, against one stream's
//      duration. The locomotive files are written first; the time is taken just before
//      the mailbox is renamed into place, at a random moment of the stream, as another
//      program would. A packet is on the line when its end bit is. The figure is the
//      first new packet of the locomotive that gets it last.
//   2. The idle line time between two streams over a run with two locomotives: the
//      time the line rests at the stop-bit level from the end of one stream's last frame
//      to the start of the next stream's first frame (goal: none at p99). With
//      --stall-window MS/PERIOD_MS the window thread sleeps MS every PERIOD_MS meanwhile,
//      which the line must not notice.
//
//   3. With --quick-cycle also: mailboxes naming one locomotive (a random one) while 1,
//      12 or 99 run; "Notaus" written to the port closed, with 1 and 99; the longest
//      time between two refreshes (speed packets) of one locomotive while a writer puts
//      a mailbox in place after every poll (99 locomotives); the poll's time per event.
//      --standard-too measures the standard cycle's figures of 3 as well.
//
// usage: station_measure [--runs N] [--seconds S] [--quick-cycle] [--tx-reserve MS]
//                        [--stop-runs N] [--writer-seconds S] [--standard-too]
//                        [--stall-window MS/PERIOD_MS]
//        (defaults: 50 mailboxes, 60 s, 20 stops, 60 s of writer)
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "monitor/line_monitor.h"
#include "serial/simulated_line.h"
#include "controller/station_controller.h"
#include "window/main_window.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kPatience{60};
const std::chrono::nanoseconds kFrame = FrameTime(LineSettings{.BaudRate = TBaudRate::br19200});

void Pump(std::chrono::nanoseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(200us);
  }
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto give_up = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(200us);
  }
  return true;
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RenameIntoPlace(const std::string& name, std::string_view bytes) {
  WriteFile(name + ".new", bytes);
  std::filesystem::rename(name + ".new", name);
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SpeedLine(int speed) {
  return (speed < 10 ? "+0" : "+") + std::to_string(speed) + "\r\n";
}

void WriteLoco(int number, int speed) {
  WriteFile("Lok" + std::to_string(number) + "S.txt", SpeedLine(speed));
  WriteFile("Lok" + std::to_string(number) + "F.txt",
            "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}

// The speed packet of a locomotive driving forward at `speed`, light off.
ByteString SpeedPacket(int number, int speed) {
  const auto address = static_cast<char>(number);
  const auto instruction = static_cast<char>(0x60 | speed);
  return ByteString{address, instruction, static_cast<char>(address ^ instruction)};
}

std::string Mailbox(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n)
    text += "Lok" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\r\n";
  if (first == last) text += "\r\n";  // a mailbox is examined from two lines on
  return text;
}

double Ms(std::chrono::nanoseconds t) {
  return std::chrono::duration<double, std::milli>(t).count();
}
double Us(std::chrono::nanoseconds t) {
  return std::chrono::duration<double, std::micro>(t).count();
}

template <typename T>
T Percentile(std::vector<T> values, double p) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The line as it happens: every frame with its start, and the packets decoded live.
class LineLog : public MonitorSink {
 public:
  struct Frame {
    std::chrono::nanoseconds Start;
    std::uint8_t Byte;
  };

  explicit LineLog(SimulatedLine& line) : line_(line) {
    line_.SetObserver([this](const LineEvent& e) { Take(e); });
  }
  ~LineLog() override { line_.SetObserver(nullptr); }

  void OnPacket(const Packet& packet) override {
    const std::chrono::nanoseconds end(static_cast<std::int64_t>(packet.span.endUs * 1000));
    if (packet.valid && packet.bytes.size() == 3 && (static_cast<std::uint8_t>(packet.bytes[1]) & 0xC0) == 0x40) {
      // A speed packet: the time since the same locomotive's last one.
      const auto address = static_cast<std::uint8_t>(packet.bytes[0]);
      if (refreshed_[address] > std::chrono::nanoseconds(0))
        longestRefresh_[address] = std::max(longestRefresh_[address], end - refreshed_[address]);
      refreshed_[address] = end;
    }
    if (end < watch_from_) return;
    const auto wanted = wanted_.find(packet.bytes);
    if (wanted == wanted_.end() || seen_[wanted->second]) return;
    seen_[wanted->second] = end;
    --missing_;
  }

  // Watches for the first packet equal to each of `wanted` whose end bit lies at or after
  // `from`; the packets must differ from each other.
  void Watch(const std::vector<ByteString>& wanted, std::chrono::nanoseconds from) {
    std::lock_guard lock(mutex_);
    wanted_.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) wanted_.emplace(wanted[i], i);
    seen_.assign(wanted.size(), std::nullopt);
    missing_ = wanted.size();
    watch_from_ = from;
  }

  // When the end bit of the last watched packet was on the line, once all have been seen.
  std::optional<std::chrono::nanoseconds> AllSeen() {
    std::lock_guard lock(mutex_);
    if (missing_ > 0) return std::nullopt;
    std::chrono::nanoseconds last{0};
    for (const auto& end : seen_) last = std::max(last, *end);
    return last;
  }

  // The longest time between two speed packets of one locomotive, over all of them,
  // since the last call; and the locomotive.
  std::pair<std::chrono::nanoseconds, int> LongestRefresh() {
    std::lock_guard lock(mutex_);
    const auto most = std::max_element(longestRefresh_.begin(), longestRefresh_.end());
    const std::pair<std::chrono::nanoseconds, int> result{*most, static_cast<int>(most - longestRefresh_.begin())};
    longestRefresh_.fill(std::chrono::nanoseconds(0));
    return result;
  }
  std::optional<std::chrono::nanoseconds> LastClose() {
    std::lock_guard lock(mutex_);
    return lastClose_;
  }

  std::vector<Frame> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::uint64_t BitErrors() {
    std::lock_guard lock(mutex_);
    return monitor_ ? monitor_->stats().bitErrors : 0;
  }

 private:
  // Runs with the line's mutex held: only quick work.
  void Take(const LineEvent& e) {
    std::lock_guard lock(mutex_);
    switch (e.What) {
      case LineEvent::Kind::Open:
      case LineEvent::Kind::Baud:
        monitor_.emplace(*this, static_cast<double>(e.Value));
        break;
      case LineEvent::Kind::Close:
        lastClose_ = e.Time;
        break;
      case LineEvent::Kind::Tx:
        frames_.push_back({e.Time, static_cast<std::uint8_t>(e.Value)});
        if (monitor_) monitor_->Feed(static_cast<std::uint8_t>(e.Value), Us(e.Time));
        break;
      default:
        break;
    }
  }

  SimulatedLine& line_;
  std::mutex mutex_;
  std::optional<LineMonitor> monitor_;  // guarded by mutex_
  std::vector<Frame> frames_;           // guarded by mutex_
  // The watched packets, guarded by mutex_.
  std::map<ByteString, std::size_t> wanted_;
  std::vector<std::optional<std::chrono::nanoseconds>> seen_;
  std::size_t missing_ = 0;
  std::chrono::nanoseconds watch_from_ = std::chrono::nanoseconds::max();
  std::array<std::chrono::nanoseconds, 256> refreshed_{};       // guarded by mutex_
  std::array<std::chrono::nanoseconds, 256> longestRefresh_{};  // guarded by mutex_
  std::optional<std::chrono::nanoseconds> lastClose_;           // guarded by mutex_
};

// One station in a scratch working directory of its own.
class Station {
 public:
  Station() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "station-measure-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~Station() {
    form_.reset();
    station_.reset();
    log_.reset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  void Start(const SignalOptions& options) {
    station_ = std::make_unique<StationController>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .Signal = options});
    form_ = std::make_unique<TForm1>(*station_);
    // Direct, after the controller's own handler, on the line thread: the poll of this
    // event is done.
    QObject::connect(&station_->ComPort1, &TComPort::OnTxEmpty, [this] {
      std::lock_guard lock(mutex_);
      pollTimes_.push_back(station_->Cycle.LastPollTime());
      if (afterEvent_) afterEvent_();
    });
    form_->ShowAndActivate();
    if (!PumpUntil([&] { return station_->State().Started; })) throw std::runtime_error("no start");
  }

  // "Notaus-Reset" after an emergency stop.
  void Reset() {
    if (!PumpUntil([&] { return form_->Resetbutton->isEnabled(); })) throw std::runtime_error("no stop");
    form_->Resetbutton->click();
  }

  std::vector<std::chrono::nanoseconds> TakePollTimes() {
    std::lock_guard lock(mutex_);
    return std::exchange(pollTimes_, {});
  }
  // `then` runs on the line thread after each event's handler.
  void AfterEachEvent(std::function<void()> then) {
    std::lock_guard lock(mutex_);
    afterEvent_ = std::move(then);
  }

  // Writes the mailbox and waits until the station has taken it.
  void Take(const std::string& mailbox) {
    RenameIntoPlace("aktuell.txt", mailbox);
    if (!PumpUntil([] { return ReadFile("aktuell.txt") == "Lok 3\r\n"; }))
      throw std::runtime_error("mailbox not taken");
  }

  std::chrono::nanoseconds StreamTime() const { return kFrame * static_cast<std::int64_t>(StreamBytes()); }
  std::size_t StreamBytes() const { return Stream().size(); }
  // A copy of the stream, taken on the line thread that owns it.
  ByteString Stream() const {
    ByteString stream;
    QMetaObject::invokeMethod(
        station_.get(), [&] { stream = station_->Core.TrackStream; }, Qt::BlockingQueuedConnection);
    return stream;
  }

  SimulatedLine& Line() { return line_; }
  LineLog& Log() { return *log_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
  SimulatedLine line_;
  std::unique_ptr<LineLog> log_ = std::make_unique<LineLog>(line_);
  std::unique_ptr<StationController> station_;
  std::unique_ptr<TForm1> form_;
  std::mutex mutex_;  // guards the two below, which the line thread's events write
  std::vector<std::chrono::nanoseconds> pollTimes_;
  std::function<void()> afterEvent_;
};

const char* CycleName(const SignalOptions& options) { return options.QuickCycle ? "quick" : "standard"; }

std::string PollFigures(const std::vector<std::chrono::nanoseconds>& polls) {
  char text[96];
  std::snprintf(text, sizeof text, "%6.2f  %6.2f  %6.2f", Ms(Percentile(polls, 0.5)), Ms(Percentile(polls, 0.99)),
                Ms(Percentile(polls, 1.0)));
  return text;
}

// `allNamed`: every mailbox names every locomotive, timed to the last one's new packet;
// else each names one of them, chosen at random.
void MeasureLatency(const SignalOptions& options, int locos, bool allNamed, int runs, std::mt19937& random) {
  Station station;
  for (int n = 1; n <= locos; ++n) WriteLoco(n, 1);
  WriteFile("aktuell.txt", "Lok 3\r\n");
  station.Start(options);
  station.Take(Mailbox(1, locos));
  Pump(2 * station.StreamTime());  // the stream of these locomotives is running now
  station.TakePollTimes();

  std::vector<std::chrono::nanoseconds> latencies;
  std::vector<int> speeds(static_cast<std::size_t>(locos) + 1, 1);
  for (int run = 0; run < runs; ++run) {
    std::uniform_int_distribution<std::int64_t> phase(0, station.StreamTime().count());
    Pump(std::chrono::nanoseconds(phase(random)));
    const int speed = 2 + run % 13;  // differs from the speed of the run before
    std::vector<ByteString> wanted;
    int first = 1;
    int last = locos;
    if (!allNamed) first = last = std::uniform_int_distribution<int>(1, locos)(random);
    for (int n = first; n <= last; ++n) {
      const int next = speeds[static_cast<std::size_t>(n)] == speed ? speed + 1 : speed;
      speeds[static_cast<std::size_t>(n)] = next;
      WriteLoco(n, next);
      wanted.push_back(SpeedPacket(n, next));
    }
    WriteFile("aktuell.txt.new", Mailbox(first, last));
    const std::chrono::nanoseconds written = station.Line().Now();
    station.Log().Watch(wanted, written);
    std::filesystem::rename("aktuell.txt.new", "aktuell.txt");
    std::optional<std::chrono::nanoseconds> seen;
    if (!PumpUntil([&] { return (seen = station.Log().AllSeen()).has_value(); }))
      throw std::runtime_error("a new command never reached the line");
    latencies.push_back(*seen - written);
    if (!PumpUntil([] { return ReadFile("aktuell.txt") == "Lok 3\r\n"; }))
      throw std::runtime_error("mailbox not taken");
  }
  const double stream = Ms(station.StreamTime());
  const double p50 = Ms(Percentile(latencies, 0.5));
  const double max = Ms(Percentile(latencies, 1.0));
  std::printf("%-8s  %5d  %5s  %12zu  %9.1f  %8.1f  %8.1f  %8.1f  %10.2f  %10.2f  %s\n", CycleName(options), locos,
              allNamed ? "all" : "one", station.StreamBytes(), stream, p50, Ms(Percentile(latencies, 0.99)), max,
              p50 / stream, max / stream, PollFigures(station.TakePollTimes()).c_str());
}

// "Notaus" written at a random moment, to the port closed (the line's CLOSE); a click on
// "Notaus-Reset" after each.
void MeasureStops(const SignalOptions& options, int locos, int runs, std::mt19937& random) {
  Station station;
  for (int n = 1; n <= locos; ++n) WriteLoco(n, 5);
  WriteFile("aktuell.txt", "Lok 3\r\n");
  station.Start(options);
  station.Take(Mailbox(1, locos));
  Pump(2 * station.StreamTime());
  std::vector<std::chrono::nanoseconds> stops;
  for (int run = 0; run < runs; ++run) {
    std::uniform_int_distribution<std::int64_t> phase(0, station.StreamTime().count());
    Pump(std::chrono::nanoseconds(phase(random)));
    WriteFile("aktuell.txt.new", "Notaus\r\nLok01\r\n");
    const std::chrono::nanoseconds written = station.Line().Now();
    std::filesystem::rename("aktuell.txt.new", "aktuell.txt");
    std::optional<std::chrono::nanoseconds> closed;
    if (!PumpUntil([&] { return (closed = station.Log().LastClose()).has_value() && *closed >= written; }))
      throw std::runtime_error("the signal did not stop");
    stops.push_back(*closed - written);
    station.Reset();
    Pump(std::max(2 * station.StreamTime(), std::chrono::nanoseconds(200ms)));
  }
  std::printf("%-8s  %5d  stream %7.1f ms   Notaus to port closed: p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms  (%d stops)\n",
              CycleName(options), locos, Ms(station.StreamTime()), Ms(Percentile(stops, 0.5)),
              Ms(Percentile(stops, 0.99)), Ms(Percentile(stops, 1.0)), runs);
}

// A writer that puts a mailbox naming one locomotive in place right after every poll
// that took the one before; the longest time between two speed packets of any locomotive.
void MeasureWriter(const SignalOptions& options, int locos, std::chrono::seconds span, std::mt19937& random) {
  Station station;
  for (int n = 1; n <= locos; ++n) WriteLoco(n, 5);
  WriteFile("aktuell.txt", "Lok 3\r\n");
  station.Start(options);
  station.Take(Mailbox(1, locos));
  Pump(2 * station.StreamTime());
  station.Log().LongestRefresh();
  int written = 0;
  station.AfterEachEvent([&] {
    if (ReadFile("aktuell.txt") != "Lok 3\r\n") return;
    const int n = std::uniform_int_distribution<int>(1, locos)(random);
    RenameIntoPlace("aktuell.txt", Mailbox(n, n));  // the same files: the same packets
    ++written;
  });
  Pump(span);
  station.AfterEachEvent(nullptr);
  const auto [longest, address] = station.Log().LongestRefresh();
  std::printf("%-8s  %5d  stream %7.1f ms   a mailbox after every poll for %lld s (%d mailboxes): longest time "
              "between two speed packets of one locomotive %.1f ms (locomotive %d); twice the stream %.1f ms\n",
              CycleName(options), locos, Ms(station.StreamTime()), static_cast<long long>(span.count()), written,
              Ms(longest), address, 2 * Ms(station.StreamTime()));
}

// The window thread sleeping `sleep` every `period`, as a long repaint or dialog holds it.
struct WindowStall {
  std::chrono::milliseconds sleep{0};
  std::chrono::milliseconds period{0};
};

void MeasureGaps(const SignalOptions& options, std::chrono::seconds span, const WindowStall& stall) {
  Station station;
  WriteLoco(7, 5);
  WriteLoco(12, 9);
  WriteFile("aktuell.txt", "Lok 3\r\n");
  station.Start(options);
  station.Take(Mailbox(7, 7) + "Lok12\r\n");
  Pump(2 * station.StreamTime());
  const ByteString stream = station.Stream();
  station.Line().ResetStatistics();
  const std::chrono::nanoseconds from = station.Line().Now();
  // How late a thread wakes on this machine meanwhile: a stall here idles any line.
  std::vector<std::chrono::nanoseconds> overslept;
  QTimer stallTimer;
  int windowStalls = 0;
  if (stall.period.count() > 0) {
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
      std::this_thread::sleep_for(stall.sleep);
      ++windowStalls;
    });
    stallTimer.start(stall.period);
  }
  {
    std::jthread sampler([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const auto before = Clock::now();
        std::this_thread::sleep_for(500us);
        overslept.push_back(Clock::now() - before - 500us);
      }
    });
    Pump(span);
  }
  stallTimer.stop();
  const LineStatistics stats = station.Line().Statistics();
  const std::vector<LineLog::Frame> frames = station.Log().Frames();

  // The stream repeats unchanged: find its first whole copy after `from`, then each
  // boundary lies a stream length further on.
  std::size_t first = 0;
  while (first < frames.size() && frames[first].Start < from) ++first;
  const auto matches = [&](std::size_t at) {
    if (at + stream.size() > frames.size()) return false;
    for (std::size_t i = 0; i < stream.size(); ++i)
      if (frames[at + i].Byte != static_cast<std::uint8_t>(stream[i])) return false;
    return true;
  };
  while (first < frames.size() && !matches(first)) ++first;
  std::vector<std::chrono::nanoseconds> gaps;
  std::size_t at = first + stream.size();
  for (; matches(at); at += stream.size())
    gaps.push_back(frames[at].Start - (frames[at - 1].Start + kFrame));
  const auto idle = std::count_if(gaps.begin(), gaps.end(),
                                  [](auto g) { return g > std::chrono::microseconds(1); });

  std::printf(
      "%s cycle: idle line between streams, %lld s with two locomotives (stream %zu bytes, %.1f ms):\n",
      CycleName(options), static_cast<long long>(span.count()), stream.size(), Ms(station.StreamTime()));
  if (stall.period.count() > 0)
    std::printf("  the window thread slept %lld ms every %lld ms meanwhile: %d times\n",
                static_cast<long long>(stall.sleep.count()), static_cast<long long>(stall.period.count()),
                windowStalls);
  std::printf("  idle line between any two frames: %llu of %llu frames follow one; p99 %.0f us, max %.0f us\n",
              static_cast<unsigned long long>(stats.Gaps.Count() - stats.Gaps.Zeros()),
              static_cast<unsigned long long>(stats.Gaps.Count()), Us(stats.Gaps.Percentile(0.99)),
              Us(stats.Gaps.Max()));
  std::printf("  boundaries %zu, with idle time %lld; p50 %.0f us, p99 %.0f us, max %.0f us\n",
              gaps.size(), static_cast<long long>(idle), Us(Percentile(gaps, 0.5)),
              Us(Percentile(gaps, 0.99)), Us(Percentile(gaps, 1.0)));
  std::printf(
      "  OnTxEmpty to the next write (hidden by the 16-byte FIFO up to %.1f ms): p50 %.0f us, p99 "
      "%.0f us, "
      "max %.0f us\n",
      Ms(kFrame * 17), Us(stats.RefillLatency.Percentile(0.5)),
      Us(stats.RefillLatency.Percentile(0.99)), Us(stats.RefillLatency.Max()));
  std::printf("  bit errors while running: %llu\n",
              static_cast<unsigned long long>(station.Log().BitErrors()));
  const auto stalls = std::count_if(overslept.begin(), overslept.end(),
                                    [](auto late) { return late > kFrame * 17; });
  std::printf(
      "  machine meanwhile: a 500 us sleep overslept p50 %.0f us, p99 %.0f us, max %.0f us; "
      "%lld times by more than the FIFO's %.1f ms\n",
      Us(Percentile(overslept, 0.5)), Us(Percentile(overslept, 0.99)),
      Us(Percentile(overslept, 1.0)), static_cast<long long>(stalls), Ms(kFrame * 17));
  if (at < frames.size() - stream.size())
    std::printf("  (the stream changed after %zu boundaries)\n", gaps.size());
}

}  // namespace
}  // namespace dcc

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("station_measure"));
  int runs = 50;
  int stopRuns = 20;
  long seconds = 60;
  long writerSeconds = 60;
  bool standardToo = false;
  dcc::WindowStall stall;
  dcc::SignalOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--quick-cycle") {
      options.QuickCycle = true;
    } else if (option == "--standard-too") {
      standardToo = true;
    } else if (option == "--runs" && hasValue) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--stop-runs" && hasValue) {
      stopRuns = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--seconds" && hasValue) {
      seconds = std::max(1L, std::atol(argv[++i]));
    } else if (option == "--writer-seconds" && hasValue) {
      writerSeconds = std::max(1L, std::atol(argv[++i]));
    } else if (option == "--stall-window" && hasValue) {
      const std::string_view value = argv[++i];
      const auto slash = value.find('/');
      stall.sleep = std::chrono::milliseconds(std::atol(std::string(value.substr(0, slash)).c_str()));
      stall.period = slash == std::string_view::npos
                         ? std::chrono::milliseconds(0)
                         : std::chrono::milliseconds(std::atol(std::string(value.substr(slash + 1)).c_str()));
      if (stall.period.count() <= 0 || stall.sleep.count() < 0) {
        std::fprintf(stderr, "station_measure: --stall-window MS/PERIOD_MS\n");
        return 2;
      }
    } else if (option == "--tx-reserve" && hasValue) {
      const long ms = std::atol(argv[++i]);
      if (!dcc::TxReserveRefusal(ms).empty()) {
        std::fprintf(stderr, "station_measure: --tx-reserve: %s\n", dcc::TxReserveRefusal(ms).c_str());
        return 2;
      }
      options.TxReserve = std::chrono::milliseconds(ms);
    } else {
      std::fprintf(stderr, "station_measure: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  try {
    std::mt19937 random(20260101);
    std::printf("transmit reserve %lld ms\n", static_cast<long long>(options.TxReserve.count()));
    std::printf(
        "mailbox write to the new command of every locomotive it names on the line (%d "
        "mailboxes each, written at random moments; the last end bit counts):\n",
        runs);
    std::printf("%-8s  %5s  %5s  %12s  %9s  %8s  %8s  %8s  %10s  %10s  %s\n", "cycle", "locos", "named", "stream bytes",
                "stream ms", "p50 ms", "p99 ms", "max ms", "p50/stream", "max/stream", "poll ms p50 p99 max");
    for (const int locos : {1, 12, 99}) dcc::MeasureLatency(options, locos, true, runs, random);
    if (options.QuickCycle || standardToo) {
      for (const int locos : {12, 99}) dcc::MeasureLatency(options, locos, false, runs, random);
      for (const int locos : {1, 99}) dcc::MeasureStops(options, locos, stopRuns, random);
      dcc::MeasureWriter(options, 99, std::chrono::seconds(writerSeconds), random);
    }
    dcc::MeasureGaps(options, std::chrono::seconds(seconds), stall);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station_measure: %s\n", e.what());
    return 1;
  }
  return 0;
}
