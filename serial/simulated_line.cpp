// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/simulated_line.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <span>
#include <system_error>

#include "serial/com_error.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The line's own thread makes frames visible at most this late, waking at most once per
// this span instead of at every frame (about 4 frames at 19200 baud).
constexpr std::chrono::milliseconds kVisibleBatch{2};

// A modem wait looks at the line again at least this often (a closing it missed).
constexpr std::chrono::milliseconds kInputRecheck{50};

// How one kind of event is written as text. The table below is indexed by the kind's value, so its
// rows must follow the enum's order; the static_assert checks only how many there are.
struct EventName {
  LineEvent::Kind What;
  const char* Name;
  bool HasValue;
  bool Hex;
};

// clang-format off
constexpr EventName kEventNames[] = {
    {LineEvent::Kind::Open,  "OPEN",  true,  false},
    {LineEvent::Kind::Close, "CLOSE", false, false},
    {LineEvent::Kind::Baud,  "BAUD",  true,  false},
    {LineEvent::Kind::Dtr,   "DTR",   true,  false},
    {LineEvent::Kind::Rts,   "RTS",   true,  false},
    {LineEvent::Kind::Tx,    "TX",    true,  true},
};
// clang-format on
static_assert(std::size(kEventNames) == static_cast<std::size_t>(LineEvent::Kind::Tx) + 1);

// Accepts only a rate above zero and modem lines held at a fixed level; Open and ApplyLine answer
// the handshake and toggle modes with EINVAL.
bool Modelled(const LineSettings& s) {
  return BaudOf(s.BaudRate) > 0 &&
         (s.ControlDTR == TDTRFlowControl::dtrDisable || s.ControlDTR == TDTRFlowControl::dtrEnable) &&
         (s.ControlRTS == TRTSFlowControl::rtsDisable || s.ControlRTS == TRTSFlowControl::rtsEnable);
}

// Into a buffer of the caller's, so that recording an event allocates nothing.
std::string_view FormatInto(const LineEvent& event, std::span<char, 64> text) {
  const EventName& name = kEventNames[static_cast<std::size_t>(event.What)];
  const auto micros = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(event.Time).count());
  const int n = !name.HasValue
                    ? std::snprintf(text.data(), text.size(), "%" PRId64 " %s", micros, name.Name)
                    : std::snprintf(text.data(), text.size(), name.Hex ? "%" PRId64 " %s %02X" : "%" PRId64 " %s %u",
                                    micros, name.Name, static_cast<unsigned>(event.Value));
  // snprintf returns the length it wanted, or a negative value on error. Clamping to 0 to 63 keeps
  // the view inside the buffer and leaves out the terminating null.
  return {text.data(), std::min(static_cast<std::size_t>(std::max(n, 0)), text.size() - 1)};
}

}  // namespace

// A Tx event of byte 0x3F at 1.5 ms becomes "1500 TX 3F", a Baud event at the same time "1500 BAUD
// 19200".
std::string FormatLineEvent(const LineEvent& event) {
  char text[64];
  return std::string(FormatInto(event, text));
}

// One opening of the line. Dead once the line is closed through it, unplugged, or
// opened anew; then every call fails with EIO and the destructor does nothing.
class SimulatedLine::Device final : public PortDevice {
 public:
  Device(SimulatedLine& line, std::uint64_t session, std::uint32_t rate)
      : line_(line), session_(session), rate_(rate) {}

  ~Device() override {
    std::lock_guard lock(line_.mutex_);
    // A dead opening must not close the line, because a newer opening may be using it by now.
    if (!line_.Current(session_)) return;
    line_.CloseLine(Clock::now());
  }

