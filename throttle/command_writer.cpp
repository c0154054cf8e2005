// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/command_writer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "extended/extended_limits.h"
#include "extended/line_packet.h"
#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "command_files/station_error.h"
#include "roster/roster_file.h"
#include "throttle/directory_watch.h"
#include "throttle/file_work.h"
#include "throttle/loco_files.h"
#include "throttle/mailbox_swap.h"
#include "throttle/mailbox_text.h"
#include "throttle/refused_lines_file.h"

namespace dcc::throttle {
namespace {

// A wait looks at the mailbox again at least this often, in case a change slipped by.
constexpr std::chrono::milliseconds kLookAgain(100);

// Accepts both bounds. Callers run it before a file name is built from the number, so a bad number
// never reaches the disk.
void CheckNumber(int number) {
  if (number < kLowestNumber || number > kHighestNumber) {
    throw CommandError(CommandError::Kind::NumberOutOfRange,
                       "locomotive " + std::to_string(number) + ": numbers run from " +
                           std::to_string(kLowestNumber) + " to " +
                           std::to_string(kHighestNumber));
  }
}

// The two files of one locomotive as read, for Apply to leave alone what it would not change.
struct LocoFiles {
  // An empty optional counts as no file. A file that exists but holds no bytes still makes StateOf
  // set has_files.
  std::optional<ByteString> speed;
  std::optional<ByteString> functions;
};

// A file that is absent leaves its part of LocoState at the defaults, so a locomotive without any
// file is a valid result with has_files false.
LocoState StateOf(int number, const LocoFiles& files) {
  LocoState state{.number = number};
  state.has_files = files.speed.has_value() || files.functions.has_value();
  if (files.speed) {
    // StationError becomes CommandError here because StopAllLocos catches only CommandError: one
    // unreadable speed file must not keep it from the other locomotives.
    try {
      const SpeedLine line = ReadSpeedLine(LineAt(SplitLines(*files.speed), 1));
      state.speed_value = line.value;
      state.direction = line.direction;
    } catch (const StationError& error) {
      throw CommandError(CommandError::Kind::UnreadableFile,
                         SpeedFileName(number) + " holds no speed value (" + error.what() + ")");
    }
  }
  if (files.functions) state.functions = ReadFunctionLines(SplitLines(*files.functions));
  return state;
}

// Writes `bytes` as `path` unless it holds them already.
void WriteIfChanged(const std::filesystem::path& path, const std::optional<ByteString>& held,
                    const ByteString& bytes) {
  // An empty optional equals no text, so a missing file is written whatever `bytes` holds. The
  // comparison is of bytes, not meaning: a file saying the same in another layout is rewritten.
  if (held == bytes) return;
  TempFile file(path, bytes);
  file.RenameIntoPlace();
}

// The number in a name "Dcc<N>.txt", N without leading zeros; 0 for any other name.
int ExtendedNumberOfName(const std::string& name) {
  constexpr std::string_view kPrefix = "Dcc";
  constexpr std::string_view kSuffix = ".txt";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  // The subtraction cannot wrap: "Dcc" and ".txt" share no character, so a name that passed both
  // tests has at least 7. "Dcc.txt" leaves no digits and is turned away next.
  const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Five digits at most keep the sum below within an int. Refusing a leading zero leaves one name
  // per number: "Dcc3.txt" gives 3, "Dcc03.txt" gives 0.
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return 0;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    // For "Dcc128.txt" the number grows 1, 12, 128.
    number = number * 10 + (c - '0');
  }
  return number <= kHighestExtendedNumber ? number : 0;
}

// Without a file the result is what NewLocoFile gives, with has_file false; nothing is created on
// disk. Text that does not parse throws, so a caller never writes defaults over a file it could
// not understand.
ExtendedState ExtendedStateOf(int number, const std::optional<ByteString>& text) {
  if (!text) return {extended::NewLocoFile(number), false};
  const extended::ReadFile read = extended::ReadLocoFile(number, *text);
  if (!read.ok) throw CommandError(CommandError::Kind::UnreadableFile, read.message);
  return {read.file, true};
}

}  // namespace

