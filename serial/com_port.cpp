// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/com_port.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <QMetaObject>

#include "serial/port_name.h"
#include "serial/simulated_line.h"
#include "serial/tty_device.h"

namespace dcc {
namespace {

// The cause used by the members that need an open port. They test Connected() first, so device_
// and thread_ are not dereferenced while null.
std::error_code ClosedPort() { return MakeWinError(WinError::InvalidHandle); }

// A purge failure on a vanished device: nothing is left to discard.
bool DeviceGone(const std::error_code& cause) {
  // The category is compared too, because the same number in another category is a different
  // error.
  return cause.category() == std::system_category() &&
         (cause.value() == EIO || cause.value() == ENODEV || cause.value() == ENXIO);
}

// With 100 ms per byte and a constant of 1000 ms, 5 bytes give 500 + 1000 = 1500 ms from now. Both
// values zero mean no limit; without that test the deadline would be now and the write would time
// out.
Deadline WriteDeadline(const TComTimeouts& t, std::size_t size) {
  const auto total = t.WriteTotalMultiplier * static_cast<std::int64_t>(size) + t.WriteTotalConstant;
  if (t.WriteTotalMultiplier.count() == 0 && t.WriteTotalConstant.count() == 0) return kNoDeadline;
  return std::chrono::steady_clock::now() + total;
}

}  // namespace

// job_ is never null, so InFlight() and Bytes() also work on a record that has not been used yet.
AsyncRecord::AsyncRecord() : job_(std::make_shared<WriteJob>()) {}

TComPort::TComPort(PortBackends backends, QObject* parent) : QObject(parent), backends_(std::move(backends)) {}

TComPort::~TComPort() {
  try {
    Close();
  } catch (const EComPort&) {
    // The port is closed all the same; nobody is left to tell.
  }
}

void TComPort::TComParity::SetBits(TParityBits bits) {
  // The change is made on a copy, so line_ still holds the old settings if ChangeLine throws.
  LineSettings wanted = port_.line_;
  wanted.Parity = bits;
  port_.ChangeLine(wanted);
}

// Name is pasted into the method name and also picks the field: ControlDTR defines SetControlDTR,
// which assigns wanted.ControlDTR.
#define DCC_FLOW_SETTER(Name, Type)                        \
  void TComPort::TComFlowControl::Set##Name(Type value) {  \
    LineSettings wanted = port_.line_;                     \
    wanted.Name = value;                                   \
    port_.ChangeLine(wanted);                              \
  }
DCC_FLOW_SETTER(ControlDTR, TDTRFlowControl)
DCC_FLOW_SETTER(ControlRTS, TRTSFlowControl)
#undef DCC_FLOW_SETTER

void TComPort::SetBaudRate(TBaudRate rate) {
  LineSettings wanted = line_;
  wanted.BaudRate = rate;
  ChangeLine(wanted);
}

void TComPort::SetDataBits(TDataBits bits) {
  LineSettings wanted = line_;
  wanted.DataBits = bits;
  ChangeLine(wanted);
}

void TComPort::SetStopBits(TStopBits bits) {
  LineSettings wanted = line_;
  wanted.StopBits = bits;
  ChangeLine(wanted);
}

// An open port keeps its settings when the change is refused, and so does the component,
// so that what it reports is what the line has.
void TComPort::ChangeLine(const LineSettings& wanted) {
  if (wanted == line_) return;
  if (Connected()) {
    try {
      device_->ApplyLine(wanted);
    } catch (const ComSystemError& e) {
      throw EComPort(e);
    }
  }
  // Reached only when the port is closed or the device has accepted the settings.
  line_ = wanted;
}

void TComPort::SetPort(const std::string& name) {
  if (name == port_) return;
  // Must be read before Close, after which Connected() is false.
  const bool reopen = Connected();
  // If this throws, the port is closed and port_ keeps the old name.
  Close();
  port_ = name;
  // If this throws, the port stays closed under the new name.
  if (reopen) Open();
}

void TComPort::SetConnected(bool connected) {
  if (connected)
    Open();
  else
    Close();
}