  void ApplyLine(const LineSettings& settings) override {
    std::lock_guard lock(line_.mutex_);
    const auto now = Clock::now();
    // This advances the line first, so frames that have already started are timed and reported at
    // the old rate before frame_ changes.
    Check(ComFailure::SetCommState, now, "ApplyLine");
    if (!Modelled(settings)) ThrowErrno(ComFailure::SetCommState, EINVAL, "ApplyLine");
    const LineSettings before = line_.settings_;
    line_.settings_ = settings;
    line_.frame_ = FrameTime(settings);
    if (settings.BaudRate != before.BaudRate) line_.Emit(LineEvent::Kind::Baud, BaudOf(settings.BaudRate), now);
    // The comparison is with the previous settings and not with the present level, so a level set
    // through SetDtr stays when ControlDTR is unchanged.
    if (settings.ControlDTR != before.ControlDTR) SetLine(LineEvent::Kind::Dtr, settings.ControlDTR == TDTRFlowControl::dtrEnable, now);
    if (settings.ControlRTS != before.ControlRTS) SetLine(LineEvent::Kind::Rts, settings.ControlRTS == TRTSFlowControl::rtsEnable, now);
    line_.scheduleChanged_ = true;
    line_.changed_.notify_all();
    rate_ = BaudOf(settings.BaudRate);
  }

  // The line makes every rate exactly.
  std::uint32_t AppliedRate() const override { return rate_; }

  void SetDtr(bool high) override { ChangeLine(LineEvent::Kind::Dtr, high); }
  void SetRts(bool high) override { ChangeLine(LineEvent::Kind::Rts, high); }

  std::size_t WriteSome(std::string_view bytes) override {
    std::lock_guard lock(line_.mutex_);
    const auto now = Clock::now();
    Check(ComFailure::WriteFile, now, "write");
    // The inner min keeps the unsigned subtraction from wrapping round if the queue ever holds
    // more than its capacity.
    const std::size_t room = line_.queueCapacity_ - std::min(line_.queueCapacity_, line_.queue_.size());
    const std::size_t taken = std::min(room, bytes.size());
    if (taken == 0) return 0;
    // Measures how long the driver queue stood empty before this write. Clearing the mark makes
    // each emptying count once.
    if (line_.queueEmptiedAt_) {
      line_.stats_.RefillLatency.Add(now - *line_.queueEmptiedAt_);
      line_.queueEmptiedAt_.reset();
    }
    for (std::size_t i = 0; i < taken; ++i) line_.queue_.push_back(static_cast<std::uint8_t>(bytes[i]));
    // The FIFO is empty, so the transmit interrupt is pending and the driver loads it now.
    if (line_.fifo_.empty()) line_.LoadFifo(now);
    // Starts the first byte now if the shift register is idle; otherwise the byte waits in the
    // FIFO until shiftEnd_.
    line_.Advance(now);
    line_.scheduleChanged_ = true;
    line_.changed_.notify_all();
    return taken;
  }

  std::size_t OutputQueued() override {
    std::lock_guard lock(line_.mutex_);
    const auto now = Clock::now();
    Check(ComFailure::WriteFile, now, "TIOCOUTQ");
    return line_.queue_.size();
  }

  // The queue changes only at FIFO loads (or by a write, which notifies).
  WaitResult WaitForRoom(Deadline deadline) override {
    return WaitFor(
        deadline, [this] { return line_.queue_.size() < line_.queueCapacity_; }, [this] { return line_.NextLoad(); });
  }

  WaitResult WaitQueueLow(std::chrono::nanoseconds reserve, Deadline deadline) override {
    // With 8 data bits, no parity and one stop bit at 19200 baud a frame takes 520,833 ns, so a
    // reserve of 2 ms is met by 3 queued bytes (1.56 ms) but not by 4 (2.08 ms).
    return WaitFor(
        deadline, [this, reserve] { return line_.frame_ * static_cast<std::int64_t>(line_.queue_.size()) <= reserve; },
        [this] { return line_.NextLoad(); });
  }