void CheckCommand(const LocoCommand& command) {
  CheckNumber(command.number);
  const std::string loco = "locomotive " + std::to_string(command.number) + ": ";
  // An unset speed means "leave as it is" and is not checked; Applied then keeps the value read
  // from the file.
  if (command.speed_value &&
      (*command.speed_value < kStopValue || *command.speed_value > kHighestSpeedValue)) {
    throw CommandError(CommandError::Kind::SpeedOutOfRange,
                       loco + "speed value " + std::to_string(*command.speed_value) +
                           " is outside 0 to 15 (0 stop, 1 emergency stop, 2 to 15 the "
                           "speed steps 1 to 14)");
  }
  for (const FunctionChange& change : command.functions) {
    // Valid indexes run from 0 to kFunctionCount - 1, index 0 being FL.
    if (change.index < 0 || change.index >= kFunctionCount) {
      throw CommandError(CommandError::Kind::UnknownFunction,
                         loco + "there is no function F" + std::to_string(change.index) +
                             " (only FL and F1 to F8)");
    }
  }
}

// Works on its own copy and overwrites only what the command sets. If a function is listed twice,
// the later change wins.
LocoState Applied(LocoState state, const LocoCommand& command) {
  if (command.speed_value) state.speed_value = *command.speed_value;
  if (command.direction) state.direction = *command.direction;
  for (const FunctionChange& change : command.functions) {
    // Guards the array access for callers that did not go through CheckCommand; an index outside
    // the range is skipped here, not reported.
    if (change.index >= 0 && change.index < kFunctionCount) {
      state.functions[static_cast<std::size_t>(change.index)] = change.on;
    }
  }
  return state;
}

CommandWriter::CommandWriter(std::filesystem::path directory, WriterOptions options)
    : directory_(std::move(directory)), options_(options) {}

LocoState CommandWriter::ReadState(int number) const {
  CheckNumber(number);
  return StateOf(number, {ReadLockedFile(directory_ / SpeedFileName(number), kLocoFileLimit),
                          ReadLockedFile(directory_ / FunctionFileName(number), kLocoFileLimit)});
}

std::vector<int> CommandWriter::LocosWithFiles() const {
  std::error_code error;
  // Tested up front because the exists calls below report errors as "not there": an unreachable
  // directory would otherwise pass for one without locomotives.
  if (!std::filesystem::is_directory(directory_, error)) {
    throw CommandError(CommandError::Kind::UnreadableFile,
                       "cannot list " + directory_.string() + ": " +
                           (error ? error.message() : "not a directory"));
  }
  std::vector<int> numbers;
  for (int number = kLowestNumber; number <= kHighestNumber; ++number) {
    // Either file is enough. The loop order makes the result ascending and free of duplicates.
    if (std::filesystem::exists(directory_ / SpeedFileName(number), error) ||
        std::filesystem::exists(directory_ / FunctionFileName(number), error)) {
      numbers.push_back(number);
    }
  }
  return numbers;
}

// The order matters: check the command, read, work out the new state, try the mailbox, write the
// files, and name the locomotive last. Once the station finds the line, the files already hold
// what it is to read.
AppliedCommand CommandWriter::Apply(const LocoCommand& command) {
  CheckCommand(command);
  const int number = command.number;
  const std::filesystem::path speed_path = directory_ / SpeedFileName(number);
  const std::filesystem::path function_path = directory_ / FunctionFileName(number);
  const LocoFiles files{ReadLockedFile(speed_path, kLocoFileLimit), ReadLockedFile(function_path, kLocoFileLimit)};
  LocoState state = Applied(StateOf(number, files), command);

  // A trial merge while the files are still untouched, so a full or blocked mailbox refuses the
  // command without leaving a changed speed file behind. PutIntoMailbox checks again, since the
  // mailbox may change in between.
  CheckMailboxTakes(LocoLine(number));
  // Both files, each whole: the station reads both when the mailbox names the locomotive.
  WriteIfChanged(speed_path, files.speed, SpeedFileText(state.speed_value, state.direction));
  // A missing function file is created even if the command sets only the speed, because
  // WriteIfChanged finds nothing held.
  WriteIfChanged(function_path, files.functions, FunctionFileText(state.functions));
  state.has_files = true;

  return {state, PutIntoMailbox(LocoLine(number))};
}

// Needs no trial merge as in Apply: no locomotive file is written first, so a refusal leaves
// nothing half done.
MailboxEntry CommandWriter::WriteStop() { return PutIntoMailbox(std::string(kEmergencyStopLine)); }

