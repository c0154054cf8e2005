// SPDX-License-Identifier: GPL-3.0-or-later
// The login page and the home-screen install as the server answers them, on loopback:
// every refused login is the login form again with its reason, a browser logged in goes
// on from the login page by itself, and the manifest and its icons are served as a
// browser installing the page fetches them (without the cookie), with the same headers
// as every answer.
#include <gtest/gtest.h>

#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/web/throttle_fixture.h"
#include "web/login_limiter.h"

namespace dcc::web {
namespace {

using test::Cookie;
using test::kToken;
using test::Reply;

// Sends each request on a connection of its own, marked Connection: close, and hands back the
// reply for checks on the status and the raw text.
class LoginPageTest : public test::ThrottleOnLoopbackTest {
 protected:
  // The token goes into the form body as it is, without percent-encoding, so it may hold only
  // characters that a form leaves unchanged. Extra fields are spliced into the middle of the head,
  // so each must end in CR LF. The address in from is the one the limiter counts wrong tokens
  // against.
  Reply Post(const std::string& token, const std::string& fields = "", const char* from = "127.0.0.1") {
    const std::string body = "token=" + token;
    return Exchange("POST /login HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n" + fields +
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    from);
  }
  // Extra fields come last here, each with its own CR LF, and the CR LF added after them closes
  // the head.
  Reply Get(const std::string& path, const std::string& fields = "") {
    return Exchange("GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n" + fields + "\r\n");
  }
};

TEST_F(LoginPageTest, EachRefusedLoginIsTheFormAgainWithItsReason) {
  struct Case {
    const char* name;
    std::string token, fields;
    const char* from;
    int status;
    const char* reason;  // as the page shows it, escaped
  };
  // Must differ from kToken, or the first row and the posts that use up the limit would log in.
  const std::string wrong(32, 'e');
  // The second row sends the right token, so only its Origin can cause the refusal. That Origin
  // carries markup, which must come back escaped because the page repeats it.
  const Case cases[] = {
      {"a wrong token", wrong, "", "127.0.0.1", 403, "Wrong token: this is not the station&#39;s access token."},
      {"another site's form", kToken, "Origin: http://evil.example/<script>\r\n", "127.0.0.1", 403,
       "a login from another site (Origin http://evil.example/&lt;script&gt;) is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Post(c.token, c.fields, c.from);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.text.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    // Under a no-referrer policy a browser would send Origin: null with the next post, and the
    // login refuses that as foreign.
    EXPECT_NE(reply.text.find("Referrer-Policy: same-origin\r\n"), std::string::npos) << "the form posts again";
    EXPECT_NE(reply.text.find("<form id=\"login\""), std::string::npos) << reply.text;
    // Matches the whole paragraph from its opening tag to its end, so the reason must be exact and
    // the tag must not carry the hidden attribute.
    EXPECT_NE(reply.text.find(std::string("<p id=\"message\" class=\"error\" role=\"alert\">") + c.reason + "</p>"),
              std::string::npos)
        << reply.text;
    // A refused login must not hand out a session.
    EXPECT_EQ(reply.text.find("Set-Cookie"), std::string::npos);
  }
  // Past the limit of wrong tokens from 127.0.0.2 (the first one above was 127.0.0.1's).
  for (int i = 0; i < LoginLimiter::kBurst; ++i) EXPECT_EQ(Post(wrong, "", "127.0.0.2").status, 403);
  // The kBurst failures just before used up this address's tries. One try comes back after
  // LoginLimiter::kRefill, so the posts have to be done within that time for this one to be held.
  const Reply limited = Post(wrong, "", "127.0.0.2");
  EXPECT_EQ(limited.status, 429);
  EXPECT_NE(limited.text.find("role=\"alert\">Too many wrong tokens from this address: wait a minute, then try again.</p>"),
            std::string::npos)
      << limited.text;
  // The page as served for a login not yet tried says nothing.
  const Reply fresh = Get("/login");
  EXPECT_EQ(fresh.status, 200);
  // The same paragraph as in a refusal, but hidden and without text.
  EXPECT_NE(fresh.text.find("<p id=\"message\" class=\"error\" role=\"alert\" hidden></p>"), std::string::npos);
}

TEST_F(LoginPageTest, ALoggedInBrowserGoesOnFromTheLoginPage) {
  const std::string cookie = "Cookie: " + Cookie() + "\r\n";
  // Has the session cookie's name but a value that must not count as logged in: its rows expect
  // the same answers as those without a cookie.
  const std::string stale = "Cookie: dccsession=" + std::string(64, '0') + "\r\n";
  struct Case {
    const char* name;
    std::string path, fields;
    int status;
    const char* location;  // empty: none
  };
  // The login page sends a logged-in browser on with 303, which a browser follows with a GET. The
  // session path answers by status alone, 200 or 401, and shows no form.
  const Case cases[] = {
      {"the login page, logged in", "/login", cookie, 303, "Location: /#\r\n"},
      {"the login page, a stale cookie", "/login", stale, 200, ""},
      {"the login page, none", "/login", "", 200, ""},
      {"asked, logged in", "/session", cookie, 200, ""},
      {"asked, a stale cookie", "/session", stale, 401, ""},
      {"asked, none", "/session", "", 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Get(c.path, c.fields);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    // An empty location only skips this check; it does not prove that the reply has no Location
    // field.
    if (*c.location != '\0') {
      EXPECT_NE(reply.text.find(c.location), std::string::npos) << reply.text;
    }
    // Both paths answer according to the cookie, so a stored reply could be wrong after the next
    // login.
    EXPECT_NE(reply.text.find("Cache-Control: no-store\r\n"), std::string::npos);
  }
  // Goes through Exchange directly, since Post is tied to the login path and a token body. The
  // session path may be asked but not posted to.
  const Reply posted = Exchange("POST /session HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(posted.status, 405);
}

TEST_F(LoginPageTest, TheManifestAndItsIconsAreServedWithoutTheCookie) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/icon-192.png", "image/png"},
      {"/icon-512.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply reply = Get(c.path);
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.text.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos);
    for (const char* field : {"Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n",
                              "X-Frame-Options: DENY\r\n", "X-Content-Type-Options: nosniff\r\n",
                              "Cache-Control: no-store\r\n"})
      EXPECT_NE(reply.text.find(field), std::string::npos) << field;
    // The body starts 4 bytes after the start of the first empty line's CR LF CR LF.
    const std::string body = reply.text.substr(reply.text.find("\r\n\r\n") + 4);
    if (std::string(c.type) == "image/png") {
      // A PNG file starts with the byte 0x89 followed by these three letters, hence the offset of
      // 1.
      EXPECT_EQ(body.substr(1, 3), "PNG");
    }
  }
  // What a browser needs to offer the install: a name, the page, standalone, the icons.
  const Reply manifest = Get("/manifest.webmanifest");
  QJsonParseError error{};
  // If the parse fails the object is merely empty, so the error can be checked afterwards.
  const QJsonObject m =
      QJsonDocument::fromJson(QByteArray::fromStdString(manifest.text.substr(manifest.text.find("\r\n\r\n") + 4)), &error)
          .object();
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_FALSE(m.value(QStringLiteral("name")).toString().isEmpty());
  EXPECT_EQ(m.value(QStringLiteral("start_url")).toString(), QStringLiteral("/"));
  EXPECT_EQ(m.value(QStringLiteral("display")).toString(), QStringLiteral("standalone"));
  QStringList sizes;
  // Fetches each icon under the src the manifest gives, so the manifest cannot list one that the
  // server does not serve. The src goes straight into the request line and so has to be a path.
  for (const QJsonValue icon : m.value(QStringLiteral("icons")).toArray()) {
    sizes << icon.toObject().value(QStringLiteral("sizes")).toString();
    EXPECT_EQ(Get(icon.toObject().value(QStringLiteral("src")).toString().toStdString()).status, 200);
  }
  EXPECT_TRUE(sizes.contains(QStringLiteral("192x192")) && sizes.contains(QStringLiteral("512x512"))) << sizes.join(' ').toStdString();
  // The exact tag has no crossorigin attribute, so a browser fetches the manifest without
  // credentials.
  EXPECT_NE(Get("/login").text.find("<link rel=\"manifest\" href=\"/manifest.webmanifest\">"), std::string::npos);
}

}  // namespace
}  // namespace dcc::web