  WaitResult Drain(Deadline deadline) override {
    // The last byte leaves the FIFO when its frame starts, so shiftEnd_ must have passed too.
    // NextEvent supplies the wake-up for each frame start and for the end of the last frame.
    return WaitFor(
        deadline,
        [this] { return line_.queue_.empty() && line_.fifo_.empty() && line_.shiftEnd_ <= Clock::now(); },
        [this] { return line_.NextEvent(); });
  }

  void Purge() override {
    std::lock_guard lock(line_.mutex_);
    const auto now = Clock::now();
    Check(ComFailure::PurgeComm, now, "tcflush");
    line_.DiscardPending();
    line_.scheduleChanged_ = true;
    line_.changed_.notify_all();
  }

  void Wake() override {
    std::lock_guard lock(line_.mutex_);
    // Stays set until a wait consumes it, so a call between two waits ends the next one, and
    // several calls before that merge into one.
    woken_ = true;
    line_.changed_.notify_all();
  }

  ModemSample ReadModemInputs() override {
    {
      // Released before inputMutex_ is taken. CloseLine takes inputMutex_ while holding mutex_, so
      // nesting them the other way round here could deadlock.
      std::lock_guard lock(line_.mutex_);
      Check(ComFailure::GetCommModemStatus, Clock::now(), "TIOCMGET");
    }
    std::lock_guard lock(line_.inputMutex_);
    return line_.SampleInputs(Clock::now());
  }

  ModemWait WaitModemEdge(ModemInputSet watch, const ModemCounts& seen, std::stop_token stop,
                          Deadline deadline) override {
    // Registered while no lock is held: if the stop was already requested, the callback runs right
    // here and takes inputMutex_ itself. Without it a stop would go unnoticed until the next
    // recheck.
    const std::stop_callback wakeOnStop(stop, [this] { line_.InputsChanged(); });
    for (;;) {
      {
        // Repeated in every round, because the line may be closed or unplugged during the wait;
        // the call then fails instead of waiting on.
        std::lock_guard lock(line_.mutex_);
        Check(ComFailure::WaitCommEvent, Clock::now(), "TIOCMIWAIT");
      }
      std::unique_lock lock(line_.inputMutex_);
      const auto now = Clock::now();
      // The earliest edge not yet seen, past or ahead.
      std::optional<InputEdge> first;
      for (ModemInput input : kModemInputs) {
        if (!watch.Has(input)) continue;
        for (const InputEdge& edge : line_.inputs_[IndexOf(input)].Edges) {
          // Counts rise along each track and its times never fall, so the first edge above the
          // seen count is the earliest new one of this input.
          if (edge.Count <= seen.Of(input)) continue;
          if (!first || edge.At < first->At) first = edge;
          break;
        }
      }
      // Sampled at the edge's own time, so a late caller still gets the edges one by one: with
      // edges at 1 ms and 6 ms both past, this wait shows the state at 1 ms and the next one that
      // at 6 ms. An edge also takes precedence over a stop or a passed deadline.
      if (first && first->At <= now) return {ModemWaitEnd::Edge, line_.SampleInputs(first->At)};
      if (stop.stop_requested()) return {ModemWaitEnd::Stopped, line_.SampleInputs(now)};
      if (now >= deadline) return {ModemWaitEnd::TimedOut, line_.SampleInputs(now)};
      const auto version = line_.inputVersion_;
      // Closing and unplugging count as changes too; the recheck is only a safeguard.
      const auto until = std::min({first ? first->At : Clock::time_point::max(), deadline, now + kInputRecheck});
      line_.inputChanged_.wait_until(lock, until, [&] { return line_.inputVersion_ != version || stop.stop_requested(); });
    }
  }

 private:
  // Brings the line up to now and fails as a vanished device if this opening is dead.
  void Check(ComFailure failure, Clock::time_point now, const char* call) {
    line_.Advance(now);
    if (!line_.Current(session_)) ThrowErrno(failure, EIO, call);
  }

  void SetLine(LineEvent::Kind which, bool high, Clock::time_point now) {
    (which == LineEvent::Kind::Dtr ? line_.dtr_ : line_.rts_) = high;
    line_.Emit(which, high ? 1 : 0, now);
  }

