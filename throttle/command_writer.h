// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer: the one place that turns "locomotive N: speed value, direction,
// FL, F1 to F8" and "emergency stop" into writes of the station's command files, and
// with them the extended commands (--extended): extended locomotives (DccN.txt, "Dcc N")
// and the one-shot orders for turnouts, signals and configuration writes.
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
//   Extended commands follow the same rules. An extended locomotive's file DccN.txt is
//   written whole the same way, then the line "Dcc N" goes into the mailbox; it
//   supersedes an earlier "Dcc N" line not yet taken. A one-shot order ("Weiche 12 1",
//   "Signal 5 2", "CV 3 3 10") is only a mailbox line: it is appended, never superseded
//   or dropped, and a mailbox that would hold it alone gets an empty second line (a
//   second copy would run it twice).
//   Bounds. The writer never writes a mailbox the station would refuse: an order whose
//   merged mailbox would pass the station's 65536 bytes is refused (MailboxFull) and the
//   mailbox left as it is; and it never merges into a mailbox that holds what the station
//   refuses (mailbox_check.h: a line such as "Lok7x", a locomotive without its files, an
//   oversized mailbox, one that stays locked): the command fails at once with
//   MailboxBlocked, its message naming the file, the lines and the reasons, and nothing
//   is written. The mailbox belongs to whoever wrote it, so the writer never edits
//   another program's lines on its own; ClearMailbox, an explicit action of the user,
//   moves the refused lines into the side file aktuell-refused.txt
//   (refused_lines_file.h) and keeps every other line. With a NewLocoBudget in the
//   options (the network servers), new extended locomotives are bounded (a number per
//   minute and in all); numbers that have their file are not.
//
//   Which kind a number is, for front ends that take any number (KindOf): a number with
//   a speed or function file is a locomotive of those files (1..99, 14 steps, FL and
//   F1..F8); with `extended` any other number 1..10239 is an extended locomotive, created
//   with 128 steps (extended::NewLocoFile) when it has no DccN.txt yet; without it only
//   1..99 exist, all of the speed and function files, as before.
//
// Interface summary
//   CheckCommand      refuses a bad command before any file is touched
//   ReadState         what a locomotive's files hold (missing files: the defaults)
//   LocosWithFiles    the numbers that have a speed or a function file
//   Apply             writes a locomotive's files and names it in the mailbox
//   WriteStop         puts an emergency stop ("Notaus") into the mailbox
//   StopAllLocos      every locomotive's speed file at the emergency stop ("stop all")
//   TakeBackStop      takes a stop that the station has not taken out again
//   IsTaken           whether the station has taken a mailbox entry
//   MailboxTaken      whether it has taken the mailbox, whoever wrote it
//   WaitUntilTaken    waits for that, up to a time-out
//   KindOf            whether a number is a locomotive of the speed and function files
//                     or an extended one
//   ReadExtended, ExtendedLocosWithFiles, ApplyExtended   the same for DccN.txt
//   WriteOrder        a one-shot order (turnout, signal, configuration write) into the
//                     mailbox
//   Blocked           what in the mailbox the station refuses now, if anything
//   ClearMailbox      moves what the station refuses into aktuell-refused.txt
//   ClearMailboxWith  the same in the mailbox swap of the user's waiting command
//   SetRosterEntry    names a locomotive in roster.txt (the one way a front end writes
//                     the roster: roster/roster_file.h)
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
#include <string_view>
#include <utility>
#include <vector>

#include <memory>
#include <optional>

#include "extended/loco_file.h"
#include "extended/order_line.h"
#include "throttle/command_error.h"
#include "throttle/extended_command.h"
#include "throttle/loco_command.h"
#include "throttle/mailbox_check.h"
#include "throttle/new_loco_budget.h"
#include "throttle/order_pace.h"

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

// What an extended locomotive's file holds.
struct ExtendedState {
  extended::LocoFile file;  // extended::NewLocoFile when there is no file
  bool has_file = false;    // DccN.txt exists

  friend bool operator==(const ExtendedState&, const ExtendedState&) = default;
};

struct AppliedExtended {
  ExtendedState state;  // what the file holds now
  MailboxEntry entry;   // "Dcc N"
};

struct WriterOptions {
  bool extended = false;  // the station runs with --extended: KindOf gives extended locomotives
  // New extended locomotives this writer may create (shared by the network servers);
  // none: unlimited (dccthrottle).
  std::shared_ptr<NewLocoBudget> new_locos{};
  // How fast one-shot orders may be queued by a WriterThread (order_pace.h, the network
  // servers'); none: as fast as they come (dccthrottle).
  std::shared_ptr<OrderPace> order_pace{};
};

// What StopAllLocos did.
struct StoppedLocos {
  std::vector<int> specified;       // LokNS.txt set to the emergency stop now, ascending
  std::vector<int> extended;        // DccN.txt likewise
  std::vector<MailboxEntry> named;  // the mailbox lines naming them ("Lok07", "Dcc 7")
};

