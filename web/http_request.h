// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP/1.1 requests as the web throttle reads them: the request line and the header
// fields of RFC 9112, with hard limits, from bytes as they arrive.
//
// Principles of operation. ParseRequestHead looks at the bytes received so far (the
// connection keeps them until a request is complete) and says one of three things:
// more is needed, the head is complete (with its length and the fields), or the request
// is refused with the status code to answer. It never reads past `limits.headBytes`:
// a head that has not ended by then is refused with 431, a request line longer than
// `limits.lineBytes` with 414. The body is not read here; its length comes from
// Content-Length (refused above `limits.bodyBytes` with 413). A request that this server
// cannot take safely is refused rather than guessed at: obsolete line folding, a field
// name with blanks, a bare CR, Transfer-Encoding (no chunked bodies), two differing
// Content-Length fields, a target that is not an origin form ("/..."), a version other
// than HTTP/1.0 or HTTP/1.1, a request without a Host field (HTTP/1.0 as well). Field names are kept in lower case; values without the
// blanks around them.
//
// Pure function of its input; any thread. The fuzz target web_request feeds it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dcc::web {

struct RequestLimits {
  std::size_t lineBytes = 1024;  // the request line, without CR LF
  std::size_t headBytes = 8192;  // request line and every field, up to the blank line
  std::size_t fields = 40;
  std::size_t bodyBytes = 1024;
};

struct RequestHead {
  std::string method;  // "GET", "POST", ...: as sent (methods are case-sensitive)
  std::string path;    // the target without its query, e.g. "/login"
  std::string query;   // after "?", without it; empty when there is none
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> fields;  // lower-case name, value
  std::size_t headLength = 0;  // bytes up to and including the blank line
  std::size_t bodyLength = 0;  // from Content-Length

  // The value of the one field `name` (lower case); nothing when absent.
  std::optional<std::string_view> Field(std::string_view name) const;
  // The connection stays open after the answer (HTTP/1.1 unless "Connection: close").
  bool KeepAlive() const;
};

struct HeadParse {
  enum class Outcome { NeedMore, Complete, Refused };
  Outcome outcome = Outcome::NeedMore;
  RequestHead head;      // Complete
  int status = 0;        // Refused: 400, 413, 414, 431, 505
  std::string reason;    // Refused: for the answer's text, e.g. "header too large"
};

HeadParse ParseRequestHead(std::string_view received, const RequestLimits& limits = {});

}  // namespace dcc::web