// A simulated port without a line to open leaves the switch and fails with ENOENT, just like a
// missing port.
std::unique_ptr<PortDevice> TComPort::OpenDevice() {
  const PortTarget target = ResolvePortName(port_);
  switch (target.What) {
    case PortTarget::Kind::Simulated:
      if (backends_.Sim != nullptr) return backends_.Sim->Open(line_, Buffer);
      break;
    case PortTarget::Kind::Tty: {
      SysCalls& sys = backends_.Sys != nullptr ? *backends_.Sys : RealSysCalls();
      return OpenTtyDevice(sys, target.Path, line_, backends_.Consoles ? backends_.Consoles() : SystemConsoles());
    }
    case PortTarget::Kind::Missing:
      break;
  }
  ThrowErrno(ComFailure::OpenPort, ENOENT, "open");
}

void TComPort::Open() {
  if (Connected()) return;
  try {
    // Held in a local until the checks below pass: a throw destroys it and device_ stays null, so
    // the port still counts as closed.
    std::unique_ptr<PortDevice> device = OpenDevice();
    // Linux has no queue sizes or write timeouts to hand the driver; what it would refuse
    // is refused here.
    if (Buffer.InputSize == 0 || Buffer.OutputSize == 0) ThrowErrno(ComFailure::SetupComm, EINVAL, "SetupComm");
    if (Timeouts.WriteTotalMultiplier.count() < 0 || Timeouts.WriteTotalConstant.count() < 0 ||
        Timeouts.ReadTotalMultiplier.count() < 0 || Timeouts.ReadTotalConstant.count() < 0)
      ThrowErrno(ComFailure::SetCommTimeouts, EINVAL, "SetCommTimeouts");
    device_ = std::move(device);
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
  // Needed before the thread starts, since the sinks post to it.
  receiver_ = std::make_unique<QObject>();
  // Copied before the thread starts, because PostTxEmpty reads it on the event thread without a
  // lock; SetEvents touches only events_.
  activeEvents_ = events_;
  thread_ = std::make_unique<TComThread>(
      *device_, TComThread::Sink{[this] { PostTxEmpty(); }, [this](const ComSystemError& e) { PostWriteError(e); }},
      std::max(TxEmptyReserve, std::chrono::microseconds{0}), RealtimePriority);
}

void TComPort::Close() {
  if (!Connected()) return;
  // A watch records from the device on its own thread, so it has to end before device_ is
  // released.
  for (const auto& watch : watches_) watch->Stop();  // they keep what they recorded
  watches_.clear();
  // Joins the event thread, so nothing is fed to the device after the purge and nothing is posted
  // to receiver_ once it is gone.
  thread_.reset();
  std::optional<EComPort> purgeFailed;
  try {
    device_->Purge();
  } catch (const ComSystemError& e) {
    if (!DeviceGone(e.code())) purgeFailed.emplace(e);
  }
  receiver_.reset();
  device_.reset();
  // Thrown last, when every member of the opening has been released.
  if (purgeFailed) throw *purgeFailed;
}

void TComPort::SetDTR(bool high) {
  if (!Connected()) throw EComPort(ComFailure::EscapeCommFunction, ClosedPort());
  try {
    device_->SetDtr(high);
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
}

void TComPort::SetRTS(bool high) {
  if (!Connected()) throw EComPort(ComFailure::EscapeCommFunction, ClosedPort());
  try {
    device_->SetRts(high);
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
}

ModemSample TComPort::ReadModemInputs() {
  if (!Connected()) throw EComPort(ComFailure::GetCommModemStatus, ClosedPort());
  try {
    return device_->ReadModemInputs();
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
}

std::shared_ptr<const ModemWatch> TComPort::WatchModemInput(ModemInput input) {
  if (!Connected()) throw EComPort(ComFailure::GetCommModemStatus, ClosedPort());
  std::shared_ptr<ModemWatch> watch;
  try {
    watch = std::make_shared<ModemWatch>(*device_, input);
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
  watch->Start();
  // The port shares ownership, so Close can stop the watch even if the caller has dropped its
  // pointer.
  watches_.push_back(watch);
  return watch;
}

void TComPort::StopModemWatch(const std::shared_ptr<const ModemWatch>& watch) {
  const auto found = std::find(watches_.begin(), watches_.end(), watch);
  if (found == watches_.end()) return;
  (*found)->Stop();
  // Drops only the port's share; the caller can still read the recording.
  watches_.erase(found);
}

void TComPort::Write(const ByteString& bytes) { WriteSync(bytes, true, {}); }

void TComPort::WriteAhead(const ByteString& bytes, std::stop_token interrupt) { WriteSync(bytes, false, interrupt); }

// The job is done when the event thread has seen the queue down to the reserve.
void TComPort::WriteSync(const ByteString& bytes, bool untilQuiet, const std::stop_token& interrupt) {
  if (!Connected()) throw EComPort(ComFailure::WriteFile, ClosedPort());
  // Tested after the closed-port check, so an empty write on a closed port still fails.
  if (bytes.empty()) return;
  // Taken once, so the wait for the queue and the later Drain share one time limit.
  const Deadline deadline = WriteDeadline(Timeouts, bytes.size());
  const auto timedOut = [] { return EComPort(ComFailure::WriteFile, std::error_code(ETIMEDOUT, std::system_category())); };

  // A new job for each call: after an interrupt the event thread goes on using it when this
  // function has returned.
  auto job = std::make_shared<WriteJob>();
  job->Bytes = bytes;
  // Keeps a failure out of OnWriteError; it comes back through job->Error instead.
  job->Sync = true;
  try {
    thread_->Queue(job);
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
  // False means either an interrupt or a time-out; the token tells them apart.
  if (!thread_->WaitDone(*job, deadline, interrupt)) {
    if (interrupt.stop_requested()) return;  // the caller stops the line; the job goes on until then
    // Stops further feeding, but bytes already handed to the driver are not taken back.
    thread_->Cancel(job);
    throw timedOut();
  }
  if (job->Outcome == WriteJob::State::Failed) throw EComPort(*job->Error);
  if (!untilQuiet) return;
  try {
    // The job counts as done with up to TxEmptyReserve still queued, so the rest is waited for
    // here.
    if (device_->Drain(deadline) == WaitResult::TimedOut) throw timedOut();
  } catch (const ComSystemError& e) {
    throw EComPort(e);
  }
}

void TComPort::WriteAsync(const ByteString& bytes, AsyncRecord& record) {
  if (!Connected()) throw EComPort(ComFailure::WriteFile, ClosedPort());
  if (record.InFlight()) throw EComPort(ComFailure::WriteFile, MakeWinError(WinError::Busy));
  // The event thread may still hold the record's last write until the queue drains; it
  // only counts it then, but its bytes and state must not change under it.
  if (record.job_.use_count() > 1) record.job_ = std::make_shared<WriteJob>();
  record.job_->Bytes = bytes;
  if (bytes.empty()) return;
  try {
    // Queue tries the first bytes before it marks the job in flight or stores it, so after a throw
    // the record is still free.
    thread_->Queue(record.job_);
  } catch (const ComSystemError& e) {
    throw EComPort(e);  // could not be started: the caller hears at once, no event follows
  }
}

// Runs on the event thread; the signal itself is raised later on the thread that owns receiver_.
void TComPort::PostTxEmpty() {
  if (!activeEvents_.Contains(TComEvent::evTxEmpty)) return;
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this] {
        if (Connected()) emit OnTxEmpty();
      },
      Qt::QueuedConnection);
}

void TComPort::PostWriteError(const ComSystemError& error) {
  // Text and code are extracted now and captured by value, because the error is only a reference
  // and the call runs later. The event set is not consulted for write errors.
  const EComPort e(error);
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this, message = QString::fromStdString(e.what()), code = e.WinCode()] {
        if (Connected()) emit OnWriteError(message, code);
      },
      Qt::QueuedConnection);
}

}  // namespace dcc
