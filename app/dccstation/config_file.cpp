// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/config_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dcc {
namespace {

// Turns configuration text into name and value entries that remember their line numbers. Reading a
// file adds only the fetching of its bytes: the same parser then cuts off one line at a time,
// trims it and stops at the first malformed one. Entries gathered before that stay in the result,
// so an empty Error is the sign of a complete read.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // A non-blank exists here, so the backward search cannot fail.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!fits) return false;
  }
  return true;
}

}  // namespace

std::string EntryPlace(const std::string& file, const ConfigEntry& entry) {
  return file + ":" + std::to_string(entry.Line);
}

ConfigRead ParseConfigText(std::string_view text, const std::string& file) {
  ConfigRead read;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    // The last line may lack its LF: npos + 1 would wrap to 0 and repeat that line forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    const std::string_view name = Trimmed(line.substr(0, equals));
    if (equals == std::string_view::npos || !IsName(name)) {
      read.Error = EntryPlace(file, {.Name = {}, .Value = {}, .Line = number}) + ": not of the form NAME = VALUE";
      return read;
    }
    // Only the first "=" splits: "a = b = c" gives "a" and "b = c". An empty value and a repeated
    // name are both kept.
    read.Entries.push_back(
        {.Name = std::string(name), .Value = std::string(Trimmed(line.substr(equals + 1))), .Line = number});
  }
  return read;
}

ConfigRead ReadConfigFile(const std::string& file) {
  std::error_code error;
  // On Linux a directory can be opened and fails only when read, so it is caught first.
  if (std::filesystem::is_directory(file, error))
    return {.Entries = {}, .Error = "cannot read " + file + ": " + std::strerror(EISDIR)};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {.Entries = {}, .Error = "cannot read " + file + ": " + std::strerror(errno)};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {.Entries = {}, .Error = "cannot read " + file + ": " + std::strerror(errno)};
  return ParseConfigText(text.str(), file);
}

}  // namespace dcc
