// The command writer: the one place that turns "locomotive N: speed value, direction,
// FL, F1 to F8" and "emergency stop" into writes of the station's command files.
//
// Principles of operation
//   The files stay the one truth. A command first writes the locomotive's speed file
//   LokNS.txt and function file LokNF.txt (each under a temporary name in the same
//   directory, renamed into place), then puts a line naming the locomotive ("Lok07")
//   into the mailbox "aktuell.txt". The station takes the mailbox at its next poll and
//   rewrites it with the marker "Lok 3" CR LF; until then the command is pending.
//   - A mailbox that is exactly the marker has been taken: it is replaced, never merged
//     into (appended to, "Lok 3" would name locomotive 3).
//   - A mailbox not yet taken is merged with: its lines stay, in their order, except
//     those naming the same locomotive (the later command supersedes them: the files
//     hold it already), and the new line goes last.
//   - The station examines only a mailbox of two or more lines, so a mailbox that would
//     have one line gets the new line twice.
//   - A missing mailbox is created (the station cannot run its cycle without one).
//   - Every mailbox write is a new file under a temporary name swapped in with
//     renameat2(RENAME_EXCHANGE) (RENAME_NOREPLACE when there was none). The file that
//     comes back is read: if it is not the one merged from (another program renamed
//     its own mailbox into place in between, or the station took it), the merge is done
//     again from what came back and swapped in once more. So nothing another program
//     wrote is lost or overwritten unread.
//   Files are read as the station reads them: under a non-blocking exclusive flock
//   (retried for a short while when another program holds it), lines ended by CR LF,
//   CR or LF. Files are written with CR LF line ends.
//
// Interface summary
//   CheckCommand      refuses a bad command before any file is touched
//   ReadState         what a locomotive's files hold (missing files: the defaults)
//   LocosWithFiles    the numbers that have a speed or a function file
//   Apply             writes a locomotive's files and names it in the mailbox
//   WriteStop         puts an emergency stop ("Notaus") into the mailbox
//   TakeBackStop      takes a stop that the station has not taken out again
//   IsTaken           whether the station has taken a mailbox entry
//   WaitUntilTaken    waits for that, up to a time-out
//
// Cost: a few file system calls per file, no fsync. The wall time is the file system's:
// one Apply took 3.8 ms at the median and 16 ms at p99 on ext4 (0.2 to 0.5 ms on
// tmpfs; bench/throttle, README.md "dccthrottle"), so run Apply, WriteStop and
// TakeBackStop off a thread that must not stall (the station's window thread). IsTaken
// is one locked read (about 5 us); WaitUntilTaken sets up an inotify watch per call.
// One thread at a time per object; any number of objects, threads and programs may
// work on one directory at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "throttle/command_error.h"
#include "throttle/loco_command.h"

namespace dcc::throttle {

// A line this writer put into the mailbox; pending until the station has taken it.
struct MailboxEntry {
  std::string line;  // e.g. "Lok07" or "Notaus"

  friend bool operator==(const MailboxEntry&, const MailboxEntry&) = default;
};

struct AppliedCommand {
  LocoState state;     // what the files hold now
  MailboxEntry entry;  // the mailbox line that names the locomotive
};

// Refusal: CommandError of kind NumberOutOfRange, SpeedOutOfRange or UnknownFunction.
void CheckCommand(const LocoCommand& command);

class CommandWriter {
 public:
  // Works on the command files in `directory` (the station's working directory).
  explicit CommandWriter(std::filesystem::path directory);

  const std::filesystem::path& directory() const { return directory_; }

  // What locomotive `number`'s files hold. Failure: NumberOutOfRange; UnreadableFile
  // for a file that exists but cannot be read, or a speed file whose value is not a
  // number. A speed value outside 0..15 reads as the station sends it (held to 0..15).
  LocoState ReadState(int number) const;

  // Numbers 1 to 99 that have a speed file or a function file, ascending.
  // Failure: UnreadableFile when the directory cannot be listed.
  std::vector<int> LocosWithFiles() const;

  // CheckCommand, then reads the state (ReadState), applies the command, writes both
  // files and names the locomotive in the mailbox. Failure: a refusal (nothing
  // touched); UnreadableFile (nothing touched); CannotWrite (the files may have been
  // written, the mailbox is left as it was or holds the merged mailbox).
  AppliedCommand Apply(const LocoCommand& command);

  // Puts the line "Notaus" into the mailbox, merged as above. Failure: CannotWrite,
  // UnreadableFile.
  MailboxEntry WriteStop();

  // Takes the "Notaus" lines that the station has not taken out of the mailbox, so that
  // no stop lies in wait for the next "Notaus-Reset"; a mailbox left with no line gets
  // the marker again. Every such line goes, not only this writer's (it may have written
  // its line twice): any stop still pending then would fire at that reset as well.
  // Returns false when there was none left (the station took it).
  bool TakeBackStop();

  // Whether the station has taken the mailbox that held `entry`: the mailbox exists
  // and holds no line that says the same any more (none naming that locomotive, or no
  // "Notaus"). A mailbox that cannot be read counts as not taken.
  bool IsTaken(const MailboxEntry& entry) const;

  // Waits until IsTaken(entry) or `timeout` has passed (it looks at least once);
  // woken by changes in the directory. Returns IsTaken's last answer.
  bool WaitUntilTaken(const MailboxEntry& entry, std::chrono::milliseconds timeout) const;

  // For tests: called in every mailbox write after the mailbox has been read and the
  // merged file written, just before it is swapped in, so that a test can play another
  // program that renames its own mailbox into place at exactly that moment.
  void SetBeforeSwapHook(std::function<void()> hook) { before_swap_ = std::move(hook); }

 private:
  std::filesystem::path directory_;
  std::function<void()> before_swap_;
};

}  // namespace dcc::throttle