void CommandWriter::CheckMerge(const TextLines& pending, const ByteString& text, const std::string& line) const {
  CheckMerge(pending, text, std::vector<std::string>{line});
}

// `pending` is the mailbox before the merge and `text` the whole mailbox after it. The size is
// judged on the result, the refused lines on what was already there.
void CommandWriter::CheckMerge(const TextLines& pending, const ByteString& text,
                               const std::vector<std::string>& lines) const {
  const std::string named = lines.size() == 1 ? "\"" + lines.front() + "\"" :
                            "Naming " + std::to_string(lines.size()) + " locomotives";
  // A text of exactly kMailboxLimit bytes still passes; one byte more is refused.
  if (text.size() > kMailboxLimit) {
    throw CommandError(CommandError::Kind::MailboxFull,
                       named + " is refused: with it aktuell.txt would hold " + std::to_string(text.size()) +
                           " bytes, more than the " + std::to_string(kMailboxLimit) +
                           " the station reads; the mailbox is left as it is (the station has not taken its " +
                           std::to_string(pending.size()) + " lines yet)");
  }
  // The lines the new one supersedes go anyway; the rest must pass the station's poll.
  const std::vector<RefusedLine> refused = RefusedLines(pending, directory_, [&](std::string_view held) {
    // A held line that says the same as any of the new ones is left out of the test, so a refused
    // line can be replaced by a command that supersedes it.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return SaysSame(held, line); });
  });
  if (!refused.empty()) {
    throw CommandError(CommandError::Kind::MailboxBlocked,
                       BlockOfLines(refused).Message() + " Nothing was written.");
  }
}

// Runs the same merge as PutIntoMailbox but writes nothing. Passing false for `record` keeps the
// trial out of the list of lines moved aside.
void CommandWriter::CheckMailboxTakes(const std::string& line) const {
  // A missing mailbox is treated as one without pending lines.
  const std::optional<ByteString> mailbox = ReadMailbox(directory_ / kMailboxName);
  const TextLines pending = WithoutRefused(mailbox ? PendingLines(*mailbox) : TextLines{}, line, false);
  CheckMerge(pending, MailboxText(WithEntry(pending, line)), line);
}

TextLines CommandWriter::WithoutRefused(const TextLines& pending, const std::string& line, bool record) const {
  // Lines are dropped only while ClearMailboxWith runs a command. At other times they stay in, and
  // CheckMerge throws on them.
  if (clearing_ == nullptr) return pending;
  std::vector<RefusedLine> refused =
      RefusedLines(pending, directory_, [&](std::string_view held) { return SaysSame(held, line); });
  // No company for a line left alone: the command's line follows (WithEntry).
  TextLines kept;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (std::none_of(refused.begin(), refused.end(), [&](const RefusedLine& r) { return r.number == i + 1; }))
      kept.push_back(pending[i]);
  }
  if (record) clearing_->left_out = std::move(refused);  // the last edit's: the one swapped in
  return kept;
}

MailboxEntry CommandWriter::PutIntoMailbox(std::string line) {
  MailboxEntry entry{std::move(line)};
  // The edit builds the new lines and the check judges them. Both are handed the pending lines as
  // found, so both take out the refused ones; only the edit records them.
  const MailboxSwap swap = SwapMailbox(
      directory_ / kMailboxName,
      [&](const TextLines& pending) { return std::optional(WithEntry(WithoutRefused(pending, entry.line, true), entry.line)); },
      before_swap_,
      [&](const TextLines& pending, const ByteString& text) {
        CheckMerge(WithoutRefused(pending, entry.line, false), text, entry.line);
      });
  // Lines count as moved only once the swap has been written. If it throws, left_out is never
  // added to `moved`, and nothing is reported as gone that is still in the mailbox.
  if (clearing_ != nullptr && swap.written) {
    clearing_->written = true;
    // Appended rather than assigned, because one command may write to the mailbox several times.
    clearing_->moved.insert(clearing_->moved.end(), clearing_->left_out.begin(), clearing_->left_out.end());
    clearing_->left_out.clear();
  }
  return entry;
}