  // The event is emitted even when the line already has the level asked for.
  void ChangeLine(LineEvent::Kind which, bool high) {
    std::lock_guard lock(line_.mutex_);
    const auto now = Clock::now();
    Check(ComFailure::EscapeCommFunction, now, "TIOCMBIS/TIOCMBIC");
    SetLine(which, high, now);
  }

  template <class Ready, class NextChange>
  WaitResult WaitFor(Deadline deadline, Ready ready, NextChange nextChange) {
    std::unique_lock lock(line_.mutex_);
    for (;;) {
      const auto now = Clock::now();
      Check(ComFailure::WriteFile, now, "poll");
      // Tested before the condition, so a wake is reported even when the port is ready. The
      // deadline comes last, which makes a wait with a past deadline a plain test of the
      // condition.
      if (woken_) {
        woken_ = false;
        return WaitResult::Woken;
      }
      if (ready()) return WaitResult::Ready;
      if (now >= deadline) return WaitResult::TimedOut;
      // Wake when the condition can change, by ourselves rather than through the line's thread.
      const auto next = nextChange();
      // No predicate is needed: after any wake-up, spurious ones included, the loop advances the
      // line and tests everything again.
      line_.changed_.wait_until(lock, next ? std::min(*next, deadline) : deadline);
    }
  }

  SimulatedLine& line_;
  const std::uint64_t session_;
  std::uint32_t rate_;  // owner thread only
  bool woken_ = false;  // guarded by line_.mutex_
};

SimulatedLine::SimulatedLine(Options options) : epoch_(Clock::now()) {
  // Must precede the start of the thread, since WireLoop reads capture_.
  if (!options.CaptureFile.empty()) capture_ = std::make_unique<CaptureWriter>(options.CaptureFile);
  wire_ = std::jthread([this](std::stop_token stop) { WireLoop(stop); });
}

SimulatedLine::~SimulatedLine() {
  wire_.request_stop();
  changed_.notify_all();
  // Joined here, before any member the thread uses is destroyed.
  wire_.join();
}

void SimulatedLine::SetObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
  scheduleChanged_ = true;  // the line's thread now has (or no longer has) frames to show
  changed_.notify_all();
}

void SimulatedLine::Unplug() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // Frames that started before the unplugging are still counted and shown; the bytes behind them
  // are discarded by CloseLine.
  Advance(now);
  plugged_ = false;
  if (open_) CloseLine(now);
  changed_.notify_all();
}

void SimulatedLine::Plug() {
  std::lock_guard lock(mutex_);
  // Lets Open succeed again but revives no earlier opening; the port has to be opened anew.
  plugged_ = true;
}

bool SimulatedLine::Plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

bool SimulatedLine::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool SimulatedLine::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool SimulatedLine::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

LineSettings SimulatedLine::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

LineStatistics SimulatedLine::Statistics() {
  std::lock_guard lock(mutex_);
  // Counts the frames due by now, which the line's thread may not have worked through yet.
  Advance(Clock::now());
  return stats_;
}

void SimulatedLine::ResetStatistics() {
  std::lock_guard lock(mutex_);
  stats_ = LineStatistics{};
}

std::chrono::nanoseconds SimulatedLine::Now() const { return Clock::now() - epoch_; }

