/*
 * Builds a dated entry from refused mailbox lines and adds it to the side file by rewriting that
 * file whole: the old bytes are read, the entry is appended, the oldest lines are cut when the
 * limit is passed, and the result is renamed into place.
 */
#include "throttle/refused_lines_file.h"

#include <ctime>

#include "throttle/file_work.h"

namespace dcc::throttle {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string LocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::string RefusedEntry(const std::string& what, const std::vector<RefusedLine>& lines) {
  std::string entry = "# " + LocalTime() + ": " + what;
  entry += kLineEnd;
  for (const RefusedLine& refused : lines) {
    if (!refused.reason.empty()) {
      entry += "# line " + std::to_string(refused.number) + ": " + refused.reason;
      entry += kLineEnd;
    }
    entry += refused.line;
    entry += kLineEnd;
  }
  return entry;
}

void AppendRefused(const std::filesystem::path& directory, const std::string& entry) {
  const std::filesystem::path path = directory / kRefusedLinesName;
  const std::optional<FilePrefix> held = ReadLockedPrefix(path, kRefusedFileLimit);
  std::string text = held ? std::string(held->bytes) : std::string();
  text += entry;
  if (text.size() > kRefusedFileLimit) {
    const std::string note = "# [older lines dropped: this file keeps the last " +
                             std::to_string(kRefusedFileLimit) + " bytes]" + std::string(kLineEnd);
    // Drop whole lines from the start until the rest and the note fit.
    std::size_t cut = text.size() - (kRefusedFileLimit - note.size());
    // Searching from one byte before the cut keeps a line that starts exactly there: with cut 100
    // and a line end at 99, the cut stays at 100. An earlier note is the first line and shorter
    // than the cut, so it is dropped and notes do not pile up.
    const std::size_t line_end = text.find('\n', cut > 0 ? cut - 1 : 0);
    cut = line_end == std::string::npos ? text.size() : line_end + 1;
    text = note + text.substr(cut);
    if (text.size() > kRefusedFileLimit) text.resize(kRefusedFileLimit);
  }
  TempFile file(path, text);
  file.RenameIntoPlace();
}

}  // namespace dcc::throttle