void CommandWriter::PutIntoMailbox(const std::vector<std::string>& lines) {
  // With nothing to name the mailbox is not touched; lines.back() below also relies on there being
  // a line.
  if (lines.empty()) return;
  const auto merged = [&](TextLines pending) {
    // Merges all lines but the last by hand. With A and B pending and B and C to add, the loop
    // removes the old B and appends the new one, giving A, B; WithEntry then adds C.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      std::erase_if(pending, [&](const ByteString& held) { return SaysSame(held, lines[i]); });
      pending.emplace_back(lines[i]);
    }
    return WithEntry(std::move(pending), lines.back());  // the last one gives a lone line company
  };
  SwapMailbox(
      directory_ / kMailboxName, [&](const TextLines& pending) { return std::optional(merged(pending)); },
      before_swap_, [&](const TextLines& pending, const ByteString& text) { CheckMerge(pending, text, lines); });
}

// Stops as many locomotives as it can. A failure at one does not end the loop; the first is kept
// and thrown after the mailbox names those that were changed.
StoppedLocos CommandWriter::StopAllLocos() {
  StoppedLocos stopped;
  std::optional<CommandError> firstFailure;
  const auto attempt = [&](const auto& step) {
    try {
      step();
    } catch (const CommandError& e) {
      if (!firstFailure) firstFailure = e;
    }
  };
  for (const int number : LocosWithFiles()) {
    attempt([&] {
      const std::filesystem::path path = directory_ / SpeedFileName(number);
      const std::optional<ByteString> held = ReadLockedFile(path, kLocoFileLimit);
      // The function file is neither read nor written: a stop changes only the speed, and the
      // direction is carried over from the file.
      const LocoState state = StateOf(number, {held, std::nullopt});
      // Already at emergency stop, so neither written nor named. A locomotive with only a function
      // file goes on and gets a speed file.
      if (held && state.speed_value == kEmergencyStopValue) return;
      WriteIfChanged(path, held, SpeedFileText(kEmergencyStopValue, state.direction));
      // Reached only if the write did not throw, so the list holds no locomotive whose file
      // failed.
      stopped.specified.push_back(number);
    });
  }
  if (options_.extended) {
    for (const int number : ExtendedLocosWithFiles()) {
      attempt([&] {
        const std::filesystem::path path = directory_ / extended::LocoFileName(number);
        const std::optional<ByteString> held = ReadLockedFile(path, kLocoFileLimit);
        ExtendedState state = ExtendedStateOf(number, held);
        // A file that vanished since the listing is skipped; writing here would create a
        // locomotive anew.
        if (!held || state.file.speedCode == kEmergencyStopValue) return;
        state.file.speedCode = kEmergencyStopValue;  // code 1 is the emergency stop in DccN.txt too
        WriteIfChanged(path, held, extended::LocoFileText(state.file));
        stopped.extended.push_back(number);
      });
    }
  }
  std::vector<std::string> lines;
  for (const int number : stopped.specified) lines.push_back(LocoLine(number));
  // At most kMaxExtendedLocos extended locomotives are named, lowest numbers first.
  // stopped.extended still lists all whose files were changed, so it can be longer than what
  // `named` shows.
  for (std::size_t i = 0; i < stopped.extended.size() && i < std::size_t{extended::kMaxExtendedLocos}; ++i)
    lines.push_back(ExtendedLocoLine(stopped.extended[i]));
  if (firstFailure) {
    // Wrapped in attempt so that a mailbox error cannot take the place of the first failure, which
    // is the one thrown.
    attempt([&] { PutIntoMailbox(lines); });
    throw *firstFailure;
  }
  PutIntoMailbox(lines);
  // Filled only after the mailbox was written, so each entry can be handed to WaitUntilTaken.
  for (const std::string& line : lines) stopped.named.push_back({line});
  return stopped;
}

// Looks without changing anything. The result is empty when there is no mailbox or each pending
// line would be taken; otherwise it tells a mailbox that cannot be read from one that holds
// refused lines.
std::optional<MailboxBlock> CommandWriter::Blocked() const {
  const std::filesystem::path mailbox = directory_ / kMailboxName;
  const LockedRead read = ReadLocked(mailbox, kMailboxLimit, std::chrono::steady_clock::now() + kLockPatience);
  if (read.error) {
    std::error_code ignored;
    // Asked for separately because the failed read gives no size. If this fails too, 0 is passed
    // on.
    const auto size = std::filesystem::file_size(mailbox, ignored);
    return BlockOfReadError(read.error, ignored ? 0 : static_cast<std::size_t>(size));
  }
  if (!read.bytes) return std::nullopt;
  std::vector<RefusedLine> refused = RefusedLines(PendingLines(*read.bytes), directory_);
  if (refused.empty()) return std::nullopt;
  return BlockOfLines(std::move(refused));
}

