// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty_device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include "serial/com_error.h"
#include "serial/console_guard.h"
#include "serial/tty_custom_rate.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;

struct SpeedRow {
  std::uint32_t Baud;
  speed_t Code;
};

// clang-format off
constexpr SpeedRow kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kDataBitFlags[] = {CS5, CS6, CS7, CS8};  // dbFive to dbEight
// clang-format on

// TIOCOUTQ is polled at this interval at most once the queue is nearly empty; short
// against the 8.3 ms that a 16-byte FIFO takes to drain at 19200 baud.
constexpr std::chrono::microseconds kMaxEmptyPoll{500};
constexpr std::chrono::microseconds kMinEmptyPoll{100};
constexpr std::size_t kUartFifo = 16;  // 16550: the driver refills the FIFO this many at a time

[[noreturn]] void Fail(ComFailure failure, const char* call) { ThrowErrno(failure, errno, call); }

// TIOCMIWAIT has no timeout and nothing but a signal ends it early: a waiter gets this
// signal, whose handler does nothing, so that the ioctl returns EINTR. Installed once per
// process, without SA_RESTART.
int ModemWakeSignal() {
  static const int signal = [] {
    const int number = SIGRTMIN + kModemWakeSignalOffset;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(number, &action, nullptr);
    return number;
  }();
  return signal;
}

constexpr int kModemLineBits[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_CD};  // indexed by ModemInput

// Kicks the threads waiting in TIOCMIWAIT out of the ioctl: at their deadline or stop
// (again every kKickRetry until they have left, since a signal that lands just before the
// ioctl is entered is lost), and every kRecheck to look at the counters again, since an
// edge between reading them and entering the ioctl would only end the wait at the next.
class ModemWaitKicker {
 public:
  static constexpr std::chrono::milliseconds kKickRetry{1};
  static constexpr std::chrono::milliseconds kRecheck{10};

  struct Waiter {
    pthread_t Thread;
    Deadline Until;
    std::stop_token Stop;
    Clock::time_point NextKick;
  };
  using Handle = std::list<Waiter>::iterator;

  ~ModemWaitKicker() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    changed_.notify_all();
    thread_.join();
  }

  Handle Enter(Deadline until, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token own) { Loop(own); });
    waiters_.push_back({pthread_self(), until, std::move(stop), Clock::now() + kRecheck});
    ++version_;
    changed_.notify_all();
    return std::prev(waiters_.end());
  }

  void Leave(Handle handle) {
    std::lock_guard lock(mutex_);
    waiters_.erase(handle);
  }

  void Notify() {
    std::lock_guard lock(mutex_);
    ++version_;
    changed_.notify_all();
  }

 private:
  void Loop(std::stop_token own) {
    std::unique_lock lock(mutex_);
    while (!own.stop_requested()) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (Waiter& w : waiters_) {
        const bool ending = w.Stop.stop_requested() || now >= w.Until;
        if (ending || now >= w.NextKick) {
          pthread_kill(w.Thread, ModemWakeSignal());
          w.NextKick = now + (ending ? std::chrono::duration_cast<Clock::duration>(kKickRetry) : kRecheck);
        }
        next = std::min({next, w.NextKick, ending ? w.NextKick : w.Until});
      }
      const auto seen = version_;
      const auto changed = [&] { return version_ != seen; };
      if (next == Clock::time_point::max())
        changed_.wait(lock, own, changed);
      else
        changed_.wait_until(lock, own, next, changed);
    }
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<Waiter> waiters_;  // guarded by mutex_; removed by their own thread before it returns
  std::uint64_t version_ = 0;  // guarded by mutex_; a new waiter or a stop
  std::jthread thread_;        // started at the first wait
};

const SpeedRow* FindSpeed(std::uint32_t baud) {
  const auto row = std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [&](const SpeedRow& r) { return r.Baud == baud; });
  return row == std::end(kSpeeds) ? nullptr : row;
}

class TtyDevice final : public PortDevice {
 public:
  TtyDevice(SysCalls& sys, int fd) : sys_(sys), fd_(fd) {}

  ~TtyDevice() override {
    if (found_) RetryOnEintr([&] { return sys_.Tcsetattr(fd_, TCSANOW, &*found_); });
    if (claimed_) sys_.IoctlNone(fd_, TIOCNXCL);
    // Never retried: the descriptor is released even when close reports EINTR.
    sys_.Close(fd_);
    for (int fd : wake_)
      if (fd != -1) sys_.Close(fd);
  }

