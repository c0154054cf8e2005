// SPDX-License-Identifier: GPL-3.0-or-later
// dccstation's web throttle options as a user gives them: refused before the station
// starts (exit status 2) with the reason, and the address printed without the token
// when standard error is no terminal.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QProcess>

#include "tests/support/work_dir.h"
#include "tests/window/window_test_support.h"

namespace dcc::web {
namespace {

// Starts the real dccstation program as a child process and judges it from outside, by exit
// status, standard error and the files it leaves. The files a test prepares are named relative to
// the working directory, which the child inherits, so they must exist before the start. Refusals
// go through Run, which waits for the program to end by itself. The accepted starts drive their
// own QProcess, because that station keeps running until it is told to stop.
class DccstationHttpTest : public test::WorkDirTest {
 protected:
  // Runs the station to its end; its exit status and standard error.
  std::pair<int, std::string> Run(const QStringList& args) {
    QProcess station;
    // The caller's arguments come after a fixed set: the simulated port, and Qt's offscreen
    // platform so that no display is needed.
    station.start(QStringLiteral(DCCSTATION_PATH),
                  QStringList{QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("-platform"),
                              QStringLiteral("offscreen")} + args);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // station that accepted the options would run on and fail here after 30 seconds.
    EXPECT_TRUE(station.waitForFinished(30000));
    return {station.exitCode(), station.readAllStandardError().toStdString()};
  }
};

// One refused start: args are added to those of Run, and saying is a part of the expected standard
// error, not the whole of it.
struct Refused {
  const char* name;
  QStringList args;
  const char* saying;
};

TEST_F(DccstationHttpTest, BadOptionsAreRefusedBeforeTheStart) {
  test::WriteFile("aktuell.txt", test::kMarker);
  // These 32 digits are all alike too, but the row expects the message about the file's mode 0644.
  // The file of zeros gets mode 0600, so that its content is what is refused.
  test::WriteFile("shared-token", std::string(32, 'a') + "\n");
  ::chmod("shared-token", 0644);
  test::WriteFile("zeros", std::string(32, '0') + "\n");
  ::chmod("zeros", 0600);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // nobody writes it: opening it to read would hang
  // Two certificates made here, each with its own key.
  for (const char* name : {"a", "b"})
    ASSERT_EQ(std::system((std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                       "-days 2 -subj /CN=test -keyout ") + name + ".key -out " + name +
                           ".crt >/dev/null 2>&1").c_str()),
              0);
  // The rows with "--http 0" give a port inside the permitted range, so that the refusal comes
  // from the option after it. The last row names a key that exists, leaving the certificate as the
  // one missing file.
  const Refused cases[] = {
      {"port too large", {"--http", "70000"}, "--http '70000': the port '70000' is not a number from 0 to 65535"},
      {"name", {"--http", "example.org:80"}, "is not an IPv4 address"},
      {"token file alone", {"--http-token-file", "x"}, "--http-token-file belongs to --http"},
      {"readable token file", {"--http", "0", "--http-token-file", "shared-token"},
       "token file shared-token: group or others may read or write it"},
      {"weak token", {"--http", "0", "--http-token-file", "zeros"},
       "--http: token file zeros: the token is one digit repeated (0)"},
      {"FIFO", {"--http", "0", "--http-token-file", "fifo"}, "--http: token file fifo: not a regular file"},
      {"certificate alone", {"--http", "0", "--http-cert", "a.crt"}, "--http-cert and --http-key go together"},
      {"another's key", {"--http", "0", "--http-cert", "a.crt", "--http-key", "b.key"},
       "--http-key b.key and --http-cert a.crt: the key is not the certificate's"},
      {"FIFO as key", {"--http", "0", "--http-cert", "a.crt", "--http-key", "fifo"}, "--http-key fifo: not a regular file"},
      {"missing certificate", {"--http", "0", "--http-cert", "none.crt", "--http-key", "a.key"},
       "--http-cert none.crt: No such file or directory"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, err] = Run(c.args);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find(c.saying), std::string::npos) << err;
  }
  // "x" is the token file named in the row without --http. An accepted start creates a missing
  // token file, as the next test shows; a refused one must not.
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// Both cases run in one directory: the first starts without a token file, the second with the one
// the first left behind.
TEST_F(DccstationHttpTest, TheAddressIsPrintedAndTheTokenIsNot) {
  test::WriteFile("aktuell.txt", test::kMarker);
  ASSERT_EQ(std::system("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                        "-subj /CN=test -keyout s.key -out s.crt >/dev/null 2>&1"),
            0);
  struct Case {
    const char* name;
    QStringList tls;
    // Ends at the colon, because port 0 lets the system choose a free port that the test cannot
    // know beforehand.
    const char* address;
  };
  const Case cases[] = {
      {"plain HTTP", {}, "web throttle at http://127.0.0.1:"},
      {"over TLS", {QStringLiteral("--http-cert"), QStringLiteral("s.crt"), QStringLiteral("--http-key"), QStringLiteral("s.key")},
       "web throttle at https://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess station;
    station.start(QStringLiteral(DCCSTATION_PATH),
                  QStringList{QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("-platform"),
                   QStringLiteral("offscreen"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--http-token-file"), QStringLiteral("token")} + c.tls);
    // Gathers everything the station writes: each read empties the process's buffer, and the
    // address may arrive in pieces.
    std::string err;
    ASSERT_TRUE(test::PumpUntil([&] {
      station.waitForReadyRead(10);
      err += station.readAllStandardError().toStdString();
      return err.find(c.address) != std::string::npos;
    })) << err;
    // Looked at only once the address is out, when the token file must exist. The mask 0777 drops
    // the file type bits from the mode.
    struct stat info {};
    ASSERT_EQ(::stat("token", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Just the token's 32 characters, without what follows them in the file. If the file were
    // empty, find would return 0 for the empty string and the check below would fail, not pass
    // unnoticed.
    const std::string token = test::ReadFile("token").substr(0, 32);
    // The output is read once more after the end, so that a token printed while stopping is caught
    // as well.
    station.terminate();
    ASSERT_TRUE(station.waitForFinished(30000));
    err += station.readAllStandardError().toStdString();
    EXPECT_EQ(err.find(token), std::string::npos) << "the token went to a log";
    // Searched for by itself, so that such text fails the test even if what follows it differs
    // from the token in the file.
    EXPECT_EQ(err.find("login#"), std::string::npos);
  }
}

}  // namespace
}  // namespace dcc::web