void CommandWriter::SetRosterEntry(int number, std::string_view name, std::string_view labels) {
  roster::SetRosterEntry(directory_, number, name, labels);
}

ClearedMailbox CommandWriter::ClearMailbox() {
  const std::filesystem::path mailbox = directory_ / kMailboxName;
  const LockedRead read = ReadLocked(mailbox, kMailboxLimit, std::chrono::steady_clock::now() + kLockPatience);
  // A mailbox above the limit is not read, so it cannot be cleared line by line; it is replaced as
  // a whole.
  if (read.error == std::errc::file_too_large) return ClearOversized();
  if (read.error) {
    throw CommandError(CommandError::Kind::MailboxBlocked,
                       BlockOfReadError(read.error).Message() + " It cannot be cleared from here.");
  }
  if (!read.bytes) return {};

  ClearedMailbox cleared;
  const MailboxSwap swap = SwapMailbox(
      mailbox,
      [&](const TextLines& pending) -> std::optional<TextLines> {
        // Assigned anew on each call, so if the edit is repeated on a changed mailbox the list
        // matches the last one read.
        cleared.moved = RefusedLines(pending, directory_);
        if (cleared.moved.empty()) return std::nullopt;
        std::vector<std::size_t> numbers;
        for (const RefusedLine& line : cleared.moved) numbers.push_back(line.number);
        return WithoutLines(pending, numbers);
      },
      before_swap_);
  // Without a written swap the lines are still in the mailbox, so an empty result is returned and
  // whatever the edit collected is dropped.
  if (!swap.written || cleared.moved.empty()) return {};
  AppendRefused(directory_, RefusedEntry("moved out of aktuell.txt, which the station refused", cleared.moved));
  return cleared;
}

// Runs `command` with clearing_ set, so that its own mailbox write leaves the refused lines out.
// Clearing and command then go into the mailbox in one swap.
ClearedMailbox CommandWriter::ClearMailboxWith(const std::function<void()>& command) {
  ClearedMailbox cleared;
  // Refused lines are left for the command's merge to remove. Only a mailbox that cannot be read
  // has to be dealt with first, and of those only the oversized one can be.
  if (const std::optional<MailboxBlock> block = Blocked(); block && block->kind != MailboxBlock::Kind::Lines) {
    if (block->kind != MailboxBlock::Kind::Oversized) {
      throw CommandError(CommandError::Kind::MailboxBlocked, block->Message() + " It cannot be cleared from here.");
    }
    cleared = ClearOversized();
  }
  Clearing clearing;
  const auto moved_aside = [&] {
    // Reset before anything that may throw: `clearing` is a local, and the pointer must not
    // outlive it.
    clearing_ = nullptr;
    if (clearing.moved.empty()) return;
    AppendRefused(directory_, RefusedEntry("moved out of aktuell.txt, which the station refused", clearing.moved));
    cleared.moved.insert(cleared.moved.end(), clearing.moved.begin(), clearing.moved.end());
  };
  clearing_ = &clearing;
  try {
    command();
  } catch (...) {
    moved_aside();
    // The command failed before its line went in, so the refused lines are still there and are
    // cleared on their own. This is skipped if an oversized mailbox was already replaced.
    if (!clearing.written && cleared.oversized_bytes == 0) ClearMailbox();
    throw;
  }
  moved_aside();
  return cleared;
}