  // Steps 2 to 4 of the opening; see tty_device.h.
  void Setup(const LineSettings& settings) {
    if (RetryOnEintr([&] { return sys_.Flock(fd_, LOCK_EX | LOCK_NB); }) == -1) Fail(ComFailure::OpenPort, "flock");
    if (RetryOnEintr([&] { return sys_.IoctlNone(fd_, TIOCEXCL); }) == -1) Fail(ComFailure::OpenPort, "TIOCEXCL");
    claimed_ = true;
    // A device without modem lines has nothing to set; any real failure shows again at
    // the first explicit line change.
    int lines = TIOCM_DTR;
    RetryOnEintr([&] {
      return sys_.IoctlInt(fd_, settings.ControlDTR == TDTRFlowControl::dtrEnable ? TIOCMBIS : TIOCMBIC, &lines);
    });
    lines = TIOCM_RTS;
    RetryOnEintr([&] {
      return sys_.IoctlInt(fd_, settings.ControlRTS == TRTSFlowControl::rtsEnable ? TIOCMBIS : TIOCMBIC, &lines);
    });
    struct termios found {};
    if (RetryOnEintr([&] { return sys_.Tcgetattr(fd_, &found); }) == -1) Fail(ComFailure::OpenPort, "tcgetattr");
    found_ = found;
    if (sys_.Pipe2(wake_, O_NONBLOCK | O_CLOEXEC) == -1) Fail(ComFailure::OpenPort, "pipe2");
    SetTermios(settings);
    applied_ = settings;
  }

  void ApplyLine(const LineSettings& settings) override {
    try {
      SetTermios(settings);
    } catch (const ComSystemError&) {
      // A custom rate is refused after tcsetattr has taken the rest, with the speed found
      // at opening: put back what the line had, as far as the driver lets us.
      try {
        SetTermios(applied_);
      } catch (const ComSystemError&) {
      }
      throw;
    }
    if (settings.ControlDTR != applied_.ControlDTR) SetModemLine(TIOCM_DTR, settings.ControlDTR == TDTRFlowControl::dtrEnable, ComFailure::SetCommState);
    if (settings.ControlRTS != applied_.ControlRTS) SetModemLine(TIOCM_RTS, settings.ControlRTS == TRTSFlowControl::rtsEnable, ComFailure::SetCommState);
    applied_ = settings;
  }

  std::uint32_t AppliedRate() const override { return appliedRate_; }

  void SetDtr(bool high) override { SetModemLine(TIOCM_DTR, high, ComFailure::EscapeCommFunction); }
  void SetRts(bool high) override { SetModemLine(TIOCM_RTS, high, ComFailure::EscapeCommFunction); }

  std::size_t WriteSome(std::string_view bytes) override {
    const ssize_t n = RetryOnEintr([&] { return sys_.Write(fd_, bytes.data(), bytes.size()); });
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Fail(ComFailure::WriteFile, "write");
  }

  std::size_t OutputQueued() override {
    int queued = 0;
    if (RetryOnEintr([&] { return sys_.IoctlInt(fd_, TIOCOUTQ, &queued); }) == -1) Fail(ComFailure::WriteFile, "TIOCOUTQ");
    return static_cast<std::size_t>(std::max(queued, 0));
  }