std::unique_ptr<PortDevice> SimulatedLine::Open(const LineSettings& settings, const TComBuffer& buffer) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Advance(now);
  // All the checks come before the first change, so a refused opening leaves the line as it was.
  if (!plugged_) ThrowErrno(ComFailure::OpenPort, ENOENT, "open");
  if (open_) ThrowErrno(ComFailure::OpenPort, EBUSY, "open");
  if (buffer.InputSize == 0 || buffer.OutputSize == 0) ThrowErrno(ComFailure::SetupComm, EINVAL, "SetupComm");
  if (!Modelled(settings)) ThrowErrno(ComFailure::SetCommState, EINVAL, "tcsetattr");

  open_ = true;
  // A new number for each opening lets a Device left over from an earlier one be recognised as
  // dead.
  ++session_;
  settings_ = settings;
  frame_ = FrameTime(settings);
  queueCapacity_ = buffer.OutputSize;
  // Keeps the pause since the previous opening's last frame out of the gap statistics.
  framesThisOpening_ = false;
  queueEmptiedAt_.reset();
  Emit(LineEvent::Kind::Open, BaudOf(settings.BaudRate), now);
  if (settings.ControlDTR == TDTRFlowControl::dtrEnable) {
    dtr_ = true;
    Emit(LineEvent::Kind::Dtr, 1, now);
  }
  if (settings.ControlRTS == TRTSFlowControl::rtsEnable) {
    rts_ = true;
    Emit(LineEvent::Kind::Rts, 1, now);
  }
  return std::make_unique<Device>(*this, session_, BaudOf(settings.BaudRate));
}

// Takes inputMutex_ but not mutex_, so an observer, which Emit calls with mutex_ held, can drive
// an input without locking mutex_ again.
void SimulatedLine::DriveModemInput(ModemInput input, bool level, std::chrono::nanoseconds at) {
  {
    std::lock_guard lock(inputMutex_);
    InputTrack& track = inputs_[IndexOf(input)];
    const bool last = track.Edges.empty() ? track.BaseLevel : track.Edges.back().Level;
    // A repeated level is no edge; skipping it keeps the recorded levels alternating and the count
    // true.
    if (level == last) return;
    Clock::time_point when = epoch_ + at;
    std::uint64_t count = track.BaseCount + 1;
    if (!track.Edges.empty()) {
      // An edge given earlier than the last one is moved to the last one's time: after an edge at
      // 8 ms, one given for 5 ms is recorded at 8 ms. SampleInputs relies on this order when it
      // stops at the first later edge.
      when = std::max(when, track.Edges.back().At);
      count = track.Edges.back().Count + 1;
    }
    track.Edges.push_back({level, when, count});
    while (track.Edges.size() > kKeptEdges) {
      // The dropped edge becomes the new base, so levels and counts stay right for any time from
      // that edge on.
      track.BaseLevel = track.Edges.front().Level;
      track.BaseCount = track.Edges.front().Count;
      track.Edges.pop_front();
    }
    ++inputVersion_;
  }
  inputChanged_.notify_all();
}

bool SimulatedLine::ModemInputLevel(ModemInput input) const {
  std::lock_guard lock(inputMutex_);
  return SampleInputs(Clock::now()).Level(input);
}

// The caller holds inputMutex_. Edges may be driven ahead of time, so those later than the time
// asked for are left out.
ModemSample SimulatedLine::SampleInputs(Clock::time_point at) const {
  ModemSample sample;
  sample.At = at;
  sample.Exact = true;
  for (ModemInput input : kModemInputs) {
    const InputTrack& track = inputs_[IndexOf(input)];
    bool level = track.BaseLevel;
    std::uint64_t count = track.BaseCount;
    for (const InputEdge& edge : track.Edges) {
      if (edge.At > at) break;
      level = edge.Level;
      count = edge.Count;
    }
    sample.Levels[IndexOf(input)] = level;
    sample.Counts.Edges[IndexOf(input)] = count;
  }
  return sample;
}

void SimulatedLine::InputsChanged() {
  {
    std::lock_guard lock(inputMutex_);
    ++inputVersion_;
  }
  inputChanged_.notify_all();
}

