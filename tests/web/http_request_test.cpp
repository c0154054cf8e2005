// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc::web {
namespace {

using Outcome = HeadParse::Outcome;

// Feeds texts to ParseRequestHead and checks which of three outcomes comes back. Complete fills
// the head with the request's parts and the length of the head, which tells a caller where the
// body begins. NeedMore means that the text so far is good but unfinished. Refused carries an HTTP
// status and a reason. The parser is given the whole text each time, so the tests need no
// connection and no state between calls.
TEST(HttpRequest, ACompleteHeadGivesItsParts) {
  const std::string text =
      "POST /login?next=%2F HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 5\r\n"
      "X-Blank:   padded value \t\r\n\r\ntoken";
  const HeadParse parse = ParseRequestHead(text);
  ASSERT_EQ(parse.outcome, Outcome::Complete) << parse.reason;
  EXPECT_EQ(parse.head.method, "POST");
  EXPECT_EQ(parse.head.path, "/login");
  EXPECT_EQ(parse.head.query, "next=%2F");
  EXPECT_EQ(parse.head.Field("host"), "127.0.0.1:8080");
  EXPECT_EQ(parse.head.Field("x-blank"), "padded value");
  EXPECT_EQ(parse.head.headLength, text.size() - 5);
  EXPECT_EQ(parse.head.bodyLength, 5u);
  EXPECT_TRUE(parse.head.KeepAlive());
}

// Tries each cut from the empty text to the one lacking just the final LF. Cuts directly after a
// CR matter most: a CR at the end of the input may still get its LF, so it must not be refused as
// a bare one.
TEST(HttpRequest, EveryPrefixOfAGoodHeadNeedsMore) {
  const std::string text = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  for (std::size_t n = 0; n < text.size(); ++n)
    EXPECT_EQ(ParseRequestHead(text.substr(0, n)).outcome, Outcome::NeedMore) << n;
  const HeadParse parse = ParseRequestHead(text);
  ASSERT_EQ(parse.outcome, Outcome::Complete);
  // Connection: close overrides the HTTP/1.1 default of keeping the connection open.
  EXPECT_FALSE(parse.head.KeepAlive());
}

// A head that must be refused, and the HTTP status to answer with.
struct Refusal {
  const char* name;
  std::string text;
  int status;
};

// Grouped by status: 400 for bad syntax, 505 for a version not spoken, 413 for the body, 414 for
// the request line, 431 for the head's size or its number of fields. A length of 1025 is a valid
// number and gets 413, while the row of twenty nines exceeds 64 bits and gets 400.
TEST(HttpRequest, MalformedAndOversizedHeadsAreRefused) {
  const RequestLimits limits;
  // As long as the whole head may be, so with the request line before it the text is over the
  // limit. Neither this head nor the unended long line is finished: they must be refused at once,
  // not answered with NeedMore, or a sender could make the buffer grow without end.
  const std::string big(limits.headBytes, 'a');
  // clang-format off
  const Refusal cases[] = {
    {"no version",            "GET /\r\n\r\n",                                      400},
    {"two blanks",            "GET  / HTTP/1.1\r\nHost: a\r\n\r\n",                 400},
    {"absolute target",       "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n",          400},
    {"asterisk target",       "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",              400},
    {"control in target",     std::string("GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n"), 400},
    {"bad method",            "G(T / HTTP/1.1\r\nHost: a\r\n\r\n",                  400},
    {"HTTP/2",                "GET / HTTP/2.0\r\nHost: a\r\n\r\n",                  505},
    {"HTTP/1.2",              "GET / HTTP/1.2\r\nHost: a\r\n\r\n",                  505},
    {"not HTTP",              "GET / FTP/1.1\r\nHost: a\r\n\r\n",                   400},
    {"no Host in 1.1",        "GET / HTTP/1.1\r\n\r\n",                             400},
    {"two Hosts",             "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",       400},
    {"bare LF",               "GET / HTTP/1.1\nHost: a\n\n",                        400},
    {"bare CR",               "GET / HTTP/1.1\rHost: a\r\n\r\n",                    400},
    {"bare CR in a field",    "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n",              400},
    {"folded field",          "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n",            400},
    {"blank in name",         "GET / HTTP/1.1\r\nHost : a\r\n\r\n",                 400},
    {"no colon",              "GET / HTTP/1.1\r\nHost a\r\n\r\n",                   400},
    {"control in value",      std::string("GET / HTTP/1.1\r\nHost: a\x7f\r\n\r\n"), 400},
    {"chunked",               "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"bad length",            "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", 400},
    {"negative length",       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
    {"two lengths",           "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
    {"body too large",        "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1025\r\n\r\n", 413},
    {"huge length",           "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
    {"line too long",         "GET /" + std::string(limits.lineBytes, 'a') + " HTTP/1.1\r\n", 414},
    {"line too long, unended", "GET /" + std::string(limits.lineBytes + 10, 'a'),    414},
    {"head too large",        "GET / HTTP/1.1\r\nX: " + big,                         431},
    {"too many fields",       [] { std::string t = "GET / HTTP/1.1\r\nHost: a\r\n";
                                   // With Host these are 42 fields. The names X0 to X40 all
                                   // differ, so that the count and not a repeated name is what is
                                   // tested.
                                   for (int i = 0; i < 41; ++i) t.append("X").append(std::to_string(i)).append(": 1\r\n");
                                   return t + "\r\n"; }(),                           431},
  };
  // clang-format on
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The same limits that sized the texts above go to the parser, so the rows stay just over them
    // if the defaults change.
    const HeadParse parse = ParseRequestHead(c.text, limits);
    EXPECT_EQ(parse.outcome, Outcome::Refused);
    EXPECT_EQ(parse.status, c.status) << parse.reason;
    EXPECT_FALSE(parse.reason.empty());
  }
}

// The four body bytes contain a bare CR and a bare LF, both refused inside a head. The parser must
// stop at the blank line, and headLength must end right after it.
TEST(HttpRequest, TheBodyIsNotReadAsHead) {
  const std::string head = "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
  const HeadParse parse = ParseRequestHead(head + "a\rb\n");
  ASSERT_EQ(parse.outcome, Outcome::Complete) << parse.reason;
  EXPECT_EQ(parse.head.headLength, head.size());
}

TEST(HttpRequest, HttpOneZeroNeedsAHostAndClosesUnlessAsked) {
  // Host is demanded of HTTP/1.0 as well. The reason is compared too, because status 400 alone
  // would not show that the missing field caused the refusal.
  HeadParse parse = ParseRequestHead("GET / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(parse.outcome, Outcome::Refused);
  EXPECT_EQ(parse.status, 400);
  EXPECT_EQ(parse.reason, "no Host field");
  parse = ParseRequestHead("GET / HTTP/1.0\r\nHost: a\r\n\r\n");
  ASSERT_EQ(parse.outcome, Outcome::Complete);
  // HTTP/1.0 closes by default, the opposite of 1.1.
  EXPECT_FALSE(parse.head.KeepAlive());
  // Sent with capitals, so the value must be matched without regard to case.
  parse = ParseRequestHead("GET / HTTP/1.0\r\nHost: a\r\nConnection: Keep-Alive\r\n\r\n");
  ASSERT_EQ(parse.outcome, Outcome::Complete);
  EXPECT_TRUE(parse.head.KeepAlive());
}

}  // namespace
}  // namespace dcc::web