// What ClearMailbox moved into the side file.
struct ClearedMailbox {
  std::vector<RefusedLine> moved;   // the refused lines, numbered as they stood
  std::size_t oversized_bytes = 0;  // a mailbox refused for its size went whole: its size
};

enum class LocoKind {
  Specified,  // LokNS.txt and LokNF.txt, 1..99: Apply, ReadState
  Extended,   // DccN.txt, 1..10239: ApplyExtended, ReadExtended
};

// Refusal: CommandError of kind NumberOutOfRange, SpeedOutOfRange or UnknownFunction.
void CheckCommand(const LocoCommand& command);

class CommandWriter {
 public:
  // Works on the command files in `directory` (the station's working directory).
  explicit CommandWriter(std::filesystem::path directory, WriterOptions options = {});

  const std::filesystem::path& directory() const { return directory_; }
  bool extended() const { return options_.extended; }

  // What locomotive `number`'s files hold. Failure: NumberOutOfRange; UnreadableFile
  // for a file that exists but cannot be read, or a speed file whose value is not a
  // number. A speed value outside 0..15 reads as the station sends it (held to 0..15).
  LocoState ReadState(int number) const;

  // Numbers 1 to 99 that have a speed file or a function file, ascending.
  // Failure: UnreadableFile when the directory cannot be listed.
  std::vector<int> LocosWithFiles() const;

  // CheckCommand, then reads the state (ReadState), applies the command, writes both
  // files and names the locomotive in the mailbox. Failure: a refusal (nothing
  // touched; MailboxFull among them); MailboxBlocked or UnreadableFile (nothing
  // touched); CannotWrite (the files may have been written, the mailbox is left as it
  // was or holds the merged mailbox).
  AppliedCommand Apply(const LocoCommand& command);

  // Puts the line "Notaus" into the mailbox, merged as above. Failure: MailboxBlocked,
  // MailboxFull (nothing written), CannotWrite, UnreadableFile.
  MailboxEntry WriteStop();

  // "Stop all": every locomotive's stored speed becomes an emergency stop, its direction
  // kept, so that nothing restarts until someone sets a speed: the speed file LokNS.txt
  // of each number 1..99 with a speed or function file and, with `extended`, each
  // DccN.txt, written where it does not hold the stop yet (function files and the other
  // lines of DccN.txt stay as they are). Then one mailbox write names each locomotive
  // whose file was written ("Lok07", "Dcc 7"; at most kMaxExtendedLocos "Dcc" lines, as
  // many as the station streams), merged as every mailbox write. The files go first and
  // are written even when the mailbox refuses the merge: a line naming a locomotive that
  // still waits in the mailbox then reads the stop, not an old speed. A file that cannot
  // be read or written is passed over and the others are written. Failure, after all
  // that: the first file's (UnreadableFile, CannotWrite), else the mailbox's
  // (MailboxBlocked, MailboxFull: nothing written to it; CannotWrite).
  StoppedLocos StopAllLocos();

  // Takes the "Notaus" lines that the station has not taken out of the mailbox, so that
  // no stop lies in wait for the next "Notaus-Reset"; a mailbox left with no line gets
  // the marker again. Every such line goes, not only this writer's (it may have written
  // its line twice): any stop still pending then would fire at that reset as well.
  // Returns false when there was none left (the station took it).
  bool TakeBackStop();

  // Whether the station has taken the mailbox that held `entry`: the mailbox exists
  // and holds no line that says the same any more (none naming that locomotive, no
  // "Notaus", no such one-shot line). A mailbox that cannot be read counts as not taken.
  bool IsTaken(const MailboxEntry& entry) const;

  // Whether the station has taken the mailbox: it is the station's marker, exactly. A
  // mailbox that cannot be read, or none, counts as not taken.
  bool MailboxTaken() const;

  // Waits until IsTaken(entry) or `timeout` has passed (it looks at least once);
  // woken by changes in the directory. Returns IsTaken's last answer.
  bool WaitUntilTaken(const MailboxEntry& entry, std::chrono::milliseconds timeout) const;

  // --- Extended (see "Which kind a number is" above) ---

  // The kind of locomotive `number` is: Specified when it has a speed or function file,
  // else Extended with `extended`, else Specified. Refusal: NumberOutOfRange outside
  // 1..10239 with `extended`, outside 1..99 without.
  LocoKind KindOf(int number) const;

  // What extended locomotive `number`'s file DccN.txt holds (1..10239, with or without
  // `extended`). Failure: NumberOutOfRange; UnreadableFile for a file that cannot be
  // read or that extended::ReadLocoFile refuses (its message: "Datei Dcc7.txt: ...").
  ExtendedState ReadExtended(int number) const;

  // Numbers 1 to 10239 that have a file DccN.txt (N without leading zeros), ascending.
  // Failure: UnreadableFile when the directory cannot be listed.
  std::vector<int> ExtendedLocosWithFiles() const;

