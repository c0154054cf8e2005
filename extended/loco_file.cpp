// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended/loco_file.h"

#include <string>
#include <vector>

#include "extended/extended_limits.h"

namespace dcc::extended {
namespace {

// Turns the text of one locomotive file into a LocoFile and back. Reading splits the text into at
// most 32 lines, insists on the first three, then checks steps, speed, address form and functions
// in that order; the first fault ends it with a German message. Writing puts out the same lines,
// so reader and writer have to change together.
constexpr std::size_t kLastFunctionLine = kFirstFunctionLine + kHighestFunction;  // 32

// Lines as the station splits every file: CR LF, CR or LF; a final line end adds none.
std::vector<std::string_view> Lines(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size() && lines.size() < wanted) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end;
    if (at == text.size()) break;
    // CR LF has to count as one line end, or an empty line would follow and shift the lines after
    // it. In "+5\r\n28" the CR at 2 is passed, then the LF at 3, and the next line starts at 4.
    if (text[at++] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

ReadFile Refused(int number, const std::string& reason) {
  ReadFile read;
  read.message = "Datei " + LocoFileName(number) + ": " + reason;
  return read;
}

}  // namespace

LocoFile NewLocoFile(int number) {
  LocoFile file;
  file.number = number;
  file.form = number <= kHighestShort ? packets::AddressForm::Short : packets::AddressForm::Long;
  return file;
}

std::string LocoFileName(int number) { return "Dcc" + std::to_string(number) + ".txt"; }

ReadFile ReadLocoFile(int number, std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text, kLastFunctionLine);
  for (std::size_t n = 1; n < kFirstFunctionLine; ++n) {
    if (lines.size() < n) return Refused(number, "Zeile " + std::to_string(n) + " fehlt");
  }
  LocoFile file;
  file.number = number;

  const std::string_view steps = Trimmed(lines[1]);
  if (steps == "14") {
    file.steps = packets::SpeedSteps::Fourteen;
  } else if (steps == "28") {
    file.steps = packets::SpeedSteps::TwentyEight;
  } else if (steps == "128") {
    file.steps = packets::SpeedSteps::OneTwentyEight;
  } else {
    return Refused(number, "Zeile 2 muss 14, 28 oder 128 sein");
  }

  const std::string_view speed = Trimmed(lines[0]);
  const int maxCode = packets::MaxSpeedCode(file.steps);
  const std::string_view digits = speed.empty() ? speed : speed.substr(1);
  const bool signOk = !speed.empty() && (speed.front() == '+' || speed.front() == '-');
  // The tests run left to right, so std::stoi sees only one to three digits and can neither throw
  // nor overflow. With 28 steps "+29" passes and "+30" is refused; "+007" is 7, but "+0007" is too
  // long.
  if (!signOk || !AllDigits(digits) || digits.size() > 3 || std::stoi(std::string(digits)) > maxCode) {
    return Refused(number, "Zeile 1 muss + oder - und eine Fahrstufe 0 bis " + std::to_string(maxCode) + " sein");
  }
  file.forward = speed.front() == '+';
  file.speedCode = std::stoi(std::string(digits));

  const std::string_view form = Trimmed(lines[2]);
  if (form == "kurz") {
    file.form = packets::AddressForm::Short;
  } else if (form == "lang") {
    file.form = packets::AddressForm::Long;
  } else {
    return Refused(number, "Zeile 3 muss kurz oder lang sein");
  }
  if (file.form == packets::AddressForm::Short && number > kHighestShort) {
    return Refused(number, "Adresse " + std::to_string(number) + " ist nur lang möglich (kurz: 1 bis " +
                               std::to_string(kHighestShort) + ")");
  }

  for (std::size_t line = kFirstFunctionLine - 1; line < lines.size(); ++line) {
    if (!lines[line].empty() && lines[line].front() == '1') file.functions |= 1u << (line - (kFirstFunctionLine - 1));
  }
  ReadFile read;
  read.ok = true;
  read.file = file;
  return read;
}

std::string LocoFileText(const LocoFile& file) {
  std::string text = file.forward ? "+" : "-";
  text += std::to_string(file.speedCode) + "\r\n";
  // Writes the enumerator's own value, so the reader takes the text back only while these values
  // are 14, 28 and 128.
  text += std::to_string(static_cast<int>(file.steps)) + "\r\n";
  text += file.form == packets::AddressForm::Short ? "kurz\r\n" : "lang\r\n";
  for (int f = 0; f <= kHighestFunction; ++f) text += (file.functions >> f) & 1u ? "1\r\n" : "0\r\n";
  return text;
}

}  // namespace dcc::extended
