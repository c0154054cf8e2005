// SPDX-License-Identifier: GPL-3.0-or-later
// dccline: the command-line tool beside the station. See `dccline --help`.
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/dccline/commands.h"

namespace {

// Passes the first argument's command the remaining words and returns its exit status. The
// commands receive the standard streams as parameters, so main is the place that ties them to the
// console. An exception that leaves a command ends here as a message and kExitFailed.
constexpr std::string_view kHelp =
    "usage: dccline <command> [arguments]\n"
    "\n"
    "Line bytes are the bytes a serial port sends at 19200 baud 8N1 so that its\n"
    "transmit line carries a DCC signal.\n"
    "\n"
    "commands:\n"
    "  encode [BYTE...]   DCC message (two or three hex bytes) to line bytes;\n"
    "                     without bytes, one message per line of standard input;\n"
    "                     --stretch: two to five bytes, with stretched \"0\" bits\n"
    "  decode             line bytes back to DCC packets, with faults\n"
    "  verify [--three]   every two-byte (and three-byte) message through the encoder\n"
    "                     and the line monitor, with the counts; --stretch: the\n"
    "                     stretched encoder, up to random five-byte messages\n"
    "\n"
    "`dccline <command> --help` tells more.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace dcc::dccline;
  // Has to come before the first input or output. From here on C stdio and the C++ streams no
  // longer keep a common order.
  std::ios::sync_with_stdio(false);
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (words.empty()) {
    // A missing command is wrong use, so the help goes to standard error; when asked for, it goes
    // to standard output with kExitOk.
    std::cerr << kHelp;
    return kExitUsage;
  }
  const std::string_view command = words[0];
  // A view into words, which must stay unchanged while the command runs. The check above
  // guarantees the one element that subspan(1) skips.
  const Args rest = Args(words).subspan(1);
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kHelp;
      return kExitOk;
    }
    if (command == "encode") return RunEncode(rest, std::cin, std::cout, std::cerr);
    if (command == "decode") return RunDecode(rest, std::cin, std::cout, std::cerr);
    if (command == "verify") return RunVerify(rest, std::cout, std::cerr);
    std::cerr << "dccline: unknown command '" << command << "' (try dccline --help)\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "dccline " << command << ": " << e.what() << "\n";
    return kExitFailed;
  }
}
