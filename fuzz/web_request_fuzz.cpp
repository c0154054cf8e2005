// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the web throttle's HTTP request parser on any bytes a client may send.
//
// Promises held: it never looks past the head limit; a complete head ends with the
// blank line at headLength, inside the input and the limit, with an origin-form path,
// lower-case field names and a body within the body limit, and more bytes after it do
// not change it; a refusal carries one of the statuses the server answers with and a
// reason; "need more" is said only while no blank line has come within the limit; a
// complete head has its Host field (HTTP/1.0 as well). On a complete head the login's
// origin check (login_origin.h) takes exactly the page's own Origin (the listener's
// scheme, "http" or "https", then "://" + Host),
// or no Origin with Sec-Fetch-Site absent or "same-origin".
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/http_request.h"
#include "web/login_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc::web;
  const std::string_view bytes = dcc::fuzz::AsText(data, size);
  const RequestLimits limits{.lineBytes = 64, .headBytes = 256, .fields = 6, .bodyBytes = 32};
  const HeadParse parse = ParseRequestHead(bytes, limits);

  // Bytes past the limit must not matter: the parse of the input cut at the limit
  // (plus one byte, so that "too large" can still be seen) gives the same outcome.
  if (bytes.size() > limits.headBytes + 1) {
    const HeadParse cut = ParseRequestHead(bytes.substr(0, limits.headBytes + 1), limits);
    FUZZ_CHECK(cut.outcome == parse.outcome && cut.status == parse.status, "read past the limit");
  }

  switch (parse.outcome) {
    case HeadParse::Outcome::NeedMore:
      FUZZ_CHECK(bytes.size() < limits.headBytes, "needs more beyond the limit");
      FUZZ_CHECK(bytes.find("\r\n\r\n") == std::string_view::npos, "needs more after a blank line");
      break;
    case HeadParse::Outcome::Refused: {
      static const std::set<int> kStatuses{400, 413, 414, 431, 505};
      FUZZ_CHECK(kStatuses.count(parse.status) == 1, "status " + std::to_string(parse.status));
      FUZZ_CHECK(!parse.reason.empty(), "a refusal without a reason");
      break;
    }
    case HeadParse::Outcome::Complete: {
      const RequestHead& head = parse.head;
      FUZZ_CHECK(head.headLength <= bytes.size() && head.headLength <= limits.headBytes,
                 "head beyond the input or the limit");
      FUZZ_CHECK(bytes.substr(0, head.headLength).ends_with("\r\n\r\n"), "head not ended by a blank line");
      FUZZ_CHECK(bytes.substr(0, head.headLength).find("\r\n\r\n") == head.headLength - 4,
                 "head ends at a later blank line");
      FUZZ_CHECK(head.bodyLength <= limits.bodyBytes, "body beyond the limit");
      FUZZ_CHECK(!head.path.empty() && head.path.front() == '/', "path not in origin form");
      FUZZ_CHECK(head.fields.size() <= limits.fields, "too many fields");
      for (const auto& [name, value] : head.fields)
        for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "field name not in lower case");
      FUZZ_CHECK(head.Field("host").has_value(), "a complete head without Host");
      const auto origin = head.Field("origin");
      const auto site = head.Field("sec-fetch-site");
      for (const std::string scheme : {"http", "https"}) {
        const bool own = origin ? *origin == scheme + "://" + std::string(*head.Field("host"))
                                : !site || *site == "same-origin";
        const std::string refusal = CrossSiteRefusal(head, scheme);
        FUZZ_CHECK(refusal.empty() == own, "login origin: '" + refusal + "'");
      }
      const std::string more = std::string(bytes) + "GET / HTTP/1.1\r\n";
      const HeadParse longer = ParseRequestHead(more, limits);
      FUZZ_CHECK(longer.outcome == HeadParse::Outcome::Complete &&
                     longer.head.headLength == head.headLength && longer.head.path == head.path,
                 "bytes after the head changed it");
      break;
    }
  }
  return 0;
}