  WaitResult WaitForRoom(Deadline deadline) override {
    struct pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLOUT, 0}};
    const int n = PollUntil(fds, 2, deadline);
    if (n == 0) return WaitResult::TimedOut;
    if (fds[0].revents != 0) return TakeWake();
    // POLLOUT, or POLLERR/POLLHUP on a vanished device: the next write tells which.
    return WaitResult::Ready;
  }

  WaitResult WaitQueueLow(std::chrono::nanoseconds reserve, Deadline deadline) override {
    // No poll event says "output queue this low", so TIOCOUTQ is sampled: first sleep
    // through the FIFO loads that must come before the queue can be low enough, then
    // poll about once a frame.
    for (;;) {
      const std::size_t queued = OutputQueued();
      const auto frame = frame_.load();
      const auto allowed = static_cast<std::size_t>(reserve.count() / std::max<std::int64_t>(frame, 1));
      if (queued <= allowed) return WaitResult::Ready;
      const auto loadsAhead = (queued - allowed - 1) / kUartFifo;
      const auto fine = std::clamp<std::chrono::nanoseconds>(std::chrono::nanoseconds{frame}, kMinEmptyPoll, kMaxEmptyPoll);
      const auto pause = std::max<std::chrono::nanoseconds>(fine, std::chrono::nanoseconds{frame} * static_cast<std::int64_t>(loadsAhead * kUartFifo));
      const auto now = Clock::now();
      if (now >= deadline) return WaitResult::TimedOut;
      struct pollfd wake = {wake_[0], POLLIN, 0};
      if (PollUntil(&wake, 1, std::min(deadline, Deadline(now + pause))) > 0) return TakeWake();
    }
  }

  WaitResult Drain(Deadline deadline) override {
    const WaitResult queue = WaitQueueLow(std::chrono::nanoseconds{0}, deadline);
    if (queue != WaitResult::Ready) return queue;
    if (RetryOnEintr([&] { return sys_.Tcdrain(fd_); }) == -1) Fail(ComFailure::WriteFile, "tcdrain");
    return WaitResult::Ready;
  }

  void Purge() override {
    if (RetryOnEintr([&] { return sys_.Tcflush(fd_, TCIOFLUSH); }) == -1) Fail(ComFailure::PurgeComm, "tcflush");
  }

  void Wake() override {
    const char one = 1;
    // A full pipe is already a pending wake.
    RetryOnEintr([&] { return sys_.Write(wake_[1], &one, 1); });
  }

  ModemSample ReadModemInputs() override { return SampleModem(ComFailure::GetCommModemStatus, Clock::now()); }

  ModemWait WaitModemEdge(ModemInputSet watch, const ModemCounts& seen, std::stop_token stop,
                          Deadline deadline) override {
    unsigned long mask = 0;
    for (ModemInput input : kModemInputs)
      if (watch.Has(input)) mask |= static_cast<unsigned long>(kModemLineBits[IndexOf(input)]);
    const auto handle = kicker_.Enter(deadline, stop);
    const std::stop_callback wakeOnStop(stop, [this] { kicker_.Notify(); });
    struct Leave {
      ModemWaitKicker& Kicker;
      ModemWaitKicker::Handle Handle;
      ~Leave() { Kicker.Leave(Handle); }
    } leave{kicker_, handle};
    bool wokeOnEdge = false;
    Clock::time_point wokeAt{};
    for (;;) {
      ModemSample sample = SampleModem(ComFailure::WaitCommEvent, wokeOnEdge ? wokeAt : Clock::now());
      std::uint64_t edges = 0;
      for (ModemInput input : kModemInputs)
        if (watch.Has(input) && sample.Counts.Of(input) > seen.Of(input)) edges += sample.Counts.Of(input) - seen.Of(input);
      if (edges > 0) {
        // Timed at the wake-up only when this wait woke on exactly that one edge.
        sample.Exact = wokeOnEdge && edges == 1;
        if (!sample.Exact) sample.At = Clock::now();
        return {ModemWaitEnd::Edge, sample};
      }
      sample.At = Clock::now();
      if (stop.stop_requested()) return {ModemWaitEnd::Stopped, sample};
      if (sample.At >= deadline) return {ModemWaitEnd::TimedOut, sample};
      // Not retried on EINTR: that is how the kicker ends it.
      const int result = sys_.IoctlValue(fd_, TIOCMIWAIT, mask);
      wokeAt = Clock::now();
      if (result == -1 && errno != EINTR) Fail(ComFailure::WaitCommEvent, "TIOCMIWAIT");
      wokeOnEdge = result == 0;
    }
  }

 private:
  void SetTermios(const LineSettings& settings) {
    const struct termios wanted = RawTermios(*found_, settings);
    if (RetryOnEintr([&] { return sys_.Tcsetattr(fd_, TCSANOW, &wanted); }) == -1) Fail(ComFailure::SetCommState, "tcsetattr");
    const std::uint32_t baud = BaudOf(settings.BaudRate);
    if (FindSpeed(baud) == nullptr &&
        RetryOnEintr([&] { return SetCustomRate(sys_, fd_, baud); }) == -1)
      Fail(ComFailure::SetCommState, "TCSETS2");
    ReadBackRate(baud);
    frame_ = FrameTime(settings).count();
  }

  // What the driver made of the rate; one that cannot be asked is taken at `otherwise`.
  void ReadBackRate(std::uint32_t otherwise) {
    std::uint32_t applied = 0;
    const bool read = RetryOnEintr([&] { return ReadRate(sys_, fd_, &applied); }) == 0;
    appliedRate_ = read && applied != 0 ? applied : otherwise;
  }

  void SetModemLine(int line, bool high, ComFailure failure) {
    if (RetryOnEintr([&] { return sys_.IoctlInt(fd_, high ? TIOCMBIS : TIOCMBIC, &line); }) == -1)
      Fail(failure, high ? "TIOCMBIS" : "TIOCMBIC");
  }

  // ppoll until the deadline; retried on EINTR with the time that is left.
  int PollUntil(struct pollfd* fds, nfds_t count, Deadline deadline) {
    const int n = RetryOnEintr([&] {
      if (deadline == kNoDeadline) return sys_.Ppoll(fds, count, nullptr);
      const auto left = std::max<std::chrono::nanoseconds>(deadline - Clock::now(), std::chrono::nanoseconds{0});
      const struct timespec timeout = {static_cast<time_t>(left.count() / 1'000'000'000),
                                       static_cast<long>(left.count() % 1'000'000'000)};
      return sys_.Ppoll(fds, count, &timeout);
    });
    if (n == -1) Fail(ComFailure::WriteFile, "ppoll");
    return n;
  }

  // TIOCMGET for the levels and TIOCGICOUNT for the edges, at `at`.
  ModemSample SampleModem(ComFailure failure, Clock::time_point at) {
    int bits = 0;
    if (RetryOnEintr([&] { return sys_.IoctlInt(fd_, TIOCMGET, &bits); }) == -1) Fail(failure, "TIOCMGET");
    struct serial_icounter_struct counters {};
    if (RetryOnEintr([&] { return sys_.IoctlPtr(fd_, TIOCGICOUNT, &counters); }) == -1) Fail(failure, "TIOCGICOUNT");
    ModemSample sample;
    sample.At = at;
    const int raw[] = {counters.cts, counters.dsr, counters.dcd};
    std::lock_guard lock(countMutex_);
    for (ModemInput input : kModemInputs) {
      const std::size_t i = IndexOf(input);
      sample.Levels[i] = (bits & kModemLineBits[i]) != 0;
      // The driver's counters are ints that wrap; the device counts on in 64 bits.
      const auto now = static_cast<std::uint32_t>(raw[i]);
      if (counted_) total_.Edges[i] += static_cast<std::uint32_t>(now - lastRaw_[i]);
      lastRaw_[i] = now;
    }
    counted_ = true;
    sample.Counts = total_;
    return sample;
  }

  WaitResult TakeWake() {
    char drain[64];
    while (RetryOnEintr([&] { return sys_.Read(wake_[0], drain, sizeof drain); }) > 0) {
    }
    return WaitResult::Woken;
  }

  SysCalls& sys_;
  const int fd_;
  int wake_[2] = {-1, -1};                // wakes a wait of the event thread
  std::optional<struct termios> found_;   // restored at close; set once while opening
  bool claimed_ = false;
  LineSettings applied_;                  // owner thread only
  std::uint32_t appliedRate_ = 0;         // owner thread only; as read back after setting
  std::atomic<std::int64_t> frame_{0};    // frame time in ns, read by the event thread
  std::mutex countMutex_;                 // guards the three below
  bool counted_ = false;                  // the counters have been read once
  std::array<std::uint32_t, 3> lastRaw_{};
  ModemCounts total_;                     // edges since the first reading
  ModemWaitKicker kicker_;                // last: its thread goes first
};

}  // namespace

struct termios RawTermios(const struct termios& found, const LineSettings& s) {
  const auto refuse = [] { ThrowErrno(ComFailure::SetCommState, EINVAL, "termios"); };
  if (BaudOf(s.BaudRate) == 0) refuse();
  if (s.ControlDTR == TDTRFlowControl::dtrHandshake || s.ControlRTS == TRTSFlowControl::rtsHandshake ||
      s.ControlRTS == TRTSFlowControl::rtsToggle || s.OutDSRFlow)
    refuse();
  if (s.StopBits == TStopBits::sbOne5StopBits && s.DataBits != TDataBits::dbFive) refuse();  // CSTOPB gives 1.5 only with 5 bits

  struct termios t = found;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | kDataBitFlags[static_cast<int>(s.DataBits) - 5];
  if (s.StopBits != TStopBits::sbOneStopBit) t.c_cflag |= CSTOPB;
  switch (s.Parity) {
    case TParityBits::prNone: break;
    case TParityBits::prOdd: t.c_cflag |= PARENB | PARODD; break;
    case TParityBits::prEven: t.c_cflag |= PARENB; break;
    case TParityBits::prMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParityBits::prSpace: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (s.OutCTSFlow) t.c_cflag |= CRTSCTS;
  if (s.XonXoffOut) t.c_iflag |= IXON;
  if (s.XonXoffIn) t.c_iflag |= IXOFF;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // Another rate keeps the speed found here; the device sets it through termios2.
  if (const SpeedRow* speed = FindSpeed(BaudOf(s.BaudRate))) {
    cfsetispeed(&t, speed->Code);
    cfsetospeed(&t, speed->Code);
  }
  return t;
}

std::unique_ptr<PortDevice> OpenTtyDevice(SysCalls& sys, const std::string& path, const LineSettings& settings,
                                          const std::vector<std::string>& consoles) {
  RefuseConsole(sys, path, consoles);
  const int fd = RetryOnEintr([&] { return sys.Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd == -1) Fail(ComFailure::OpenPort, "open");
  auto device = std::make_unique<TtyDevice>(sys, fd);  // owns fd from here on
  device->Setup(settings);
  return device;
}

}  // namespace dcc
