// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/fixed_lines.h"

namespace {

namespace fs = std::filesystem;

// Runs the dccline program as a child process and checks its exit status, standard output and
// standard error. The tests go through DcclineTest::Dccline, which returns a ToolRun; raw lines
// and captures are first written into the fixture's own directory. The statuses expected are 0 for
// success, 1 for a message that cannot be encoded or a line with faults, and 2 for wrong arguments
// or input that cannot be read. CaptureFrames turns line bytes into timed capture events for the
// decoder's timing tests.
struct ToolRun {
  // Stays -1 when there is no exit code to report: fork or waitpid failed, or a signal ended the
  // child. No test expects it.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as "", which is what a run gives if the child failed before
// creating its output files.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs dccline with `args`, `input` as standard input; output through files, so that no
// pipe can fill up while the test waits.
class DcclineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dccline_test.XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds the
    // real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call overwrites in, out and err, but the ToolRun holds copies, so a test may compare an
  // earlier run with a later one. `args` is taken by value because execv wants pointers to
  // writable characters.
  ToolRun Dccline(std::vector<std::string> args, const std::string& input = "") {
    const fs::path in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
    // The temporary stream is closed at the end of this statement, before the fork, so the child
    // finds the input complete.
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = fork();
    if (pid == 0) {
      const int fdIn = open(in.c_str(), O_RDONLY);
      const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // _exit, not exit: the child must not run the test program's exit handlers or flush its
      // copied output buffers a second time.
      if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(127);
      dup2(fdIn, 0);
      dup2(fdOut, 1);
      dup2(fdErr, 2);
      std::vector<char*> argv;
      std::string program = DCCLINE_PATH;
      argv.push_back(program.data());
      for (std::string& a : args) argv.push_back(a.data());
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only if execv fails. No test expects 127, so a missing program shows as a wrong
      // status.
      _exit(127);
    }
    ToolRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  fs::path dir_;
};

// A last line without "\n" still counts, and empty text gives no lines. A size of 1 therefore
// means that exactly one line was printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bytes may come as separate words or as one word, in either case. A single digit is a byte
// too: FF 0 gives the same line as FF 00 does in the stream test below.
TEST_F(DcclineTest, EncodesOneMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // clang-format off
  const Case cases[] = {
      {{"encode", "03", "7F"},  "55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78\n"},
      {{"encode", "03 7f"},     "55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78\n"},  // one word, lower case
      {{"encode", "FF", "0"},   "55 55 78 55 C5 C6 C6 C6 C6 78 55 55\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ToolRun run = Dccline(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// Status 1 means that the command was understood but the message is bad, 2 that the command line
// itself is wrong. Either way standard output stays empty, so that a caller never takes an error
// for line bytes.
TEST_F(DcclineTest, RefusesBadMessagesWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* errorPart;
  };
  // clang-format off
  const Case cases[] = {
      {{"encode", "03", "7F", "00", "01"}, 1, "two or three bytes, not 4"},
      {{"encode", "03", "7G"},             1, "'7G' is not a hex byte"},
      {{"encode", "100", "00"},            1, "'100' is over FF"},
      {{"encode", " "},                    1, "empty message"},
      {{"encode", "01"},                   1, "dccline encode: "},         // the encoder's reason
      {{"encode", "--fast"},               2, "unknown option '--fast'"},
      {{"decode", "--baud", "fast"},       2, "'fast' is no baud rate"},
      {{"decode", "--raw"},                2, "--raw needs a value"},
      {{"verify", "--four"},               2, "unknown argument '--four'"},
      {{"encrypt"},                        2, "unknown command 'encrypt'"},
      {{},                                 2, "usage: dccline"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    const ToolRun run = Dccline(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
    // Without arguments the tool prints its usage, which is not held to one line.
    if (!c.args.empty()) {
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
  }
}

// Without message arguments, encode reads standard input and answers each line with one line,
// blank and bad ones included, so result n belongs to input line n. A bad line does not stop the
// run: the last message is still encoded, and only the status 1 tells that some failed.
TEST_F(DcclineTest, EncodesOneLinePerInputLine) {
  const ToolRun run = Dccline({"encode"},
                          "03 7F\n"
                          "\n"
                          "zz 00\n"
                          "03 7F 00 01\n"
                          "FF 00\r\n"
                          "0E 0F F7\n"
                          "DC F7 F7\n"
                          "3E 40");  // no newline at the end
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0], "55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78");
  EXPECT_EQ(lines[1], "error: empty message");
  EXPECT_EQ(lines[2], "error: 'zz' is not a hex byte");
  // rfind with position 0 can match only at the start, so this checks a prefix and leaves the rest
  // of the line open.
  EXPECT_EQ(lines[3].rfind("error: a message has two or three bytes, not 4", 0), 0u);
  EXPECT_EQ(lines[4], "55 55 78 55 C5 C6 C6 C6 C6 78 55 55");
  EXPECT_EQ(lines[5].rfind("error: ", 0), 0u);
  // The diagnostic leaf's line goes to standard error; the result line names it.
  EXPECT_EQ(lines[6].rfind("error: ", 0), 0u);
  EXPECT_NE(lines[6].find("Fehler1"), std::string::npos);
  // Nothing else may be here: in this mode the other errors are result lines on standard output.
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"Fehler1"});
  EXPECT_EQ(lines[7].rfind("55 55 ", 0), 0u);
}

TEST_F(DcclineTest, StreamOfGoodMessagesSucceeds) {
  const ToolRun run = Dccline({"encode"}, "03 7F\nFF 00\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).size(), 2u);
}

TEST_F(DcclineTest, EncodesStretchedPacketsOfTwoToFiveBytes) {
  const ToolRun one = Dccline({"encode", "--stretch", "C4", "D2", "3F", "C0"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "55 55 55 5C C6 96 66 71 66 C6 66 55 5C C6 C6 C6 56 96 56\n");
  // Five more preamble bits: one frame of 0x55 more.
  const ToolRun longer = Dccline({"encode", "--stretch", "--preamble", "20", "C4 D2 3F C0"});
  EXPECT_EQ(longer.status, 0) << longer.err;
  EXPECT_EQ(longer.out, "55 " + one.out);

  const ToolRun stream = Dccline({"encode", "--stretch"},
                                 "03 3F C0\n"
                                 "01 EF EF F7\n"
                                 "03\n"
                                 "C4 D2 EC 02 0A 00\n"
                                 "C4 D2 EC 02 0A\n");
  EXPECT_EQ(stream.status, 1);
  const std::vector<std::string> lines = Lines(stream.out);
  ASSERT_EQ(lines.size(), 5u) << stream.out;
  EXPECT_EQ(lines[0], "55 55 55 C6 C6 C6 5C C6 56 95 C5 C6 C6 66 55 66");
  // The refused packet is named in full, without its error byte; the two size errors below name
  // their bytes as well.
  EXPECT_EQ(lines[1], "error: packet 01 EF EF F7 cannot be sent: no framing exists that cuts its bits into "
                      "whole serial frames");
  EXPECT_EQ(lines[2], "error: a packet has two to five data bytes, not 1 (03)");
  EXPECT_EQ(lines[3], "error: a packet has two to five data bytes, not 6 (C4 D2 EC 02 0A 00)");
  EXPECT_EQ(lines[4], "55 55 55 5C C6 96 66 71 66 66 65 99 C6 C6 C6 96 C6 C6 96 E1 56 99 59");
  EXPECT_EQ(stream.err, "");

  // Decoded, each packet shows its longest "0" half.
  const ToolRun decoded = Dccline({"decode"}, lines[4] + "\n");
  EXPECT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(Lines(decoded.out).at(0),
            "byte 4: preamble 15, C4 D2 EC 02 0A F2, error byte ok, longest \"0\" half 208.33 us: "
            "loco 1234 (long) write CV 3 = 10");
}

// These are usage errors, so the status is 2 and nothing is encoded or verified. 9 and 31 lie just
// outside the accepted 10 to 30, and a --preamble with nothing after it is reported as the empty
// value ''.
TEST_F(DcclineTest, RefusesStretchOptionsOutOfPlace) {
  struct Case {
    std::vector<std::string> args;
    const char* errorPart;
  };
  // clang-format off
  const Case cases[] = {
      {{"encode", "--preamble", "14", "03", "7F"},              "--preamble is accepted only with --stretch"},
      {{"encode", "--stretch", "--preamble", "9", "03", "7F"},  "--preamble takes 10 to 30 \"1\" bits, not '9'"},
      {{"encode", "--stretch", "--preamble", "31", "03", "7F"}, "not '31'"},
      {{"encode", "--stretch", "--preamble"},                   "not ''"},
      {{"verify", "--preamble", "14"},                          "accepted only with --stretch"},
      {{"verify", "--stretch", "--three"},                      "leave out --three"},
      {{"verify", "--loco-packets", "--three"},                 "--loco-packets takes only --preamble and --threads"},
      {{"verify", "--stretch", "--random", "many"},             "'many' is no value for --random"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorPart);
    const ToolRun run = Dccline(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  }
}

TEST_F(DcclineTest, DecodesPacketsFromHexOrRawBytes) {
  const std::string idle = "55 55 56 55 C6 C6 C6 C6 C6 55 55\n";
  // The blank line between the packets is passed over and not counted. Bytes count from 1: two 55
  // frames give ten "1" bits, and the packet's start bit begins in byte 3. The second packet comes
  // eleven bytes later, at 14; its preamble is 11, because one "1" bit is left over after the
  // first packet's end bit.
  const ToolRun hex = Dccline({"decode"}, idle + "\n" + idle);
  EXPECT_EQ(hex.status, 0) << hex.err;
  const std::vector<std::string> lines = Lines(hex.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "byte 3: preamble 10, FF 00 FF, error byte ok, longest \"0\" half 156.25 us: idle");
  EXPECT_EQ(lines[1], "byte 14: preamble 11, FF 00 FF, error byte ok, longest \"0\" half 156.25 us: idle");
  EXPECT_EQ(lines[2], "end: 1 \"1\" bits after the last end bit");

  // The same two packets as bytes instead of hex words. The output must match down to the
  // positions, so blanks and line ends in the hex input may not shift them.
  std::ofstream(dir_ / "idle.bin", std::ios::binary) << dcc::IdlePacketLine << dcc::IdlePacketLine;
  const ToolRun raw = Dccline({"decode", "--raw", (dir_ / "idle.bin").string()});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, hex.out);
}

TEST_F(DcclineTest, DecodeReportsFaultsWhereTheyOccur) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* input;
    int status;
    const char* part;  // of the output or, for status 2, of the error
  };
  // clang-format off
  const Case cases[] = {
      {"bit error",        {"decode"},                      "55 55 00 55\n",       1, "byte 3, line bit 0: bit error"},
      {"wrong error byte", {"decode"},                      "55 55 56 55 C6 C6 C6 C6 C6 55 65\n",
                                                                                   1, "byte 3: preamble 10, FF 00 FE, error byte wrong, longest \"0\" half 156.25 us: other"},
      {"other baud rate",  {"decode", "--baud", "9600"},    "55 55 56 55 C6 C6 C6 C6 C6 55 55\n", 1, "bits skipped until a preamble"},
      {"non-hex word",     {"decode"},                      "55 55\n55 5X\n",      2, "line 2: '5X' is not a hex byte"},
      {"missing file",     {"decode", "--raw", "/nonexistent/line.bin"}, "",       2, "cannot open '/nonexistent/line.bin'"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Dccline(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // With status 2 the reason is on standard error. Faults found on the line itself are part of
    // the decoder's normal output, with status 1.
    const std::string& where = c.status == 2 ? run.err : run.out;
    EXPECT_NE(where.find(c.part), std::string::npos) << where;
  }
}

// Frames as the simulated line records them: 520.833 us apart at 19200 baud, each time
// cut to whole microseconds.
std::string CaptureFrames(const std::string& bytes, double startUs, double baud = 19200) {
  std::string lines;
  // Large enough for any value: at most 20 characters of time, 7 for " TX FF" and the line end,
  // and the closing null make 28.
  char text[32];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Ten line bits make a frame: start, eight data and stop. The cast cuts, it does not round:
    // from 100 us at 19200 baud the second and third frames are at 620.83 and 1141.67 and are
    // written as 620 and 1141. The byte goes through unsigned char, since a negative char would
    // print as more than two digits.
    std::snprintf(text, sizeof text, "%lld TX %02X\n",
                  static_cast<long long>(startUs + 1e6 / baud * 10 * static_cast<double>(i)),
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    lines += text;
  }
  return lines;
}

TEST_F(DcclineTest, DecodesACaptureOpeningByOpeningAtItsTimes) {
  const std::string& idle = dcc::IdlePacketLine;
  // Two idle packets back to back, the line closed, opened anew, one idle packet.
  const std::string capture = "100 OPEN 19200\n100 DTR 1\n" + CaptureFrames(idle + idle, 100) +
                              "30000 CLOSE\n40000 OPEN 19200\n" + CaptureFrames(idle, 40000) +
                              "50000 CLOSE\n";
  std::ofstream(dir_ / "line.txt") << capture;
  const ToolRun run = Dccline({"decode", "--capture", (dir_ / "line.txt").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 9u) << run.out;
  EXPECT_EQ(lines[0], "100 us: OPEN 19200");
  EXPECT_EQ(lines[1], "100 us: DTR 1");
  // The packet start bit begins the third frame: 100 + 2 * 520.8 us. A frame whose cut
  // time lies before the end of the one before it follows that one directly.
  EXPECT_EQ(lines[2], "1142 us: preamble 10, FF 00 FF, error byte ok, longest \"0\" half 156.25 us: idle");
  // The second packet's start bit begins in frame 14, thirteen frames after the first: 100 + 13 *
  // 520.83 = 6870.8 us.
  EXPECT_EQ(lines[3], "6871 us: preamble 11, FF 00 FF, error byte ok, longest \"0\" half 156.25 us: idle");
  // The bits left at the end of an opening are reported before its CLOSE.
  EXPECT_NE(lines[4].find(" us: end: 1 \"1\" bits after the last end bit"), std::string::npos);
  EXPECT_EQ(lines[5], "30000 us: CLOSE");
  EXPECT_EQ(lines[6], "40000 us: OPEN 19200");
  // 40000 + 2 * 520.83 = 41041.7 us. The preamble is 10 again, not 11: the bit left over from the
  // first opening is not carried into this one.
  EXPECT_EQ(lines[7], "41042 us: preamble 10, FF 00 FF, error byte ok, longest \"0\" half 156.25 us: idle");
  // Three packets of eleven bytes, summed over both openings.
  EXPECT_NE(run.out.find("summary: 33 bytes, 3 packets (0 invalid), 0 bit errors"),
            std::string::npos)
      << run.out;

  // A pause inside one opening stretches the mark before it: no longer a DCC bit.
  const std::string paused = "0 OPEN 19200\n" + CaptureFrames(idle, 0) + CaptureFrames(idle, 20000);
  std::ofstream(dir_ / "paused.txt") << paused;
  // The first packet's frames end at 11 * 520.83 = 5729 us and the next begin at 20000 without a
  // CLOSE between them, so about 14 ms of mark belong to one half-bit.
  const ToolRun pause = Dccline({"decode", "--capture", (dir_ / "paused.txt").string()});
  EXPECT_EQ(pause.status, 1);
  EXPECT_NE(pause.out.find(": bit error, "), std::string::npos) << pause.out;

  struct Bad {
    const char* text;
    const char* part;
  };
  // In order: a value larger than a byte, an OPEN without its rate, a CLOSE with a word too many,
  // a time that is no number, and an unknown event. The first two rows also pin the line number in
  // the message.
  const Bad bads[] = {
      {"0 OPEN 19200\n5 TX 1FF\n", "line 2: '5 TX 1FF' is no capture event"},
      {"0 OPEN\n", "line 1: '0 OPEN' is no capture event"},
      {"0 CLOSE 1\n", "is no capture event"},
      {"x TX 55\n", "is no capture event"},
      {"0 JUMP 1\n", "is no capture event"},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.text);
    // Each round replaces the file, and the temporary stream closes it before the tool starts.
    std::ofstream(dir_ / "bad.txt") << bad.text;
    const ToolRun run = Dccline({"decode", "--capture", (dir_ / "bad.txt").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(bad.part), std::string::npos) << run.err;
  }
  EXPECT_EQ(Dccline({"decode", "--capture", "/nonexistent/line.txt"}).status, 2);
}

// At the rate of the capture's BAUD line, with its times cut to whole microseconds, the
// half-bits come out as the line made them: 16457 baud keeps its "1" halves of 60.76 us
// inside the command-station band (61 us). Judged at the cut times alone, a frame cut
// less than the one before it (here the first, 0.9 us) would stretch the half-bit
// before it by up to a microsecond.
TEST_F(DcclineTest, DecodesACaptureAtItsRateWithoutTheCutTimesInTheHalfBits) {
  std::string stream;
  for (int i = 0; i < 20; ++i) stream += dcc::IdlePacketLine;
  // The port opens at 9600 and changes to 16457 before the first frame, so the decoder must take
  // the rate from BAUD, not from OPEN. The first two frames, due at 333.9 and 941.54 us, are
  // written as 333 and 941: 608 us apart instead of 607.64.
  const std::string capture = "0 OPEN 9600\n10 BAUD 16457\n" +
                              CaptureFrames(stream, 333.9, 16457) + "900000 CLOSE\n";
  std::ofstream(dir_ / "line.txt") << capture;
  const ToolRun run = Dccline({"decode", "--capture", (dir_ / "line.txt").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // 20 packets of 11 bytes.
  EXPECT_NE(run.out.find("summary: 220 bytes, 20 packets (0 invalid), 0 bit errors"),
            std::string::npos)
      << run.out;
  // One line bit lasts 1e6 / 16457 = 60.76 us. Shortest and longest must be equal: a cut time that
  // got into a half-bit would pull them apart.
  EXPECT_NE(run.out.find("\"1\" halves: 60.76 to 60.76 us (decoder band 52-64 us: inside; "
                         "command-station band 55-61 us: inside)"),
            std::string::npos)
      << run.out;
}

TEST_F(DcclineTest, VerifiesEveryTwoByteMessage) {
  const ToolRun run = Dccline({"verify", "--threads", "2"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // All pairs of byte values, 256 * 256 = 65536. Matching both counts in one string ties the
  // number encoded to the number tried.
  EXPECT_NE(run.out.find("two-byte messages: 65536\n  encoded exactly: 65536\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("lines holding the byte F0: 0"), std::string::npos);
  EXPECT_NE(run.out.find("at least 14 \"1\" bits"), std::string::npos);
  EXPECT_NE(run.out.find("result: ok"), std::string::npos);
}

// Help that was asked for goes to standard output with status 0, whereas a call without arguments
// puts the usage on standard error with status 2.
TEST_F(DcclineTest, EveryCommandHasHelp) {
  for (const char* command : {"encode", "decode", "verify"}) {
    SCOPED_TRACE(command);
    const ToolRun run = Dccline({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(std::string("usage: dccline ") + command, 0), 0u) << run.out;
  }
  EXPECT_EQ(Dccline({"--help"}).status, 0);
}

}  // namespace
