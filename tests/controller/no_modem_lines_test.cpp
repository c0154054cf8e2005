// SPDX-License-Identifier: GPL-3.0-or-later
// --no-modem-lines: a port that has no modem lines at all (the driver answers DTR and RTS
// with ENOTTY, as a pseudo-terminal does) gets the signal without them, told once; any
// other failure of those steps, and every failure without the option, stops the start
// as ever.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/station_controller.h"
#include "tests/support/instant_tty.h"
#include "tests/support/station_line.h"

namespace dcc {
namespace {

// A port whose modem-line changes fail with one errno.
class TtyRefusingModemLines : public test::InstantTty {
 public:
  explicit TtyRefusingModemLines(int err) : err_(err) {}
  int IoctlInt(int fd, unsigned long request, int* arg) override {
    if (request == TIOCMBIS || request == TIOCMBIC) {
      errno = err_;
      return -1;
    }
    return InstantTty::IoctlInt(fd, request, arg);
  }

 private:
  const int err_;
};

class NoModemLinesTest : public test::WorkDirTest {};

TEST_F(NoModemLinesTest, SkipsOnlyTheLinesThatDoNotExist) {
  struct Case {
    const char* Name;
    int Errno;
    bool Option;
    std::vector<std::string> Failures;
    bool Sends;
    int Notices;
  };
  const std::string notice = "--no-modem-lines: /dev/null has no modem lines; the signal goes out without setting DTR and RTS";
  const Case cases[] = {
      {"no modem lines, without the option", ENOTTY, false, {"EscapeCommFunction function failed (win error code: 1)"}, false, 0},
      {"no modem lines, with the option", ENOTTY, true, {}, true, 1},
      {"a failing device, with the option", EIO, true, {"EscapeCommFunction function failed (win error code: 31)"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteFile("aktuell.txt", test::kMarker);
    TtyRefusingModemLines tty(c.Errno);
    std::vector<std::string> notices;
    StationController station(ControllerSettings{.Port = test::InstantTty::kPath,
                                                 .Backends = tty.Backends(),
                                                 .NoModemLines = c.Option,
                                                 .Notice = [&](const std::string& m) { notices.push_back(m); },
                                                 .LineThread = false});
    std::vector<std::string> failures;
    ByteString sent;
    QObject::connect(&station, &StationControl::ErrorShown,
                     [&](const QString& message) { failures.push_back(message.toStdString()); });
    QObject::connect(&station, &StationControl::LineBytesQueued, [&](const ByteString& bytes) { sent += bytes; });
    station.FormActivate();
    EXPECT_EQ(failures, c.Failures);
    EXPECT_EQ(!sent.empty(), c.Sends);
    if (c.Sends) {
      // The stop lowers DTR, the reset opens again: the lines are skipped, not told again.
      station.EmergencyStop();
      station.ResetbuttonClick();
      EXPECT_FALSE(station.StopActive);
      EXPECT_TRUE(failures.empty());
    }
    ASSERT_EQ(notices.size(), static_cast<std::size_t>(c.Notices));
    if (c.Notices > 0) {
      EXPECT_EQ(notices[0], notice);
    }
  }
}

}  // namespace
}  // namespace dcc
