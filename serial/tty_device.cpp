// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty_device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include <fcntl.h>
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
