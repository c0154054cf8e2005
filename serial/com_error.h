// SPDX-License-Identifier: GPL-3.0-or-later
// Failures of the serial component: what failed (ComFailure), why (a std::error_code),
// and how a user reads it (EComPort, "<text> (win error code: <n>)").
//
// Inside serial/ a failed system call becomes a ComSystemError carrying the operation
// and errno (std::system_category). Causes that have no errno (an operation on a closed
// port, a console refused) carry a Windows code directly (WinErrorCategory). At the
// component's boundary each becomes an EComPort with the fixed text of its ComFailure
// and the Windows system error code of its cause, so that messages read the same on
// every system. All texts live in one table in com_error.cpp; ComPortMessage composes
// them. Nothing here has state; every function may be called from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace dcc {

// The component's operations that can fail, one text each.
enum class ComFailure {
  OpenPort,            // "Unable to open com port"
  SetupComm,           // "SetupComm function failed"
  SetCommState,        // "SetCommState function failed"
  SetCommTimeouts,     // "SetCommTimeouts failed"
  EscapeCommFunction,  // "EscapeCommFunction function failed"
  WriteFile,           // "WriteFile function failed"
  PurgeComm,           // "PurgeComm function failed"
  GetCommModemStatus,  // "GetCommModemStatus function failed": reading the modem inputs
  WaitCommEvent,       // "WaitCommEvent function failed": waiting for a modem input's edge
};

// True when a failure's cause says the device has no modem lines at all (ENOTTY: a
// pseudo-terminal, a network bridge's pseudo-terminal), rather than that they failed.
bool NoModemLines(std::error_code cause);

// The fixed text of a failure, without the code.
const char* ComFailureText(ComFailure failure);

// "<text> (win error code: <code>)"
std::string ComPortMessage(ComFailure failure, int winErrorCode);

// Windows system error codes the component reports.
enum class WinError : int {
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  NotEnoughMemory = 8,
  WriteProtect = 19,
  BadCommand = 22,
  GenFailure = 31,
  NotSupported = 50,
  InvalidParameter = 87,
  DiskFull = 112,
  SemTimeout = 121,
  Busy = 170,
  FilenameExcedRange = 206,
  DeviceNotConnected = 1167,
  CantResolveFilename = 1921,
};

// Error category whose values are Windows codes, for causes without an errno.
const std::error_category& WinErrorCategory();
std::error_code MakeWinError(WinError code);

// The Windows code for a cause: Windows codes pass through, errno values are mapped by
// the table in com_error.cpp, anything else becomes GenFailure (31).
int WinErrorCode(std::error_code cause);

// Internal failure: the operation, the system call that failed (for diagnostics) and
// its cause. Thrown by the backends, turned into EComPort by TComPort.
class ComSystemError : public std::system_error {
 public:
  ComSystemError(ComFailure failure, std::error_code cause, const char* call)
      : std::system_error(cause, call), failure_(failure) {}
  ComFailure Failure() const { return failure_; }

 private:
  ComFailure failure_;
};

// Shorthand for a failed call that set errno.
[[noreturn]] void ThrowErrno(ComFailure failure, int err, const char* call);

// The component's exception. what() is "<text> (win error code: <code>)".
class EComPort : public std::runtime_error {
 public:
  EComPort(ComFailure failure, std::error_code cause);
  explicit EComPort(const ComSystemError& e) : EComPort(e.Failure(), e.code()) {}

  ComFailure Failure() const { return failure_; }
  int WinCode() const { return winCode_; }
  std::error_code Cause() const { return cause_; }  // errno or Windows code, for logs

 private:
  ComFailure failure_;
  std::error_code cause_;
  int winCode_;
};

}  // namespace dcc
