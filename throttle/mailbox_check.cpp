/*
 * Judges whether the station would take a mailbox and words the reasons when it would not.
 * RefusedLines goes through the pending lines, has each examined for its locomotive number, and
 * reads that locomotive's files to see whether they would be accepted. Its findings go into a
 * MailboxBlock by way of BlockOfLines, while a mailbox that could not even be read gets its block
 * from BlockOfReadError. Message then turns either sort of block into one text for the user,
 * quoting the station's own wording.
 */
#include "throttle/mailbox_check.h"

#include <chrono>
#include <map>
#include <system_error>

#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "command_files/number_conversion.h"
#include "command_files/station_error.h"
#include "throttle/file_work.h"

namespace dcc::throttle {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kShownLineLength = 60;
// A message names this many refused lines, then says how many more there are.
constexpr std::size_t kLinesNamed = 3;

constexpr std::string_view kMailbox = kMailboxName;

// Used where clearing helps, for refused lines and an oversized mailbox; a locked or unreadable
// one gets other text.
std::string WayOut() {
  return "The program that wrote it should replace the mailbox; clearing it (dccthrottle "
         "--clear-mailbox) moves what the station refuses into " +
         std::string(kRefusedLinesName) + " and keeps every other line.";
}

// The subject of the station's message as it composes it (up to a code 0), with bytes
// other than printable ASCII as "?", so that a message stays plain text.
std::string Subject(std::string_view field) {
  std::string subject;
  for (const char c : field.substr(0, field.find('\0'))) subject += c >= ' ' && c <= '~' ? c : '?';
  return subject;
}

// Why the station would refuse locomotive file `name` as read, or nothing.
std::optional<std::string> FileRefusal(const std::string& name, const LockedRead& read, int number,
                                       std::string_view what) {
  const std::string cannot_open = " (" + StationMessage(StationError::Kind::CannotOpen, name) + ")";
  // LockedRead has three outcomes: bytes, an error, or neither, which means the file does not
  // exist. A missing mailbox is harmless, but a missing locomotive file is a refusal, hence the
  // separate case below.
  if (!read.error && read.bytes) return std::nullopt;
  if (!read.error) {
    return "locomotive " + std::to_string(number) + " has no " + std::string(what) + " " + name + cannot_open;
  }
  if (read.error == std::errc::file_too_large) {
    return name + " holds more than " + std::to_string(kLocoFileLimit) + " bytes (" +
           StationMessage(StationError::Kind::TooLarge, name, kLocoFileLimit) + ")";
  }
  if (read.error == std::errc::operation_would_block) return name + " is held locked by another program" + cannot_open;
  return name + " cannot be read: " + read.error.message() + cannot_open;
}

// Why the station would refuse a mailbox naming locomotive `number` (1 to 99), or nothing.
std::optional<std::string> LocoRefusal(const std::filesystem::path& directory, int number, Clock::time_point give_up) {
  // Checks run in the order speed file, function file, speed value, and the first failure is the
  // one reported. When FileRefusal returns nothing the bytes are present, which is what allows
  // both reads to be dereferenced further down.
  const std::string speed_name = SpeedFileName(number);
  const std::string function_name = FunctionFileName(number);
  const LockedRead speed = ReadLocked(directory / speed_name, kLocoFileLimit, give_up);
  if (auto refusal = FileRefusal(speed_name, speed, number, "speed file")) return refusal;
  const LockedRead functions = ReadLocked(directory / function_name, kLocoFileLimit, give_up);
  if (auto refusal = FileRefusal(function_name, functions, number, "function file")) return refusal;
  // The speed field as the packet composer converts it, from the status line.
  const ByteString status = MakeStatusLine(number, LineAt(SplitLines(*speed.bytes, kSpeedFileLines), 1),
                                           SplitLines(*functions.bytes, kFunctionFileLines));
  const char field[] = {CharAt(status, kSpeedColumn), CharAt(status, kSpeedColumn + 1)};
  try {
    // The converted value is dropped; what matters is whether the conversion throws. A number
    // outside 0 to 15 is therefore no reason for refusal here.
    ConvertNumber(std::string_view(field, sizeof field));
  } catch (const StationError&) {
    return speed_name + " holds no speed value the station can read (" +
           StationMessage(StationError::Kind::NotAnInteger, Subject(std::string_view(field, sizeof field))) + ")";
  }
  return std::nullopt;
}

}  // namespace

std::string ShownLine(std::string_view line) {
  std::string shown;
  // Testing both ends of the range turns bytes above 127 into "?" whether char is signed or not.
  // Control characters go the same way, so a line cannot break up the message that quotes it.
  for (const char c : line.substr(0, kShownLineLength)) shown += c >= ' ' && c <= '~' ? c : '?';
  if (line.size() > kShownLineLength) shown += "...";
  return shown;
}

