// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/com_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace dcc {
namespace {

// Pins down how a failed port operation becomes the text and number that an EComPort carries. A
// ComFailure picks the wording and WinErrorCode supplies the number: codes of the system category
// are translated from errno, codes already in the Windows category keep their value. The last test
// runs the whole path from a ComSystemError to an EComPort, which shows the translated number and
// still holds the untranslated cause.
TEST(ComErrorTest, MessageIsTextAndWinCode) {
  struct Case {
    ComFailure Failure;
    int Code;
    const char* Message;
  };
  // clang-format off
  const Case cases[] = {
      {ComFailure::OpenPort,           2,  "Unable to open com port (win error code: 2)"},
      {ComFailure::SetupComm,          87, "SetupComm function failed (win error code: 87)"},
      {ComFailure::SetCommState,       87, "SetCommState function failed (win error code: 87)"},
      {ComFailure::SetCommTimeouts,    87, "SetCommTimeouts failed (win error code: 87)"},
      {ComFailure::EscapeCommFunction, 6,  "EscapeCommFunction function failed (win error code: 6)"},
      {ComFailure::WriteFile,          6,  "WriteFile function failed (win error code: 6)"},
      {ComFailure::PurgeComm,          31, "PurgeComm function failed (win error code: 31)"},
      {ComFailure::GetCommModemStatus, 1,  "GetCommModemStatus function failed (win error code: 1)"},
      {ComFailure::WaitCommEvent,      1,  "WaitCommEvent function failed (win error code: 1)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(ComPortMessage(c.Failure, c.Code), c.Message);
    // The category matters: 87 made with WinErrorCategory stays 87, while in the system category
    // it would be translated as an errno.
    const EComPort e(c.Failure, std::error_code(c.Code, WinErrorCategory()));
    // Both sides are C strings, so EXPECT_EQ would compare pointers, not text.
    EXPECT_STREQ(e.what(), c.Message);
    EXPECT_EQ(e.WinCode(), c.Code);
    EXPECT_EQ(e.Failure(), c.Failure);
  }
}

TEST(ComErrorTest, ErrnoMapsToNearestWinCode) {
  struct Case {
    int Errno;
    int Code;
    // Only labels the row in a failure trace; no expectation reads it.
    const char* Why;
  };
  // clang-format off
  const Case cases[] = {
      {ENOENT,    2,    "missing port"},
      {EACCES,    5,    "refused"},
      {EBUSY,     5,    "held in exclusive mode"},
      {EAGAIN,    5,    "flock held by another program"},
      {EISDIR,    5,    "a directory in place of the device"},
      {EBADF,     6,    "descriptor not open"},
      {ENOTTY,    1,    "no modem lines, or not a terminal"},
      {EINVAL,    87,   "setting refused"},
      {EIO,       31,   "I/O error, hung-up tty"},
      {ENXIO,     1167, "device gone"},
      {ENODEV,    1167, "device gone"},
      {ETIMEDOUT, 121,  "write timeout"},
      {EPROTO,    31,   "anything unlisted"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    // Several errnos share a code (EACCES, EBUSY, EAGAIN and EISDIR all give 5), so the errno
    // can't be recovered from the result.
    EXPECT_EQ(WinErrorCode(std::error_code(c.Errno, std::system_category())), c.Code);
  }
}

TEST(ComErrorTest, WinCodesPassThrough) {
  EXPECT_EQ(WinErrorCode(MakeWinError(WinError::InvalidHandle)), 6);
  EXPECT_EQ(WinErrorCode(MakeWinError(WinError::Busy)), 170);
}

TEST(ComErrorTest, SystemFailureKeepsItsCause) {
  const ComSystemError internal(ComFailure::WriteFile, std::error_code(EIO, std::system_category()), "write");
  const EComPort e(internal);
  EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 31)");
  // Equality covers value and category, so a cause already turned into Windows code 31 would not
  // match.
  EXPECT_EQ(e.Cause(), std::error_code(EIO, std::system_category()));
}

}  // namespace
}  // namespace dcc
