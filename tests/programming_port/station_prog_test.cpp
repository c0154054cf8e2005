// SPDX-License-Identifier: GPL-3.0-or-later
// dccstation with a programming track, as a user runs it: offscreen, the main line and the
// programming line both simulated, each with its capture; a DCC-EX client reads and
// writes the simulated decoder while locomotive 7 runs on the main line. The programming
// line is held to the service-mode rules, and the main line to its own: no idle time, no
// bit error, nothing on it but what the main cycle composes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "monitor/decoded_line.h"
#include "tests/dccex/protocol_client.h"
#include "tests/programming_port/service_line_check.h"
#include "tests/support/child_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/station_line.h"
#include "tests/support/work_dir.h"

extern char** environ;

namespace dcc::programming_port {
namespace {

using namespace std::chrono_literals;

// A program started in the working directory with a runtime directory of its own there
// (mode 0700, where the station's control socket goes).
test::ChildProcess Start(const std::string& path, const std::vector<std::string>& args) {
  ::mkdir("runtime", 0700);
  test::ChildProcess::Setup setup;
  setup.words = {path};
  setup.words.insert(setup.words.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("XDG_RUNTIME_DIR=")) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + (std::filesystem::current_path() / "runtime").string());
  setup.env = std::move(env);
  return test::ChildProcess(std::move(setup));
}

std::optional<int> WaitEnd(test::ChildProcess& child) {
  const auto giveUp = std::chrono::steady_clock::now() + test::kPatience;
  while (!child.Ended() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
  return child.Status();
}

// The DCC-EX port the station printed ("DCC-EX protocol on 127.0.0.1:NNNN").
std::optional<quint16> DccExPort() {
  std::optional<quint16> port;
  test::PumpUntil([&] {
    std::smatch m;
    const std::string err = test::ReadFile("err.txt");
    if (std::regex_search(err, m, std::regex("DCC-EX protocol on 127\\.0\\.0\\.1:([0-9]+)")))
      port = static_cast<quint16>(std::stoi(m[1]));
    return port.has_value();
  });
  return port;
}

// The client's lines but the station's broadcasts (the signal started, a locomotive's report).
std::vector<std::string> Replies(const test::Client& client) {
  std::vector<std::string> replies;
  for (const std::string& line : client.Lines())
    if (line != "<p1>" && line != "<p0>" && !line.starts_with("<l ")) replies.push_back(line);
  return replies;
}

struct Exchange {
  const char* command;
  const char* reply;
};

class StationProgrammingTest : public test::WorkDirTest {};

TEST_F(StationProgrammingTest, DecoderReadAndWrittenWhileTheMainLineRuns) {
  test::WriteLoco(7, "+05", "100000000");
  test::WriteFile("aktuell.txt", "Lok07\r\n");
  test::ChildProcess station =
      Start(DCCSTATION_PATH, {"-platform", "offscreen", "--port", "sim", "--capture", "main.txt", "--tx-reserve", "50",
                              "--prog-port", "sim", "--prog-capture", "prog.txt", "--prog-monitor", "--dccex",
                              "127.0.0.1:0"});
  ASSERT_TRUE(station.Started());
  const std::optional<quint16> port = DccExPort();
  ASSERT_TRUE(port) << test::ReadFile("err.txt");

  // The simulated decoder's CVs: CV1 3, CV7 1, CV8 13, CV17 0xC3, CV18 0xE8, CV29 6.
  const Exchange exchanges[] = {
      {"<R 8>", "<r 8 13>"},        {"<W 3 77>", "<r 3 77>"},   {"<R 3 1 2>", "<r 1|2|3 77>"},
      {"<B 29 0 1>", "<r 29 0 1>"}, {"<R 29>", "<r 29 7>"},     {"<V 1 3>", "<v 1 3>"},
      {"<W 1234>", "<w 1234>"},     {"<R>", "<r 1234>"},        {"<W 5>", "<w 5>"},
      {"<R>", "<r 5>"},             {"<1 PROG>", "<p1 PROG>"},  {"<R 7>", "<r 7 1>"},
      {"<0 PROG>", "<p0 PROG>"},
  };
  test::Client client(*port);
  ASSERT_TRUE(client.Connect());
  std::size_t seen = 0;
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.command);
    client.Send(e.command);
    ASSERT_TRUE(test::PumpUntil([&] { return Replies(client).size() > seen; })) << client.Received();
    EXPECT_EQ(Replies(client)[seen], e.reply);
    seen = Replies(client).size();
  }

  station.Signal(SIGTERM);
  const std::optional<int> status = WaitEnd(station);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(test::ReadFile("err.txt").find("programming track on sim, the detector on CTS"), std::string::npos)
      << test::ReadFile("err.txt");

  // The programming line: every operation a power cycle of its own but the held one.
  const test::ServiceLineReport prog = test::CheckServiceLine(test::ReadCaptureEvents("prog.txt"));
  EXPECT_EQ(prog.powerCycles, 11);
  EXPECT_EQ(prog.framesBeforeEnable, 0);
  EXPECT_EQ(prog.bitErrors, 0);
  EXPECT_GE(prog.shortestServicePreamble, 20);
  EXPECT_GE(prog.writeRows, 6);  // CV 3, bit, CV 17, 18, 29 (long), CV 1, 29 (short)
  EXPECT_TRUE(prog.faults.empty()) << prog.faults.front();
  EXPECT_NE(test::ReadFile("out.txt").find("prog "), std::string::npos) << "--prog-monitor printed nothing";

  // The main line: the main cycle's packets only (locomotive 7 and idle, short
  // preambles), back to back from its first stream to the end.
  const std::vector<LineEvent> main = test::ReadCaptureEvents("main.txt");
  const DecodedLine decoded = test::DecodeEvents(main);
  EXPECT_EQ(decoded.stats.bitErrors, 0u);
  int strangers = 0;
  int longPreambles = 0;
  for (const Packet& p : decoded.packets) {
    if (!p.valid) continue;
    const auto address = static_cast<std::uint8_t>(p.bytes[0]);
    if (address != 7 && address != 0xFF) ++strangers;
    if (p.preamble >= 20) ++longPreambles;
  }
  EXPECT_EQ(strangers, 0) << "packets on the main line the main cycle did not compose";
  EXPECT_EQ(longPreambles, 0);
  EXPECT_GT(decoded.packets.size(), 1000u);
  // Idle time: a frame starting later than right after the one before (whole microseconds).
  std::vector<std::chrono::nanoseconds> starts;
  bool at19200 = false;
  for (const LineEvent& e : main) {
    if (e.What == LineEvent::Kind::Baud) at19200 = e.Value == 19200;
    if (e.What == LineEvent::Kind::Tx && at19200) starts.push_back(e.Time);
  }
  ASSERT_GT(starts.size(), 1000u);
  const auto frame = std::chrono::nanoseconds(520'833);
  int rests = 0;
  std::chrono::nanoseconds longest{};
  for (std::size_t k = 1; k < starts.size(); ++k) {
    const auto rest = starts[k] - starts[k - 1] - frame;
    if (rest > 2us) {
      ++rests;
      longest = std::max(longest, rest);
    }
  }
  EXPECT_EQ(rests, 0) << "the longest rest " << longest.count() / 1000 << " us";
}

}  // namespace
}  // namespace dcc::programming_port

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