ClearedMailbox CommandWriter::ClearOversized() {
  const std::filesystem::path mailbox = directory_ / kMailboxName;
  // Caps what is kept of an oversized mailbox at half of the refused file's limit; the size in the
  // message is still the full one.
  constexpr std::size_t kKept = kRefusedFileLimit / 2;
  // In its place the marker: none of its lines is taken, as the station took none.
  TempFile file(mailbox, TakenMailboxText());
  if (before_swap_) before_swap_();
  // Exchanges the two files, so file.path() now holds the old mailbox. Reading it after the swap
  // shows exactly what was taken out, even if it changed since it was measured.
  file.SwapWithTarget();
  const std::optional<FilePrefix> came_back = ReadLockedPrefix(file.path(), kKept);
  if (!came_back || came_back->size <= kMailboxLimit) {
    // Another program put a mailbox of a size the station takes in place meanwhile: it
    // goes back, and is cleared as such.
    file.SwapWithTarget();
    return ClearMailbox();
  }
  ClearedMailbox cleared;
  cleared.oversized_bytes = came_back->size;
  const TextLines lines = SplitLines(came_back->bytes);
  // The reason stays empty for each line: the file was refused for its size, not for what a line
  // says.
  for (std::size_t i = 0; i < lines.size(); ++i) cleared.moved.push_back({i + 1, lines[i], ""});
  const std::string what = "moved out of aktuell.txt, which held " + std::to_string(came_back->size) +
                           " bytes, more than the " + std::to_string(kMailboxLimit) +
                           " the station reads (Datei aktuell.txt ist größer als " + std::to_string(kMailboxLimit) +
                           " Bytes)" +
                           (came_back->size > came_back->bytes.size()
                                ? ": its first " + std::to_string(came_back->bytes.size()) + " bytes"
                                : std::string(": all of it"));
  AppendRefused(directory_, RefusedEntry(what, cleared.moved));
  return cleared;
}

bool CommandWriter::TakeBackStop() {
  const auto holds_stop = [](const TextLines& pending) {
    return std::find(pending.begin(), pending.end(), kEmergencyStopLine) != pending.end();
  };
  const MailboxSwap swap = SwapMailbox(
      directory_ / kMailboxName,
      [&](const TextLines& pending) -> std::optional<TextLines> {
        // Without a stop there is nothing to take back, and an empty optional leaves the mailbox
        // unedited.
        if (!holds_stop(pending)) return std::nullopt;
        return WithoutStops(pending);
      },
      before_swap_);
  // Judged on the text the swap was edited from, not on an earlier look: true means the stop was
  // still pending when it was removed.
  return swap.written && holds_stop(swap.edited_from);
}

// True only if the mailbox was read and no pending line says the same. A missing or unreadable
// mailbox proves nothing and gives false, so WaitUntilTaken goes on looking.
bool CommandWriter::IsTaken(const MailboxEntry& entry) const {
  std::optional<ByteString> mailbox;
  try {
    mailbox = ReadLockedFile(directory_ / kMailboxName, kMailboxLimit);
  } catch (const CommandError&) {
    return false;
  }
  if (!mailbox) return false;
  const TextLines pending = PendingLines(*mailbox);
  return std::none_of(pending.begin(), pending.end(),
                      [&](const ByteString& line) { return SaysSame(line, entry.line); });
}

bool CommandWriter::MailboxTaken() const {
  std::optional<ByteString> mailbox;
  try {
    mailbox = ReadLockedFile(directory_ / kMailboxName, kMailboxLimit);
  } catch (const CommandError&) {
    return false;
  }
  // An absent mailbox gives false here too; it has to exist and have no pending line.
  return mailbox && PendingLines(*mailbox).empty();
}

