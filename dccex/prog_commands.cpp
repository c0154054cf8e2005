// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/prog_commands.h"

#include <charconv>
#include <optional>
#include <vector>

namespace dcc::dccex {

namespace {

using programming::OpKind;
using programming::OpResult;
using programming::ProgRequest;
using Words = std::vector<std::string_view>;

// Turns a frame's text into a programming command and, later, an operation's result into its
// reply. The first character picks the family, the rest is split at blanks, and for R, W, B and V
// the count of numbers picks the form. The resulting command keeps the request and any callback
// numbers, because the reply is built from them as well as from the result.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words are views into `text` and last no longer than its characters; runs of blanks yield no
// empty words.
Words SplitBlanks(std::string_view text) {
  Words words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && Blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !Blank(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// A decimal number: an optional "-" and at most nine digits, nothing else.
std::optional<int> Number(std::string_view word) {
  // A lone "-" leaves zero digits and is refused; nine digits reach 999999999, which fits a 32-bit
  // int.
  const std::size_t digits = word.size() - (word.starts_with('-') ? 1 : 0);
  if (digits == 0 || digits > 9) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops without an error at the first character after the number, so "12a" is caught
  // only by comparing `end`.
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// One bad word voids the whole list. No words at all give an empty list, not a failure, which lets
// a bare "R" through.
std::optional<std::vector<int>> Numbers(const Words& words) {
  std::vector<int> numbers;
  for (const std::string_view word : words) {
    const std::optional<int> n = Number(word);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  return numbers;
}

ProgParse Command(ProgCommand::Form form, ProgRequest request = {}) {
  ProgParse parse;
  parse.outcome = ProgParse::Outcome::Command;
  parse.command.form = form;
  parse.command.request = request;
  return parse;
}

ProgParse WithCallback(ProgParse parse, int num, int sub) {
  parse.command.callback = true;
  parse.command.callbackNum = num;
  parse.command.callbackSub = sub;
  return parse;
}

ProgParse Bad() {
  ProgParse parse;
  parse.outcome = ProgParse::Outcome::Bad;
  return parse;
}

std::string Prefix(const ProgCommand& command) {
  if (!command.callback) return {};
  return std::to_string(command.callbackNum) + "|" + std::to_string(command.callbackSub) + "|";
}

}  // namespace

ProgParse ParseProgCommand(std::string_view text) {
  using Form = ProgCommand::Form;
  if (text.empty()) return {};
  const char opcode = text.front();
  // No blank is needed after the opcode: "R8" and "R 8" give the same words.
  const Words words = SplitBlanks(text.substr(1));
  if (opcode == '1' || opcode == '0') {
    // Anything but the single word PROG is left to the other handler rather than called Bad.
    if (words.size() != 1 || words.front() != "PROG") return {};
    return Command(opcode == '1' ? Form::PowerOn : Form::PowerOff);
  }
  if (opcode != 'R' && opcode != 'W' && opcode != 'B' && opcode != 'V') return {};
  const std::optional<std::vector<int>> n = Numbers(words);
  // These opcodes are claimed from here on, so a word that is no number is Bad.
  if (!n) return Bad();
  const std::vector<int>& p = *n;
  switch (opcode) {
    case 'R':
      if (p.empty()) return Command(Form::ReadAddress, {OpKind::ReadAddress});
      if (p.size() == 1) return Command(Form::ReadCv, {OpKind::ReadCv, p[0]});
      // "R 8 5 6" reads CV 8 and is answered as "<r 5|6|8 VALUE>".
      if (p.size() == 3) return WithCallback(Command(Form::ReadCv, {OpKind::ReadCv, p[0]}), p[1], p[2]);
      return Bad();
    case 'W':
      if (p.size() == 1) return Command(Form::WriteAddress, {OpKind::WriteAddress, 1, 0, p[0]});
      if (p.size() == 2) return Command(Form::WriteCv, {OpKind::WriteCv, p[0], 0, p[1]});
      if (p.size() == 4) return WithCallback(Command(Form::WriteCv, {OpKind::WriteCv, p[0], 0, p[1]}), p[2], p[3]);
      return Bad();
    case 'B':
      if (p.size() == 3) return Command(Form::WriteBit, {OpKind::WriteBit, p[0], p[1], p[2]});
      if (p.size() == 5) {
        return WithCallback(Command(Form::WriteBit, {OpKind::WriteBit, p[0], p[1], p[2]}), p[3], p[4]);
      }
      return Bad();
    case 'V':
      if (p.size() == 2) return Command(Form::VerifyCv, {OpKind::VerifyCv, p[0], 0, p[1]});
      if (p.size() == 3) return Command(Form::VerifyBit, {OpKind::VerifyBit, p[0], p[1], p[2]});
      return Bad();
    default:
      return {};
  }
}

std::string ProgReply(const ProgCommand& command, const OpResult& result) {
  using Form = ProgCommand::Form;
  // A failed result's own value is not shown; -1 takes its place.
  const std::string value = std::to_string(result.ok() ? result.value : -1);
  const std::string cv = std::to_string(command.request.cv);
  const std::string bit = std::to_string(command.request.bit);
  switch (command.form) {
    case Form::ReadAddress:
      return "<r " + value + ">";
    case Form::WriteAddress:
      return "<w " + value + ">";
    case Form::ReadCv:
    case Form::WriteCv:
      return "<r " + Prefix(command) + cv + " " + value + ">";
    case Form::WriteBit:
      return "<r " + Prefix(command) + cv + " " + bit + " " + value + ">";
    case Form::VerifyCv:
      return "<v " + cv + " " + value + ">";
    case Form::VerifyBit:
      return "<v " + cv + " " + bit + " " + value + ">";
    case Form::PowerOn:
      return result.ok() ? "<p1 PROG>" : "<p0 PROG>";
    case Form::PowerOff:
      return "<p0 PROG>";
  }
  // Each form returns above; this is left for a value outside the enumeration.
  return "<X>";
}

}  // namespace dcc::dccex