  // CheckExtendedCommand, then reads the file (ReadExtended), applies the command
  // (Applied: a speed code that does not fit the file's steps is refused), writes the
  // file and names the locomotive ("Dcc N") in the mailbox. A locomotive without its
  // file takes one from the options' NewLocoBudget, if any (refused NoNewLocomotive when
  // none is left). Failure: a refusal, MailboxBlocked or UnreadableFile (nothing
  // touched); CannotWrite as for Apply.
  AppliedExtended ApplyExtended(const ExtendedCommand& command);

  // Puts a one-shot order's line into the mailbox ("Weiche 12 1", "Signal 5 2",
  // "CV 3 3 10"); a LocoOrder names the locomotive as ApplyExtended with no change
  // does. Refused before anything is touched: an order out of its ranges (CheckOrder),
  // and a configuration write the line cannot carry (CannotSend, with
  // extended::EncodeForLine's message), composed in the address form the station sends
  // it in: the form DccN.txt gives, else short (a locomotive of the speed and function
  // files); and one to a locomotive with neither file (UnknownLocomotive), for which the
  // station knows no address; and one that would take the mailbox past the station's
  // limit (MailboxFull). Failure: MailboxBlocked, UnreadableFile (nothing touched),
  // CannotWrite.
  MailboxEntry WriteOrder(const extended::Order& order);

  // What in the mailbox the station refuses now (mailbox_check.h), or nothing when it
  // would take it (or there is none).
  std::optional<MailboxBlock> Blocked() const;

  // Moves what the station refuses out of the mailbox, into the side file
  // aktuell-refused.txt (refused_lines_file.h), and keeps every other line, in order
  // (a line left alone gets company, so that it is still examined). A mailbox refused
  // for its size goes whole (the side file keeps its first 64 kB). A mailbox the station
  // would take is left as it is (nothing moved). Swapped in as every mailbox write, so
  // a mailbox another program renames in meanwhile is cleared in turn, not lost.
  // Failure: MailboxBlocked for a mailbox held locked or no regular file (it cannot be
  // cleared from here); UnreadableFile, CannotWrite.
  ClearedMailbox ClearMailbox();

  // Gives locomotive `number` the name and function labels ("Light/*Horn") in the
  // roster, roster.txt; an empty name takes it off. Every front end that names a
  // locomotive goes through here. Failure: roster::RosterError (roster_file.h), with
  // nothing touched but by a complete swap.
  void SetRosterEntry(int number, std::string_view name, std::string_view labels);

  // ClearMailbox together with the command that waited for it (the user's clear action
  // carries out the command the blocked mailbox held up): `command` calls this writer
  // (Apply, ApplyExtended, WriteOrder, WriteStop, or CarryOut of loco_change.h), and the
  // mailbox swap that merges its line also leaves out the lines the station refuses, so
  // that no other program's mailbox can come between the clear and the command. The
  // lines left out go to the side file as with ClearMailbox (a refused line the
  // command's own line supersedes goes as it always does). A mailbox refused for its
  // size cannot be merged with: it is replaced whole first (ClearMailbox), then the
  // command is merged into what is in place. When `command` fails before its mailbox
  // write (a refusal, say), the mailbox is cleared alone all the same and its failure
  // thrown; a mailbox held locked or no regular file fails as ClearMailbox does, and
  // the command does not run.
  ClearedMailbox ClearMailboxWith(const std::function<void()>& command);

  // For tests: called in every mailbox write after the mailbox has been read and the
  // merged file written, just before it is swapped in, so that a test can play another
  // program that renames its own mailbox into place at exactly that moment.
  void SetBeforeSwapHook(std::function<void()> hook) { before_swap_ = std::move(hook); }

 private:
  bool HasSpecifiedFiles(int number) const;
  MailboxEntry PutIntoMailbox(std::string line);
  // The same for several lines at once, in their order.
  void PutIntoMailbox(const std::vector<std::string>& lines);
  // Refuses (MailboxFull, MailboxBlocked) to merge `line` into a mailbox holding
  // `pending`, where the merge gives `text`.
  void CheckMerge(const TextLines& pending, const ByteString& text, const std::string& line) const;
  void CheckMerge(const TextLines& pending, const ByteString& text, const std::vector<std::string>& lines) const;
  // CheckMerge on the mailbox as it is now, before a command writes its files.
  void CheckMailboxTakes(const std::string& line) const;
  ClearedMailbox ClearOversized();
  // While ClearMailboxWith runs: the lines its mailbox write left out once it is in
  // place, those the edit being tried leaves out, and whether a write was made.
  struct Clearing {
    std::vector<RefusedLine> moved;
    std::vector<RefusedLine> left_out;
    bool written = false;
  };
  // `pending` without what the station refuses (but the lines `line` supersedes) while
  // clearing_ is set, what it leaves out kept as its left_out when `record`; else
  // `pending` as it is.
  TextLines WithoutRefused(const TextLines& pending, const std::string& line, bool record) const;

  std::filesystem::path directory_;
  WriterOptions options_;
  std::function<void()> before_swap_;
  Clearing* clearing_ = nullptr;  // set by ClearMailboxWith while its command runs
};

}  // namespace dcc::throttle
