// dccthrottle: drives a locomotive, or stops the signal, through the station's command
// files, and waits until the station has taken the command. See `dccthrottle --help`.
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/dccthrottle/state_text.h"
#include "app/dccthrottle/throttle_options.h"
#include "throttle/command_writer.h"

namespace {

using dcc::dccthrottle::ThrottleOptions;
using dcc::throttle::CommandError;
using dcc::throttle::CommandWriter;

// Exit statuses.
constexpr int kExitTaken = 0;     // the station took the command (or --show, --help)
constexpr int kExitNotTaken = 1;  // not taken in time: a command is still in the mailbox
constexpr int kExitUsage = 2;     // a bad command line, or a command refused as given
constexpr int kExitFiles = 3;     // the files could not be read or written

constexpr std::string_view kHelp =
    "usage: dccthrottle [--dir DIR] [--wait SECONDS] LOCO [--speed VALUE | --step STEP]\n"
    "                   [--forward | --reverse] [--fl on|off] [--f1 on|off] ... [--f8 on|off]\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --stop\n"
    "       dccthrottle [--dir DIR] --show [LOCO]\n"
    "\n"
    "Drives locomotive LOCO (1 to 99) through the station's command files: writes its\n"
    "speed file LokNS.txt and function file LokNF.txt, names it in the mailbox\n"
    "aktuell.txt, and waits until the station has taken the mailbox. What is not given\n"
    "stays as the files hold it (missing files: stopped, forward, all functions off).\n"
    "\n"
    "  --dir DIR        the station's working directory (default: the current one)\n"
    "  --wait SECONDS   how long to wait for the station to take the mailbox (default 5)\n"
    "  --speed VALUE    the speed file's value: 0 stop, 1 emergency stop, 2 to 15 the\n"
    "                   speed steps 1 to 14\n"
    "  --step STEP      the speed step, 0 (stop) to 14\n"
    "  --forward, --reverse   the direction\n"
    "  --fl on|off, --f1 on|off ... --f8 on|off   the headlight and functions F1 to F8\n"
    "  --stop           emergency stop: \"Notaus\" into the mailbox; a stop the station\n"
    "                   has not taken in time is taken back out of it\n"
    "  --show [LOCO]    what the files hold: one line per locomotive with files, or LOCO\n"
    "  --help           this text\n"
    "\n"
    "exit status: 0 taken by the station; 1 not taken in time (the station is not\n"
    "running or its signal is stopped); 2 a bad command line or a refused command;\n"
    "3 the files could not be read or written.\n";

int Show(const ThrottleOptions& options, const CommandWriter& writer) {
  const std::vector<int> numbers =
      options.loco ? std::vector<int>{*options.loco} : writer.LocosWithFiles();
  int status = kExitTaken;
  for (const int number : numbers) {
    try {
      std::cout << dcc::dccthrottle::StateText(writer.ReadState(number)) << '\n';
    } catch (const CommandError& error) {
      if (error.IsRefusal()) throw;
      std::cout.flush();
      std::cerr << "dccthrottle: " << error.what() << '\n';
      status = kExitFiles;
    }
  }
  return status;
}

std::string Seconds(std::chrono::milliseconds wait) {
  std::string text = std::to_string(wait.count() / 1000);
  if (const auto rest = wait.count() % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

int Stop(const ThrottleOptions& options, CommandWriter& writer) {
  const dcc::throttle::MailboxEntry entry = writer.WriteStop();
  if (writer.WaitUntilTaken(entry, options.wait)) return kExitTaken;
  // A stop left in the mailbox would stop the signal again at the next "Notaus-Reset".
  if (!writer.TakeBackStop()) return kExitTaken;  // taken just now
  std::cerr << "dccthrottle: the station has not taken the mailbox within "
            << Seconds(options.wait)
            << ": it is not running or its signal is stopped; the stop has been taken back "
               "out of the mailbox, so that it does not wait there for the next "
               "\"Notaus-Reset\"\n";
  return kExitNotTaken;
}

int Command(const ThrottleOptions& options, CommandWriter& writer) {
  const dcc::throttle::AppliedCommand applied = writer.Apply(options.command);
  std::cout << dcc::dccthrottle::StateText(applied.state) << '\n';
  if (writer.WaitUntilTaken(applied.entry, options.wait)) return kExitTaken;
  std::cout.flush();
  std::cerr << "dccthrottle: the station has not taken the mailbox within "
            << Seconds(options.wait)
            << ": it is not running or its signal is stopped; the command is still in the "
               "mailbox and takes effect when the station reads it\n";
  return kExitNotTaken;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  ThrottleOptions options;
  try {
    options = dcc::dccthrottle::ParseThrottleOptions(args);
  } catch (const dcc::dccthrottle::UsageError& error) {
    std::cerr << "dccthrottle: " << error.what() << " (try dccthrottle --help)\n";
    return kExitUsage;
  }
  try {
    CommandWriter writer(options.directory);
    switch (options.mode) {
      case ThrottleOptions::Mode::Help:
        std::cout << kHelp;
        return kExitTaken;
      case ThrottleOptions::Mode::Show:
        return Show(options, writer);
      case ThrottleOptions::Mode::Stop:
        return Stop(options, writer);
      case ThrottleOptions::Mode::Command:
        return Command(options, writer);
    }
  } catch (const CommandError& error) {
    std::cout.flush();
    std::cerr << "dccthrottle: " << error.what() << '\n';
    return error.IsRefusal() ? kExitUsage : kExitFiles;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "dccthrottle: " << error.what() << '\n';
    return kExitFiles;
  }
  return kExitFiles;
}