std::vector<RefusedLine> RefusedLines(const TextLines& lines, const std::filesystem::path& directory,
                                      const std::function<bool(std::string_view line)>& skip) {
  // One deadline is shared by all the files, so a mailbox naming many locked locomotives does not
  // wait half a second for each.
  const Clock::time_point give_up = Clock::now() + kLockPatience;
  std::map<int, std::optional<std::string>> locos;  // each locomotive's files read once
  std::vector<RefusedLine> refused;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ByteString& line = lines[i];
    // Skipping comes before examining, so a line about to be superseded cannot block the mailbox
    // even if its number is unreadable.
    if (skip && skip(line)) continue;
    MailboxLine examined;
    try {
      examined = ExamineMailboxLine(line);
    } catch (const StationError&) {
      // The station's message names the two characters it could not convert.
      const char field[] = {CharAt(line, 4), CharAt(line, 5)};
      refused.push_back({i + 1, line,
                         "the station cannot read a locomotive number in it (" +
                             StationMessage(StationError::Kind::NotAnInteger,
                                            Subject(std::string_view(field, sizeof field))) +
                             ")"});
      continue;
    }
    // Locomotive 0 is named but never read (the tables start at 1).
    if (examined.kind != MailboxLine::Kind::Locomotive || examined.number < 1) continue;
    // A second line for the same locomotive finds the stored verdict, an empty one meaning its
    // files passed. With locomotive 7's speed file missing, both lines naming it are refused with
    // the same reason after one look at the disk.
    auto [known, fresh] = locos.try_emplace(examined.number);
    if (fresh) known->second = LocoRefusal(directory, examined.number, give_up);
    if (known->second) refused.push_back({i + 1, line, *known->second});
  }
  return refused;
}

MailboxBlock BlockOfLines(std::vector<RefusedLine> lines) {
  // The kind stays at its default, Lines. An empty list still makes a block, since nothing here
  // tests for it.
  MailboxBlock block;
  block.lines = std::move(lines);
  return block;
}

MailboxBlock BlockOfReadError(std::error_code error, std::size_t size) {
  MailboxBlock block;
  block.size = size;
  // Comparing with std::errc matches the condition rather than one category's raw number. The
  // order of the tests does not matter, as the conditions differ.
  if (error == std::errc::file_too_large) {
    block.kind = MailboxBlock::Kind::Oversized;
  } else if (error == std::errc::operation_would_block) {
    block.kind = MailboxBlock::Kind::Locked;
  } else {
    block.kind = MailboxBlock::Kind::Unreadable;
    // These two codes get fixed wording in place of the system's text, which would not tell the
    // user what is wrong with the file.
    block.reason = error == std::errc::invalid_argument || error == std::errc::is_a_directory
                       ? "it is no regular file"
                       : error.message();
  }
  return block;
}

std::string MailboxBlock::Message() const {
  const std::string name(kMailbox);
  // Appended piece by piece: GCC 12 warns (-Wrestrict) wrongly about "(" + a string.
  std::string cannot_open = "(";
  cannot_open += StationMessage(StationError::Kind::CannotOpen, name);
  cannot_open += ')';
  switch (kind) {
    case Kind::Oversized:
      // A size of 0 means unknown and drops out of the sentence: 70000 gives "holds 70000 bytes,
      // more than the 65536", while 0 gives "holds more than the 65536".
      return name + " holds " + (size > 0 ? std::to_string(size) + " bytes, " : std::string()) + "more than the " +
             std::to_string(kMailboxLimit) + " the station reads, so the station refuses it whole (" +
             StationMessage(StationError::Kind::TooLarge, name, kMailboxLimit) + "). " + WayOut();
    case Kind::Locked:
      return name + " has been held locked by another program for more than half a second, so neither the "
                    "station nor this writer can read it " +
             cannot_open + "; that program must let it go.";
    case Kind::Unreadable:
      return name + " cannot be read: " + reason + " " + cannot_open + ".";
    // The sole kind that leaves the switch; its message is put together below from the refused
    // lines.
    case Kind::Lines:
      break;
  }
  std::string message = name + " holds " +
                        (lines.size() == 1 ? std::string("a line") : std::to_string(lines.size()) + " lines") +
                        " the station refuses, so the station takes no mailbox until " +
                        (lines.size() == 1 ? "it is" : "they are") + " gone: ";
  // With five refused lines, three are named and the text ends "; and 2 more"; with three or fewer
  // nothing is added, and the guard also keeps the unsigned subtraction from wrapping.
  for (std::size_t i = 0; i < lines.size() && i < kLinesNamed; ++i) {
    if (i > 0) message += "; ";
    message += "line " + std::to_string(lines[i].number) + " \"" + ShownLine(lines[i].line) + "\": " + lines[i].reason;
  }
  if (lines.size() > kLinesNamed) message += "; and " + std::to_string(lines.size() - kLinesNamed) + " more";
  return message + ". " + WayOut();
}

}  // namespace dcc::throttle
