// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/prog_requests.h"

#include <charconv>
#include <vector>

namespace dcc::local_control {
namespace {

using programming::OpKind;
using programming::ProgRequest;

// Repeated, leading and trailing spaces yield no empty words, so callers can count words to
// recognise a form. The views point into the line and must not outlive its text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) words.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return words;
}

// A whole number of at most six digits, nothing else.
std::optional<int> Number(std::string_view word) {
  // Six digits reach 999999 at most, which fits an int, so longer input is refused before it could
  // overflow.
  if (word.empty() || word.size() > 6) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars takes a minus sign, so "-5" is read and then refused as negative; "12x" is refused
  // because reading ends at the 'x'.
  if (error != std::errc{} || end != word.data() + word.size() || value < 0) return std::nullopt;
  return value;
}

ProgRequestParse Bad(std::string why) {
  return {ProgRequestParse::Outcome::Bad, {}, std::move(why)};
}

ProgRequestParse Asking(ProgRequest request) { return {ProgRequestParse::Outcome::Request, request, {}}; }

constexpr std::string_view kForms = "prog read CV, prog write CV VALUE, prog address [N]";

}  // namespace

// The second word and the count of numbers after it together choose the form. Ranges of CVs,
// values and addresses are not checked here beyond what Number allows.
ProgRequestParse ParseProgRequest(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0] != "prog") return {};
  std::vector<int> numbers;
  // Numbers start at the third word and are read before the verb is looked at, so "prog foo x"
  // complains about "x", not about "foo".
  for (std::size_t k = 2; k < words.size(); ++k) {
    const std::optional<int> n = Number(words[k]);
    if (!n) return Bad("not a number: " + std::string(words[k]) + " (" + std::string(kForms) + ")");
    numbers.push_back(*n);
  }
  const std::string_view what = words.size() > 1 ? words[1] : std::string_view();
  if (what == "read" && numbers.size() == 1) return Asking({.kind = OpKind::ReadCv, .cv = numbers[0]});
  // "prog write 3 10" becomes cv 3 and value 10.
  if (what == "write" && numbers.size() == 2)
    return Asking({.kind = OpKind::WriteCv, .cv = numbers[0], .value = numbers[1]});
  // One verb serves both directions: "prog address" reads the address, "prog address 42" writes
  // 42.
  if (what == "address" && numbers.empty()) return Asking({.kind = OpKind::ReadAddress});
  if (what == "address" && numbers.size() == 1) return Asking({.kind = OpKind::WriteAddress, .value = numbers[0]});
  return Bad("unknown programming request (" + std::string(kForms) + ")");
}

// The reverse of ParseProgRequest for its four forms; a change to the wording here needs the same
// change there.
std::string ProgRequestLine(const ProgRequest& request) {
  switch (request.kind) {
    case OpKind::ReadCv:
      return "prog read " + std::to_string(request.cv);
    case OpKind::WriteCv:
      return "prog write " + std::to_string(request.cv) + " " + std::to_string(request.value);
    case OpKind::ReadAddress:
      return "prog address";
    case OpKind::WriteAddress:
      return "prog address " + std::to_string(request.value);
    default:
      return "prog";  // not a form of the socket: answered "error"
  }
}

// The first word is what AnswerOf turns into the answer's kind, and the part after "ok" is what
// ReadProgAnswer takes apart.
std::string ProgAnswerLine(const ProgRequest& request, const programming::OpResult& result) {
  if (!result.ok()) {
    // Refused and Busy become "refused"; other failures become "failed", so a client can tell the
    // two apart by the first word.
    const bool refused = result.failure == programming::Failure::Refused || result.failure == programming::Failure::Busy;
    return (refused ? "refused " : "failed ") + result.message;
  }
  switch (request.kind) {
    case OpKind::ReadCv:
      // The CV number comes from the request and the value from the result: CV 29 holding 6 gives
      // "ok prog read 29 6".
      return "ok prog read " + std::to_string(request.cv) + " " + std::to_string(result.value);
    case OpKind::WriteCv:
      return "ok prog write " + std::to_string(request.cv) + " " + std::to_string(result.value);
    case OpKind::ReadAddress:
    case OpKind::WriteAddress:
      // After a write too, the address reported is the result's, not the one requested.
      return "ok prog address " + std::to_string(result.value) + (result.longAddress ? " long" : " short");
    default:
      return "ok prog " + std::to_string(result.value);
  }
}

// Expects the text after "ok ", as Answer::Rest holds it, for instance "prog read 29 6". The
// request tells which form to expect; an answer of another form gives nothing.
std::optional<ProgAnswer> ReadProgAnswer(const ProgRequest& request, std::string_view rest) {
  const std::vector<std::string_view> words = Words(rest);
  // An index past the last word gives nothing, so the cases below may ask for a word before they
  // check the count.
  const auto number = [&](std::size_t k) { return k < words.size() ? Number(words[k]) : std::nullopt; };
  if (words.size() < 3 || words[0] != "prog") return std::nullopt;
  switch (request.kind) {
    case OpKind::ReadCv:
    case OpKind::WriteCv: {
      const std::string_view verb = request.kind == OpKind::ReadCv ? "read" : "write";
      const auto cv = number(2), value = number(3);
      // The CV must be the one asked for, so an answer about another CV is not taken for this one.
      // The value is not compared with the requested value; the caller gets it as reported.
      if (words.size() != 4 || words[1] != verb || !cv || !value || *cv != request.cv) return std::nullopt;
      return ProgAnswer{*cv, *value, false};
    }
    case OpKind::ReadAddress:
    case OpKind::WriteAddress: {
      const auto address = number(2);
      // The count is tested first, which keeps words[3] within the vector.
      if (words.size() != 4 || words[1] != "address" || !address || (words[3] != "short" && words[3] != "long"))
        return std::nullopt;
      // An address answer names no CV, so that place is 0.
      return ProgAnswer{0, *address, words[3] == "long"};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace dcc::local_control
