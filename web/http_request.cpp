// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/http_request.h"

#include <algorithm>

namespace dcc::web {
namespace {

HeadParse Refuse(int status, std::string reason) {
  HeadParse result;
  result.outcome = HeadParse::Outcome::Refused;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// RFC 9110 token characters: what a method and a field name are made of.
bool TokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// std::all_of is true for an empty range, hence the separate test. A blank is no token character,
// so "Host : x" fails as a field name.
bool Token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), TokenChar);
}

// Visible ASCII, blanks and tabs, and bytes 0x80 and up (obs-text); no controls.
bool FieldValueText(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the comparison with 0x20
  // without the cast. An empty value passes.
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

// An origin-form target: "/" and visible ASCII, no fragment.
bool OriginForm(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '#';
  });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool LowerEquals(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::optional<std::size_t> Decimal(std::string_view text) {
  // Nine digits stay below 10^9, so the sum can't overflow even a 32-bit size_t. Leading zeros
  // count towards the nine, and a sign or blank fails the digit test.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

HeadParse ParseRequestLine(std::string_view line, const RequestLimits& limits) {
  if (line.size() > limits.lineBytes) return Refuse(414, "request line too long");
  const std::size_t first = line.find(' ');
  // Exactly two blanks are allowed in the line; "GET  / HTTP/1.1", with a doubled one, has three
  // and is refused.
  const std::size_t second = first == line.npos ? line.npos : line.find(' ', first + 1);
  if (second == line.npos || line.find(' ', second + 1) != line.npos)
    return Refuse(400, "malformed request line");
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!Token(method)) return Refuse(400, "malformed method");
  if (!OriginForm(target)) return Refuse(400, "malformed target");
  // "HTTP/2.0" and "HTTP/1.10" get 505, while "FTP/1.0" gets 400 because it isn't HTTP at all. The
  // length test also makes version[7] below a valid index.
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.")
    return Refuse(version.substr(0, 5) == "HTTP/" ? 505 : 400, "unsupported version");
  HeadParse result;
  if (version[7] == '1')
    result.head.minorVersion = 1;
  else if (version[7] == '0')
    result.head.minorVersion = 0;
  else
    return Refuse(505, "unsupported version");
  result.head.method = std::string(method);
  // The first "?" splits the target: "/a?b?c" gives path "/a" and query "b?c". Without one, substr
  // up to npos takes the whole target. Nothing is percent-decoded here.
  const std::size_t question = target.find('?');
  result.head.path = std::string(target.substr(0, question));
  if (question != target.npos) result.head.query = std::string(target.substr(question + 1));
  return result;
}

}  // namespace

// Names are compared exactly, so `name` must be in lower case. The first match wins, and the view
// points into `fields`: it is good only while the head lives and its fields stay unchanged.
std::optional<std::string_view> RequestHead::Field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

// With no Connection field, HTTP/1.1 stays open and HTTP/1.0 closes.
bool RequestHead::KeepAlive() const {
  const std::optional<std::string_view> connection = Field("connection");
  if (connection && LowerEquals(*connection, "close")) return false;
  if (minorVersion == 0) return connection && LowerEquals(*connection, "keep-alive");
  return true;
}

// No state is kept between calls: each one parses again from the first byte, so the caller passes
// everything received so far. Faults in lines that have already ended are reported without waiting
// for the rest of the head.
HeadParse ParseRequestHead(std::string_view received, const RequestLimits& limits) {
  const std::string_view window = received.substr(0, std::min(received.size(), limits.headBytes));
  // Only CR LF ends a line: a CR or LF alone inside the head is refused. (A CR as the
  // last byte received may yet be followed by its LF.)
  const auto unended = [](std::string_view text) {
    const std::size_t cr = text.find('\r');
    return text.find('\n') != text.npos || (cr != text.npos && cr + 1 < text.size());
  };

  const std::size_t lineEnd = window.find("\r\n");
  if (lineEnd == window.npos) {
    // The one extra byte is a CR whose LF has not come yet. With a limit of 1024, 1025 bytes may
    // still be a full line and its CR, but 1026 without CR LF can't be.
    if (window.size() > limits.lineBytes + 1) return Refuse(414, "request line too long");
    if (unended(window)) return Refuse(400, "line not ended by CR LF");
    // The window is full, so further bytes could not complete the line.
    if (received.size() >= limits.headBytes) return Refuse(431, "header too large");
    return {};
  }
  if (unended(window.substr(0, lineEnd))) return Refuse(400, "line not ended by CR LF");
  // On success the outcome is still NeedMore, the default; only the end of this function sets
  // Complete.
  HeadParse result = ParseRequestLine(window.substr(0, lineEnd), limits);
  if (result.outcome == HeadParse::Outcome::Refused) return result;

  std::optional<std::size_t> contentLength;
  std::size_t pos = lineEnd + 2;
  while (true) {
    const std::size_t end = window.find("\r\n", pos);
    if (end == window.npos) {
      if (unended(window.substr(pos))) return Refuse(400, "line not ended by CR LF");
      if (received.size() >= limits.headBytes) return Refuse(431, "header too large");
      return {};
    }
    const std::string_view line = window.substr(pos, end - pos);
    if (unended(line)) return Refuse(400, "line not ended by CR LF");
    // Moving on before the blank-line test makes `pos` count that line's CR LF too, which
    // headLength relies on.
    pos = end + 2;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return Refuse(400, "folded header line");
    // Tested before the field is added, so exactly `limits.fields` fields are accepted and the
    // next one is refused.
    if (result.head.fields.size() >= limits.fields) return Refuse(431, "too many header fields");
    const std::size_t colon = line.find(':');
    if (colon == line.npos || !Token(line.substr(0, colon)))
      return Refuse(400, "malformed header field");
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!FieldValueText(value)) return Refuse(400, "malformed header field");
    std::string name = Lower(line.substr(0, colon));
    // Even two identical Host fields are refused.
    if (name == "host" && result.head.Field("host")) return Refuse(400, "two Host fields");
    if (name == "transfer-encoding") return Refuse(400, "transfer codings are not accepted");
    if (name == "content-length") {
      const std::optional<std::size_t> length = Decimal(value);
      // Repeats are compared as numbers, so "10" and "010" agree and pass, while "10" and "11" are
      // refused.
      if (!length || (contentLength && *contentLength != *length))
        return Refuse(400, "malformed Content-Length");
      if (*length > limits.bodyBytes) return Refuse(413, "body too large");
      contentLength = length;
    }
    result.head.fields.emplace_back(std::move(name), std::string(value));
  }
  // HTTP/1.0 did not ask for one, but a request without it cannot be checked against
  // DNS rebinding; every browser sends it.
  if (!result.head.Field("host")) return Refuse(400, "no Host field");
  result.outcome = HeadParse::Outcome::Complete;
  result.head.headLength = pos;
  // Without Content-Length the request has no body.
  result.head.bodyLength = contentLength.value_or(0);
  return result;
}

}  // namespace dcc::web
