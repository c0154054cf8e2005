// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: dccstation started as a user starts it, with --port sim --monitor and
// --withrottle on loopback, in the standard and the quick cycle, driven over a socket as
// a phone drives it (name, id, heartbeat, acquire, speed, direction, a function,
// release, quit); every step checked in the command files and on the line as the
// station's own monitor decodes it (its standard output).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/dccex/protocol_client.h"
#include "tests/support/child_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/listened_port.h"
#include "tests/support/station_line.h"
#include "tests/support/work_dir.h"
#include "withrottle/speed_steps.h"

namespace dcc::withrottle {
namespace {

using test::Client;

class DccStationWiThrottleTest : public test::WorkDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  static test::ChildProcess::Setup Station(bool quick) {
    test::ChildProcess::Setup setup;
    setup.words = {DCCSTATION_PATH, "--port", "sim", "-platform", "offscreen", "--monitor", "--withrottle", "127.0.0.1:0"};
    if (quick) setup.words.push_back("--quick-cycle");
    return setup;
  }

  // The port the station names on standard error once it listens.
  static std::optional<quint16> WiThrottlePort() {
    return test::ListenedPort("dccstation: WiThrottle protocol on 127.0.0.1:");
  }

  // Waits until the monitor has decoded a packet whose text holds `meaning` after the
  // first `from` bytes of its output.
  static bool OnLine(std::string_view meaning, std::size_t from) {
    return test::PumpUntil([&] {
      const std::string out = test::ReadFile("out.txt");
      return out.size() > from && out.find(meaning, from) != std::string::npos;
    });
  }
  static std::size_t MonitorSoFar() { return test::ReadFile("out.txt").size(); }
};

TEST_P(DccStationWiThrottleTest, APhoneDrivesALocomotiveOnTheLine) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteFile("roster.txt", "3;Shunter;Light/Bell/*Horn\n");
  test::WriteLoco(3, "+00", "000000000");
  test::ChildProcess station(Station(GetParam()));
  ASSERT_TRUE(station.Started());
  const std::optional<quint16> port = WiThrottlePort();
  ASSERT_TRUE(port) << test::ReadFile("err.txt");

  Client phone(*port);
  ASSERT_TRUE(phone.Connect());
  ASSERT_TRUE(phone.WaitFor("*10")) << phone.Received();
  EXPECT_EQ(phone.Count("VN2.0"), 1u) << phone.Received();
  EXPECT_EQ(phone.Count("RL1]\\[Shunter}|{3}|{S"), 1u) << phone.Received();

  phone.Send("NPixel 8\r\nHUe2e-phone\r\n*+\r\n");
  ASSERT_TRUE(phone.WaitFor("*10", 2)) << phone.Received();

  phone.Send("MT+S3<;>S3\r\n");
  ASSERT_TRUE(phone.WaitFor("MT+S3<;>")) << phone.Received();
  ASSERT_TRUE(phone.WaitFor("MTLS3<;>]\\[Light]\\[Bell]\\[*Horn")) << phone.Received();
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>s8")) << phone.Received();

  // Speed 64 of 126: step 8 of the LokN locomotive's 14 (speed value 9).
  std::size_t from = MonitorSoFar();
  phone.Send("*\r\nMTAS3<;>V64\r\n");
  const std::string reported = "MTAS3<;>V" + std::to_string(ReportedSpeedOf(SpeedCodeOf(64, 14), 14));
  ASSERT_TRUE(phone.WaitFor(reported)) << phone.Received();
  EXPECT_EQ(test::ReadFile("Lok3S.txt"), "+09\r\n");
  EXPECT_TRUE(OnLine("loco 3 speed: forward, step 8, light off", from)) << test::ReadFile("err.txt");

  from = MonitorSoFar();
  phone.Send("MTAS3<;>R0\r\nMTAS3<;>F10\r\nMTAS3<;>F00\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>R0")) << phone.Received();
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>F10")) << phone.Received();
  EXPECT_TRUE(OnLine("loco 3 speed: reverse, step 8, light on", from));
  EXPECT_EQ(test::ReadFile("Lok3S.txt"), "-09\r\n");
  EXPECT_EQ(test::ReadFile("Lok3F.txt"), "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n") << "F0 latches";

  // Released and quit: the locomotive runs on as the files hold it, the connection goes.
  phone.Send("MT-S3<;>r\r\n");
  ASSERT_TRUE(phone.WaitFor("MT-S3<;>")) << phone.Received();
  phone.Send("Q\r\n");
  ASSERT_TRUE(phone.WaitClosed());
  from = MonitorSoFar();
  EXPECT_TRUE(OnLine("loco 3 speed: reverse, step 8, light on", from)) << "still refreshed after the quit";
  EXPECT_EQ(test::ReadFile("Lok3S.txt"), "-09\r\n");
  EXPECT_FALSE(station.Ended()) << test::ReadFile("err.txt");
}

INSTANTIATE_TEST_SUITE_P(Cycles, DccStationWiThrottleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "QuickCycle" : "StandardCycle");
                         });

}  // namespace
}  // namespace dcc::withrottle