bool CommandWriter::WaitUntilTaken(const MailboxEntry& entry,
                                   std::chrono::milliseconds timeout) const {
  // The steady clock keeps the timeout right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  DirectoryWatch watch(directory_);  // set up before the first look, so no change slips by
  for (;;) {
    // Looked at before the time is, so even a timeout of 0 gives one real answer.
    if (IsTaken(entry)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast cuts off fractions, so less than a full millisecond left counts as expired.
    if (left <= std::chrono::milliseconds(0)) return false;
    // With 250 ms left it waits at most 100 ms and looks again; with 40 ms left, at most 40.
    watch.WaitForChange(std::min(left, kLookAgain));
  }
}

bool CommandWriter::HasSpecifiedFiles(int number) const {
  // Returns false instead of throwing, because KindOf and WriteOrder also ask about extended
  // numbers, which may lie above the specified range.
  if (number < kLowestNumber || number > kHighestNumber) return false;
  std::error_code error;
  return std::filesystem::exists(directory_ / SpeedFileName(number), error) ||
         std::filesystem::exists(directory_ / FunctionFileName(number), error);
}

LocoKind CommandWriter::KindOf(int number) const {
  if (!options_.extended) {
    CheckNumber(number);
    return LocoKind::Specified;
  }
  CheckExtendedCommand({.number = number});
  // Speed and function files decide, even if a DccN.txt exists as well. A number without any file
  // counts as extended.
  return HasSpecifiedFiles(number) ? LocoKind::Specified : LocoKind::Extended;
}

ExtendedState CommandWriter::ReadExtended(int number) const {
  CheckExtendedCommand({.number = number});
  return ExtendedStateOf(number, ReadLockedFile(directory_ / extended::LocoFileName(number), kLocoFileLimit));
}

std::vector<int> CommandWriter::ExtendedLocosWithFiles() const {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory_, error);
  if (error) {
    throw CommandError(CommandError::Kind::UnreadableFile,
                       "cannot list " + directory_.string() + ": " + error.message());
  }
  std::vector<int> numbers;
  for (const std::filesystem::directory_entry& entry : entries) {
    // 0 marks a name that is not a locomotive file; other files in the directory are passed over.
    if (const int number = ExtendedNumberOfName(entry.path().filename().string()); number > 0) {
      numbers.push_back(number);
    }
  }
  // A directory is listed in no defined order; StopAllLocos relies on the ascending one when it
  // cuts the list.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

AppliedExtended CommandWriter::ApplyExtended(const ExtendedCommand& command) {
  CheckExtendedCommand(command);
  const int number = command.number;
  const std::filesystem::path path = directory_ / extended::LocoFileName(number);
  const std::optional<ByteString> held = ReadLockedFile(path, kLocoFileLimit);
  ExtendedState state = ExtendedStateOf(number, held);
  state.file = Applied(state.file, command);
  // Comes before Take and before the write, so a mailbox that refuses the line neither uses up the
  // allowance for new locomotives nor changes the file.
  CheckMailboxTakes(ExtendedLocoLine(number));
  // Only a locomotive without a DccN.txt needs leave from new_locos; a non-empty answer is the
  // refusal and its message.
  if (!held && options_.new_locos) {
    if (const std::string refusal = options_.new_locos->Take(number, std::chrono::steady_clock::now());
        !refusal.empty()) {
      throw CommandError(CommandError::Kind::NoNewLocomotive, refusal);
    }
  }

  WriteIfChanged(path, held, extended::LocoFileText(state.file));
  state.has_file = true;
  return {state, PutIntoMailbox(ExtendedLocoLine(number))};
}

MailboxEntry CommandWriter::WriteOrder(const extended::Order& order) {
  CheckOrder(order);
  if (const auto* loco = std::get_if<extended::LocoOrder>(&order)) {
    // An order that only names a locomotive still goes through ApplyExtended, so a missing
    // DccN.txt is created with its defaults before the mailbox names it.
    return ApplyExtended({.number = loco->number}).entry;
  }
  if (const auto* cv = std::get_if<extended::CvOrder>(&order)) {
    // The station sends it as DccN.txt says, else short to a locomotive of the speed and
    // function files (what a missing DccN.txt reads as up to 127).
    const ExtendedState state = ReadExtended(cv->loco);
    const std::string loco = "locomotive " + std::to_string(cv->loco) + ": ";
    // Encoded only to find out whether the line can carry it. The packet is then discarded; the
    // mailbox gets the order as text.
    const extended::LinePacket packet =
        extended::EncodeForLine(packets::CvWriteRequest{{cv->loco, state.file.form}, cv->cv, cv->value});
    if (!packet.ok()) {
      throw CommandError(CommandError::Kind::CannotSend, loco + "CV " + std::to_string(cv->cv) + " = " +
                                                             std::to_string(cv->value) +
                                                             " cannot be sent: " + packet.error());
    }
    // Without either file the station knows no address for it.
    if (!state.has_file && !HasSpecifiedFiles(cv->loco)) {
      throw CommandError(CommandError::Kind::UnknownLocomotive,
                         loco + "there is neither " + extended::LocoFileName(cv->loco) +
                             " nor a speed or function file, so the station knows no address to write CV " +
                             std::to_string(cv->cv) + " to");
    }
  }
  return PutIntoMailbox(extended::OrderLine(order));
}

}  // namespace dcc::throttle
