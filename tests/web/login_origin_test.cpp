#include "web/login_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc::web {
namespace {

struct OriginCase {
  const char* name;
  const char* scheme;  // what the listener serves: "https" with --http-cert
  const char* fields;  // header fields after the Host field, each ended by CR LF
  // True expects an empty refusal; false expects a text that names another site as the reason.
  bool taken;
};

// clang-format off
constexpr OriginCase kCases[] = {
  {"the page's own origin",           "http",  "Origin: http://127.0.0.1:8080\r\n",                                 true},
  {"own origin, same-origin fetch",   "http",  "Origin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n",  true},
  {"neither (curl, a script)",        "http",  "",                                                                  true},
  {"no Origin, same-origin",          "http",  "Sec-Fetch-Site: same-origin\r\n",                                   true},
  {"a foreign page's form",           "http",  "Origin: http://evil.example\r\n",                                   false},
  {"foreign, said cross-site",        "http",  "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n",     false},
  {"null (a sandbox, no-referrer)",   "http",  "Origin: null\r\n",                                                  false},
  {"another port",                    "http",  "Origin: http://127.0.0.1:8081\r\n",                                 false},
  {"another scheme",                  "http",  "Origin: https://127.0.0.1:8080\r\n",                                false},
  {"another name of the host",        "http",  "Origin: http://localhost:8080\r\n",                                 false},
  {"empty Origin",                    "http",  "Origin: \r\n",                                                      false},
  {"no Origin, cross-site",           "http",  "Sec-Fetch-Site: cross-site\r\n",                                    false},
  {"no Origin, same-site",            "http",  "Sec-Fetch-Site: same-site\r\n",                                     false},
  {"over TLS, the page's own",       "https", "Origin: https://127.0.0.1:8080\r\n",                                true},
  {"over TLS, the plain origin",      "https", "Origin: http://127.0.0.1:8080\r\n",                                 false},
  {"over TLS, no Origin, same-origin","https", "Sec-Fetch-Site: same-origin\r\n",                                   true},
  {"over TLS, foreign",               "https", "Origin: https://evil.example\r\n",                                  false},
  {"no Origin, typed by hand",        "http",  "Sec-Fetch-Site: none\r\n",                                          false},
};
// clang-format on

TEST(LoginOrigin, OnlyThePagesOwnPostsAreTaken) {
  for (const OriginCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The last CR LF is the empty line that ends the head, so a row without fields still parses as
    // complete.
    const std::string request = std::string("POST /login HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n") + c.fields + "\r\n";
    const HeadParse parse = ParseRequestHead(request);
    // An assertion, because the head is used right after; a failure here also ends the test before
    // the remaining rows.
    ASSERT_EQ(parse.outcome, HeadParse::Outcome::Complete) << parse.reason;
    const std::string refusal = CrossSiteRefusal(parse.head, c.scheme);
    EXPECT_EQ(refusal.empty(), c.taken) << refusal;
    // A taken row has an empty refusal, in which the phrase could not be found.
    if (!c.taken) {
      EXPECT_NE(refusal.find("another site"), std::string::npos) << refusal;
    }
  }
}

}  // namespace
}  // namespace dcc::web
