// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/com_error.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace dcc {
namespace {

struct FailureText {
  ComFailure Failure;
  const char* Text;
};

// clang-format off
constexpr FailureText kFailureTexts[] = {
    {ComFailure::OpenPort,           "Unable to open com port"},
    {ComFailure::SetupComm,          "SetupComm function failed"},
    {ComFailure::SetCommState,       "SetCommState function failed"},
    {ComFailure::SetCommTimeouts,    "SetCommTimeouts failed"},
    {ComFailure::EscapeCommFunction, "EscapeCommFunction function failed"},
    {ComFailure::WriteFile,          "WriteFile function failed"},
    {ComFailure::PurgeComm,          "PurgeComm function failed"},
    {ComFailure::GetCommModemStatus, "GetCommModemStatus function failed"},
    {ComFailure::WaitCommEvent,      "WaitCommEvent function failed"},
};
// clang-format on
static_assert(std::size(kFailureTexts) == static_cast<std::size_t>(ComFailure::WaitCommEvent) + 1);

constexpr bool TextsInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kFailureTexts); ++i)
    if (static_cast<std::size_t>(kFailureTexts[i].Failure) != i) return false;
  return true;
}
static_assert(TextsInEnumOrder(), "kFailureTexts is indexed by ComFailure");

constexpr const char* kCodeSuffix = " (win error code: %d)";

struct ErrnoRow {
  int Errno;
  WinError Code;
};

// How a POSIX cause reads as a Windows system error code. Unlisted values give GenFailure.
// clang-format off
constexpr ErrnoRow kErrnoToWin[] = {
    {ENOENT,       WinError::FileNotFound},         // no such device node: the port does not exist
    {ENOTDIR,      WinError::PathNotFound},         // a path component is not a directory
    {EACCES,       WinError::AccessDenied},         // refused
    {EPERM,        WinError::AccessDenied},         // refused
    {EBUSY,        WinError::AccessDenied},         // held in exclusive mode by another program
    {EWOULDBLOCK,  WinError::AccessDenied},         // flock: held by another program
    {EISDIR,       WinError::AccessDenied},         // a directory where the device should be
    {EBADF,        WinError::InvalidHandle},        // descriptor not open
    {ENOTTY,       WinError::InvalidFunction},      // not a terminal, or no modem lines (pseudo-terminal)
    {EINVAL,       WinError::InvalidParameter},     // a setting the driver does not take
    {EIO,          WinError::GenFailure},           // I/O error; also every call on a hung-up tty (adapter pulled)
    {ENXIO,        WinError::DeviceNotConnected},   // device gone
    {ENODEV,       WinError::DeviceNotConnected},   // device gone
    {ETIMEDOUT,    WinError::SemTimeout},           // write timeout ran out
    {ENOMEM,       WinError::NotEnoughMemory},
    {EMFILE,       WinError::TooManyOpenFiles},
    {ENFILE,       WinError::TooManyOpenFiles},
    {EROFS,        WinError::WriteProtect},
    {ENOSPC,       WinError::DiskFull},
    {ENAMETOOLONG, WinError::FilenameExcedRange},
    {ELOOP,        WinError::CantResolveFilename},  // symbolic links loop
    {EOPNOTSUPP,   WinError::NotSupported},
};
// clang-format on

class WinCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win"; }
  std::string message(int code) const override { return "win error " + std::to_string(code); }
};

}  // namespace

const char* ComFailureText(ComFailure failure) {
  return kFailureTexts[static_cast<std::size_t>(failure)].Text;
}

std::string ComPortMessage(ComFailure failure, int winErrorCode) {
  std::string suffix(64, '\0');
  const int n = std::snprintf(suffix.data(), suffix.size(), kCodeSuffix, winErrorCode);
  suffix.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return ComFailureText(failure) + suffix;
}

const std::error_category& WinErrorCategory() {
  static const WinCategory category;
  return category;
}

std::error_code MakeWinError(WinError code) {
  return {static_cast<int>(code), WinErrorCategory()};
}

int WinErrorCode(std::error_code cause) {
  if (cause.category() == WinErrorCategory()) return cause.value();
  if (cause.category() == std::system_category() || cause.category() == std::generic_category()) {
    for (const ErrnoRow& row : kErrnoToWin)
      if (row.Errno == cause.value()) return static_cast<int>(row.Code);
  }
  return static_cast<int>(WinError::GenFailure);
}

void ThrowErrno(ComFailure failure, int err, const char* call) {
  throw ComSystemError(failure, std::error_code(err, std::system_category()), call);
}

EComPort::EComPort(ComFailure failure, std::error_code cause)
    : std::runtime_error(ComPortMessage(failure, WinErrorCode(cause))),
      failure_(failure),
      cause_(cause),
      winCode_(WinErrorCode(cause)) {}

bool NoModemLines(std::error_code cause) {
  return cause.category() == std::system_category() && cause.value() == ENOTTY;
}

}  // namespace dcc
