// SPDX-License-Identifier: GPL-3.0-or-later
// dccthrottle: drives a locomotive, or stops the signal, through the station's command
// files, and waits until the station has taken the command; switches track power, stops
// all trains and shows the status of the running station through its control socket.
// See `dccthrottle --help`.
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dccthrottle/exit_status.h"
#include "app/dccthrottle/state_text.h"
#include "app/dccthrottle/station_requests.h"
#include "app/dccthrottle/throttle_options.h"
#include "throttle/command_writer.h"

namespace {

using dcc::dccthrottle::ThrottleOptions;
using dcc::throttle::CommandError;
using dcc::throttle::CommandWriter;

using dcc::dccthrottle::kExitBlocked;
using dcc::dccthrottle::kExitFiles;
using dcc::dccthrottle::kExitNotTaken;
using dcc::dccthrottle::kExitRefused;
using dcc::dccthrottle::kExitTaken;
using dcc::dccthrottle::kExitUsage;

// Turns one command line into one action on the station and one exit status. The parsed mode picks
// one of two routes: questions to the running station go through its control socket, while the
// other modes share a single CommandWriter on the station's directory. A write returns a mailbox
// entry, and that same entry is waited on until the station has taken it or the wait runs out.
// Extended commands and orders first ask a running station whether it takes them, before anything
// is written. Errors that Show does not handle itself travel up to main, which turns them into
// exit statuses.
constexpr std::string_view kHelp =
    "usage: dccthrottle [--dir DIR] [--wait SECONDS] LOCO [--speed VALUE | --step STEP]\n"
    "                   [--forward | --reverse] [--fl on|off] [--f1 on|off] ... [--f8 on|off]\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --dcc N [--speed CODE | --step STEP]\n"
    "                   [--steps 14|28|128] [--short | --long] [--forward | --reverse]\n"
    "                   [--f0 on|off] ... [--f28 on|off]\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --turnout U (--thrown | --closed)\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --signal U --aspect A\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] (LOCO | --dcc N) --cv CV --value V\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --stop\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --power on|off | --stop-all | --status\n"
    "       dccthrottle [--dir DIR] [--wait SECONDS] --prog-read CV | --prog-write CV --value V\n"
    "                   | --prog-address [N]\n"
    "       dccthrottle [--dir DIR] --show [LOCO | --dcc N]\n"
    "       dccthrottle [--dir DIR] --clear-mailbox [a command, an order or --stop]\n"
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
    "\n"
    "With a station started with --extended:\n"
    "  --dcc N          extended locomotive N (1 to 10239): its file DccN.txt, the\n"
    "                   mailbox line \"Dcc N\"; a new one has 128 steps, short up to 127\n"
    "  --speed CODE     its speed code: 0 stop, 1 emergency stop, 2 to steps + 1\n"
    "  --step STEP      its speed step, 0 (stop) to 14, 28 or 126 (128 steps)\n"
    "  --steps 14|28|128   its speed steps (as the decoder is set, CV 29)\n"
    "  --short, --long  its address form (short 1 to 127 only)\n"
    "  --f0 on|off ... --f28 on|off   its functions F0 (the headlight) to F28\n"
    "  --turnout U --thrown | --closed   turnout U (1 to 2040): output 1 or 0\n"
    "  --signal U --aspect A             signal U (1 to 2043) shows aspect A (0 to 31)\n"
    "  LOCO | --dcc N --cv CV --value V  writes V (0 to 255) to CV 1 to 1024 on the main\n"
    "A station running without --extended refuses these (exit status 6, nothing\n"
    "written); when no station runs, they are written for whoever reads them later.\n"
    "\n"
    "  --stop           emergency stop: \"Notaus\" into the mailbox; a stop the station\n"
    "                   has not taken in time is taken back out of it\n"
    "\n"
    "Asked of the station running on DIR, through its control socket in\n"
    "$XDG_RUNTIME_DIR (not through the files):\n"
    "  --power on|off   track power: off is the station's \"Notaus\" (the signal stops),\n"
    "                   on its \"Notaus-Reset\"; waits until the signal runs or has\n"
    "                   stopped, at most --wait\n"
    "  --stop-all       stops every locomotive (the broadcast emergency stop, and an\n"
    "                   emergency stop in every locomotive's file); power stays as it is\n"
    "  --status         the station's process, signal, options and servers\n"
    "On the programming track of a station started with --prog-port (service mode;\n"
    "the answer comes when the operation has ended, seconds):\n"
    "  --prog-read CV   reads CV (1 to 1024) bit by bit and confirms it\n"
    "  --prog-write CV --value V   writes V (0 to 255) into CV and verifies it\n"
    "  --prog-address [N]   reads the locomotive's address (CV 29 bit 5: CV 1, or\n"
    "                   CVs 17 and 18), or writes N: 1 to 127 short, 128 to 10239 long\n"
    "\n"
    "  --show [LOCO | --dcc N]   what the files hold: one line per locomotive with\n"
    "                   files (extended ones after the others), or LOCO, or N\n"
    "  --clear-mailbox  moves the lines of aktuell.txt that the station refuses (a\n"
    "                   number that does not convert, a locomotive without its files;\n"
    "                   a mailbox over 64 kB whole) into aktuell-refused.txt, keeping\n"
    "                   every other line; a command given with it is merged in the\n"
    "                   same write of the mailbox\n"
    "  --help           this text\n"
    "\n"
    "exit status: 0 taken by the station; 1 not taken in time (the station is not\n"
    "running or its signal is stopped; for --power: the signal did not get there);\n"
    "2 a bad command line or a refused command; 3 the files or the station's control\n"
    "socket could not be read or written; 4 the mailbox holds what the station\n"
    "refuses (nothing written; see --clear-mailbox); 5 --power, --stop-all or\n"
    "--status with no station running on DIR (or XDG_RUNTIME_DIR unset); 6 the\n"
    "running station refuses it (power on while not allowed or too often; an\n"
    "extended command on a station without --extended; --prog-read, --prog-write or\n"
    "--prog-address without a programming track, or with four requests waiting);\n"
    "7 the operation on the programming track failed (no decoder answers, no\n"
    "acknowledgement, detector stuck, current drawn too long).\n";

// Prints the plain locomotives first, then the extended ones. One whose files cannot be read costs
// its own line only: the message goes to the error stream and the listing goes on.
int Show(const ThrottleOptions& options, const CommandWriter& writer) {
  // With a number given, the other kind's list stays empty: "--dcc 300" gives no plain locomotives
  // and the single extended number 300. Only when neither is given does the writer look for
  // everything that has files.
  const bool all = !options.loco && !options.dcc;
  const std::vector<int> numbers = options.loco ? std::vector<int>{*options.loco}
                                   : all        ? writer.LocosWithFiles()
                                                : std::vector<int>{};
  const std::vector<int> extended = options.dcc ? std::vector<int>{*options.dcc}
                                    : all       ? writer.ExtendedLocosWithFiles()
                                                : std::vector<int>{};
  int status = kExitTaken;
  // Takes a callable instead of a finished text, so that the reading happens inside the try. A
  // string built by the caller would throw before this handler is in place, and the first bad file
  // would end the listing.
  const auto show = [&](const auto& line) {
    try {
      std::cout << line() << '\n';
    } catch (const CommandError& error) {
      // A refusal ends the whole listing and is left to main, which maps it to an exit status.
      // Other command errors are reported here and the loop goes on.
      if (error.IsRefusal()) throw;
      std::cout.flush();
      std::cerr << "dccthrottle: " << error.what() << '\n';
      // Not set back by later successes: with one unreadable locomotive out of ten, nine lines are
      // printed and the exit status is still 3.
      status = kExitFiles;
    }
  };
  for (const int number : numbers)
    show([&] { return dcc::dccthrottle::StateText(writer.ReadState(number)); });
  for (const int number : extended) {
    show([&] { return dcc::dccthrottle::ExtendedStateText(writer.ReadExtended(number).file); });
  }
  return status;
}

// Writes a wait without trailing zeros: 5000 ms gives "5 s", 2500 ms gives "2.5 s".
std::string Seconds(std::chrono::milliseconds wait) {
  std::string text = std::to_string(wait.count() / 1000);
  if (const auto rest = wait.count() % 1000; rest != 0) {
    // Adding 1000 and dropping the first digit keeps the leading zeros: for 2050 ms the rest is
    // 50, "1050" becomes "050", then "05", and the text is "2.05 s". The stripping loop ends
    // because a rest other than 0 has a digit other than '0'.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// What ClearMailbox moved, for the user.
void Report(const dcc::throttle::ClearedMailbox& cleared) {
  const std::string aside(dcc::throttle::kRefusedLinesName);
  // Tested first, because an oversized mailbox is moved as a whole and is reported by its size,
  // not line by line.
  if (cleared.oversized_bytes > 0) {
    std::cout << "moved aktuell.txt, " << cleared.oversized_bytes
              << " bytes (more than the station reads), into " << aside << "; the mailbox is empty now\n";
  } else if (cleared.moved.empty()) {
    std::cout << "aktuell.txt holds nothing the station refuses: left as it is\n";
  } else {
    std::cout << "moved " << cleared.moved.size() << (cleared.moved.size() == 1 ? " line" : " lines")
              << " that the station refuses out of aktuell.txt into " << aside << ":\n";
    // The number and the reason come from the clearing; the line itself goes through ShownLine
    // before it is printed between quotes.
    for (const dcc::throttle::RefusedLine& line : cleared.moved) {
      std::cout << "  line " << line.number << " \"" << dcc::throttle::ShownLine(line.line) << "\": " << line.reason
                << '\n';
    }
  }
}

// Why the station took nothing within the wait, when the mailbox says why: the status.
int NotTaken(const CommandWriter& writer, const ThrottleOptions& options, std::string_view after) {
  std::cout.flush();
  // The two results differ in who speaks: with a block found, the message is printed here, ending
  // in the caller's `after`, and the status is kExitBlocked. With kExitNotTaken nothing has been
  // printed yet and the caller gives the general explanation.
  if (const std::optional<dcc::throttle::MailboxBlock> block = writer.Blocked()) {
    std::cerr << "dccthrottle: the station has not taken the mailbox within " << Seconds(options.wait) << ": "
              << block->Message() << after << '\n';
    return kExitBlocked;
  }
  return kExitNotTaken;
}

// The command's write; with --clear-mailbox in the very mailbox write that clears, so
// that no other program's mailbox comes between the two.
template <class Write>
auto Written(const ThrottleOptions& options, CommandWriter& writer, Write write) {
  // Without --clear-mailbox the write runs directly and its errors reach the caller unchanged.
  if (!options.clear_mailbox) return write();
  // The callback cannot return the entry through ClearMailboxWith, so it is stored here. The
  // optional lets Write's result type do without a default constructor.
  std::optional<decltype(write())> written;
  // Report runs only after the clearing and the write have both returned, so when either throws,
  // no moved lines are announced.
  Report(writer.ClearMailboxWith([&] { written = write(); }));
  // Relies on ClearMailboxWith having run the callback before it returns; otherwise the optional
  // would be empty here.
  return *written;
}

// Writes the stop, waits for it, and on a timeout takes it back. A command or an order is left in
// the mailbox in that case, a stop is not.
int Stop(const ThrottleOptions& options, CommandWriter& writer) {
  const dcc::throttle::MailboxEntry entry = Written(options, writer, [&] { return writer.WriteStop(); });
  // The entry returned by the write identifies what to wait for, so the write has to come first.
  if (writer.WaitUntilTaken(entry, options.wait)) return kExitTaken;
  // A stop left in the mailbox would stop the signal again at the next "Notaus-Reset".
  if (!writer.TakeBackStop()) return kExitTaken;  // taken just now
  constexpr std::string_view kTakenBack =
      "; the stop has been taken back out of the mailbox, so that it does not wait there for the next "
      "\"Notaus-Reset\"";
  // The stop is already out of the mailbox when the reason is looked up, so a block found now
  // comes from other content. Any status but kExitNotTaken means that the message has been
  // printed.
  if (const int status = NotTaken(writer, options, kTakenBack); status != kExitNotTaken) return status;
  std::cerr << "dccthrottle: the station has not taken the mailbox within " << Seconds(options.wait)
            << ": it is not running or its signal is stopped" << kTakenBack << "\n";
  return kExitNotTaken;
}

// Waits for the station to take `entry`; says so when it does not in time.
int WaitForStation(const ThrottleOptions& options, const CommandWriter& writer,
                   const dcc::throttle::MailboxEntry& entry, std::string_view what) {
  // The wait starts after the write has finished, so time spent writing does not count against
  // --wait.
  if (writer.WaitUntilTaken(entry, options.wait)) return kExitTaken;
  const std::string still = "; the " + std::string(what) + " is still in the mailbox";
  // `still` is added to the block's message, so the user learns in both cases that the entry
  // remains. The general message below is printed only when the mailbox shows no reason of its
  // own.
  if (const int status = NotTaken(writer, options, still); status != kExitNotTaken) return status;
  std::cerr << "dccthrottle: the station has not taken the mailbox within " << Seconds(options.wait)
            << ": it is not running or its signal is stopped; the " << what
            << " is still in the mailbox and takes effect when the station reads it\n";
  return kExitNotTaken;
}

// Applies the options to the locomotive's files and the mailbox, then waits for the station.
int Command(const ThrottleOptions& options, CommandWriter& writer) {
  const dcc::throttle::AppliedCommand applied = Written(options, writer, [&] { return writer.Apply(options.command); });
  // Printed before the wait, so the user sees the resulting state, including values kept from the
  // files, even when the station does not take the mailbox in time.
  std::cout << dcc::dccthrottle::StateText(applied.state) << '\n';
  return WaitForStation(options, writer, applied.entry, "command");
}

// Same sequence as Command for an extended locomotive. main has already checked that a running
// station takes such commands.
int ExtendedCommand(const ThrottleOptions& options, CommandWriter& writer) {
  const dcc::throttle::AppliedExtended applied =
      Written(options, writer, [&] { return writer.ApplyExtended(options.extended); });
  std::cout << dcc::dccthrottle::ExtendedStateText(applied.state.file) << '\n';
  return WaitForStation(options, writer, applied.entry, "command");
}

// Orders have no locomotive state to print. The write stands as an argument and is therefore
// complete before WaitForStation begins to wait; if it throws, there is no wait at all.
int Order(const ThrottleOptions& options, CommandWriter& writer) {
  return WaitForStation(options, writer, Written(options, writer, [&] { return writer.WriteOrder(options.order); }),
                        "order");
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out the program's name. The views point into argv, which stays valid until main ends.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  ThrottleOptions options;
  try {
    // Parsing comes before any contact with files or socket, so a bad command line changes nothing
    // and ends with status 2.
    options = dcc::dccthrottle::ParseThrottleOptions(args);
  } catch (const dcc::dccthrottle::UsageError& error) {
    std::cerr << "dccthrottle: " << error.what() << " (try dccthrottle --help)\n";
    return kExitUsage;
  }
  // The four socket modes return from here, before a CommandWriter exists. Extended and Order only
  // pass a check here and carry on below.
  switch (options.mode) {
    case ThrottleOptions::Mode::Power:
      return dcc::dccthrottle::AskPower(options.directory, options.power_on, options.wait, std::cout, std::cerr);
    case ThrottleOptions::Mode::StopAll:
      return dcc::dccthrottle::AskStopAll(options.directory, options.wait, std::cout, std::cerr);
    case ThrottleOptions::Mode::Status:
      return dcc::dccthrottle::AskStatus(options.directory, options.wait, std::cout, std::cerr);
    case ThrottleOptions::Mode::Prog:
      return dcc::dccthrottle::AskProg(options.directory, options.prog, options.wait, std::cout, std::cerr);
    case ThrottleOptions::Mode::Extended:
    case ThrottleOptions::Mode::Order:
      // Not into files that the running station does not read.
      if (const std::string refusal = dcc::dccthrottle::ExtendedRefusal(options.directory); !refusal.empty()) {
        // Returns before the writer is made, so a --clear-mailbox given with the command is not
        // carried out either.
        std::cerr << "dccthrottle: " << refusal << '\n';
        return kExitRefused;
      }
      // Also reached when no station could be asked: ExtendedRefusal is then empty and the command
      // is written for a later reader.
      break;
    default:
      break;
  }
  try {
    // One writer serves the clearing and the action after it, and it lives inside the try so that
    // an error while it is made is reported as well.
    CommandWriter writer(options.directory);
    // With a command the clear goes with its write (Written).
    if (options.clear_mailbox && options.mode == ThrottleOptions::Mode::Clear) Report(writer.ClearMailbox());
    // There is no default label, so a compiler that checks switches over enums can point out a
    // mode added later and not handled here.
    switch (options.mode) {
      case ThrottleOptions::Mode::Help:
        std::cout << kHelp;
        return kExitTaken;
      // The clearing was done and reported above; nothing is written that would have to be waited
      // for.
      case ThrottleOptions::Mode::Clear:
        return kExitTaken;
      case ThrottleOptions::Mode::Show:
        return Show(options, writer);
      case ThrottleOptions::Mode::Stop:
        return Stop(options, writer);
      case ThrottleOptions::Mode::Command:
        return Command(options, writer);
      case ThrottleOptions::Mode::Extended:
        return ExtendedCommand(options, writer);
      case ThrottleOptions::Mode::Order:
        return Order(options, writer);
      case ThrottleOptions::Mode::Power:
      case ThrottleOptions::Mode::StopAll:
      case ThrottleOptions::Mode::Status:
      case ThrottleOptions::Mode::Prog:
        break;  // asked of the station above
    }
  } catch (const CommandError& error) {
    std::cout.flush();
    std::cerr << "dccthrottle: " << error.what() << '\n';
    // Tested before IsRefusal, so a blocked mailbox gives 4 however IsRefusal classifies it. Of
    // the rest, a refusal gives 2 and a failure with the files gives 3.
    if (error.kind() == CommandError::Kind::MailboxBlocked) return kExitBlocked;
    return error.IsRefusal() ? kExitUsage : kExitFiles;
  } catch (const std::exception& error) {
    // Catches what is not a CommandError, for example an exception from the standard library; it
    // counts as a failure of the files.
    std::cout.flush();
    std::cerr << "dccthrottle: " << error.what() << '\n';
    return kExitFiles;
  }
  // Reached only by the break of the socket modes, which have already returned from the first
  // switch.
  return kExitFiles;
}