// Works out which frames have started by now. Their times are computed from the load times and the
// frame length and not from when a thread happened to run, so a late call gives the same times:
// two bytes loaded at 0 on an idle line at 19200 baud, 10 bits each, start at 0 and 520,833 ns.
// The caller holds mutex_.
void SimulatedLine::Advance(Clock::time_point now) {
  while (!fifo_.empty()) {
    // A byte starts when the previous frame has ended or when it was loaded, whichever is later.
    const Clock::time_point start = std::max(shiftEnd_, fifo_.front().At);
    if (start > now) break;
    const std::uint8_t byte = fifo_.front().Byte;
    fifo_.pop_front();
    // Zero for frames sent back to back. The first frame of an opening has no predecessor to
    // measure from.
    if (framesThisOpening_) stats_.Gaps.Add(start - shiftEnd_);
    framesThisOpening_ = true;
    ++stats_.Frames;
    shiftEnd_ = start + frame_;
    Emit(LineEvent::Kind::Tx, byte, start, frame_);
    // The FIFO's last byte went into the shift register: the transmit interrupt.
    if (fifo_.empty()) LoadFifo(start);
  }
}

void SimulatedLine::LoadFifo(Clock::time_point at) {
  if (queue_.empty()) return;
  const std::size_t n = std::min(kFifoSize, queue_.size());
  for (std::size_t i = 0; i < n; ++i) {
    fifo_.push_back({queue_.front(), at});
    queue_.pop_front();
  }
  // Start of the time that the next WriteSome records as refill latency.
  if (queue_.empty()) queueEmptiedAt_ = at;
  changed_.notify_all();
}

std::optional<Clock::time_point> SimulatedLine::NextLoad() const {
  if (fifo_.empty()) return std::nullopt;
  // The FIFO's bytes go back to back; the load comes when its last byte starts.
  const Clock::time_point first = std::max(shiftEnd_, fifo_.front().At);
  // With three bytes in the FIFO the last one starts two frames after the first.
  return first + frame_ * static_cast<std::int64_t>(fifo_.size() - 1);
}

std::optional<Clock::time_point> SimulatedLine::NextEvent() const {
  if (!fifo_.empty()) return std::max(shiftEnd_, fifo_.front().At);
  if (shiftEnd_ > Clock::now()) return shiftEnd_;  // the line goes quiet (Drain)
  return std::nullopt;
}

void SimulatedLine::Emit(LineEvent::Kind what, std::uint32_t value, Clock::time_point at,
                         std::chrono::nanoseconds frame) {
  const LineEvent event{what, value, at - epoch_, frame};
  // Runs with mutex_ held, so a slow observer delays writers and waiters alike.
  if (observer_) observer_(event);
  if (!capture_) return;
  char text[64];
  capture_->Append(FormatInto(event, text));
  if (what == LineEvent::Kind::Close) capture_->WriteSoon();
}

// Leaves shiftEnd_ alone: a frame already in the shift register cannot be recalled, so a Drain
// after a Purge still waits for its end.
void SimulatedLine::DiscardPending() {
  queue_.clear();
  fifo_.clear();
  queueEmptiedAt_.reset();
}

void SimulatedLine::CloseLine(Clock::time_point at) {
  DiscardPending();
  open_ = false;
  // DTR and RTS fall without events of their own; the Close event stands for both.
  dtr_ = false;
  rts_ = false;
  Emit(LineEvent::Kind::Close, 0, at);
  scheduleChanged_ = true;
  changed_.notify_all();
  InputsChanged();  // a modem wait on the closed opening fails now
}

void SimulatedLine::WireLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    Advance(now);
    // Cleared under the mutex that guards every change, so a change made once the wait has
    // released it sets the flag again and is not lost.
    scheduleChanged_ = false;
    const auto changed = [this] { return scheduleChanged_; };
    const auto next = NextEvent();
    // Timed wake-ups are needed only while someone is shown the frames; otherwise the thread
    // sleeps until a change, and callers advance the line themselves. A frame due in 0.5 ms is
    // shown after 2 ms, together with those that follow it.
    if (next && (observer_ || capture_))
      changed_.wait_until(lock, stop, std::max(*next, now + kVisibleBatch), changed);
    else
      changed_.wait(lock, stop, changed);
  }
}

}  // namespace dcc
