// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/access_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/work_dir.h"

namespace dcc::web {
namespace {

// Checks how a token file is created, read back or refused, which tokens count as weak, and how
// the session cookie value relates to the token. The file tests call LoadOrCreateToken on relative
// names: a missing file yields a new token, an existing one is read, and an unacceptable one
// raises TokenFileError. The remaining tests need no files.
class AccessTokenTest : public test::WorkDirTest {};

TEST_F(AccessTokenTest, AMissingFileIsCreatedPrivateAndReadBackTheSame) {
  const std::string token = LoadOrCreateToken("token");
  EXPECT_EQ(token.size(), kTokenHexDigits);
  struct stat info {};
  ASSERT_EQ(::stat("token", &info), 0);
  // The mask drops the file type bits of st_mode, leaving the nine permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // This call must read what the first one wrote; a token drawn afresh would differ.
  EXPECT_EQ(LoadOrCreateToken("token"), token);
  EXPECT_NE(LoadOrCreateToken("other"), token) << "each file its own random token";
}

// One refused file: its content is written first, then its mode is set. The error text must
// contain saying, so a refusal for another reason fails the test.
struct BadFile {
  const char* name;
  const char* content;
  mode_t mode;
  const char* saying;
};

TEST_F(AccessTokenTest, FilesOthersCouldReadOrWithoutATokenAreRefused) {
  // 16 + 16 = 32 digits, a token that is accepted, so the rows using it can be refused for their
  // mode alone.
  const std::string good = "0123456789abcdef" + std::string("fedcba9876543210");
  // clang-format off
  const BadFile cases[] = {
    {"group-readable", good.c_str(), 0640, "group or others"},
    {"world-readable", good.c_str(), 0604, "group or others"},
    {"group-writable", good.c_str(), 0620, "group or others"},
    {"short",          "abc123",     0600, "at least 32 hexadecimal digits"},
    {"not hex",        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 0600, "hexadecimal"},
    {"empty",          "",           0600, "hexadecimal"},
    {"32 zeros",       "00000000000000000000000000000000\n", 0600, "one digit repeated (0)"},
    {"one digit, cases", "aAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaAa", 0600, "one digit repeated"},
  };
  // clang-format on
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(c.name, c.content);
    ::chmod(c.name, c.mode);
    try {
      // Returning at all means the file was accepted, which the next line records as a failure.
      LoadOrCreateToken(c.name);
      ADD_FAILURE() << "taken";
    } catch (const TokenFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.saying), std::string::npos) << e.what();
    }
  }
  std::filesystem::create_directory("dir");
  EXPECT_THROW(LoadOrCreateToken("dir"), TokenFileError);
}

TEST_F(AccessTokenTest, AFifoOrALinkIsRefusedWithoutWaitingOrFollowing) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  // Nobody writes into it: an open that waited for a writer would never return.
  try {
    LoadOrCreateToken("fifo");
    ADD_FAILURE() << "taken";
  } catch (const TokenFileError& e) {
    // The message is checked because an empty file would be refused too, for its content.
    EXPECT_NE(std::string(e.what()).find("token file fifo: not a regular file"), std::string::npos) << e.what();
  }
  test::WriteFile("target", "0123456789abcdef0123456789abcdef\n");
  ::chmod("target", 0600);
  std::filesystem::create_symlink("target", "link");
  EXPECT_THROW(LoadOrCreateToken("link"), TokenFileError);
  // The target loads on its own, so the refusal above was due to the link. The newline at the end
  // of the file is not part of the token.
  EXPECT_EQ(LoadOrCreateToken("target"), "0123456789abcdef0123456789abcdef");
}

struct WeakCase {
  const char* token;
  bool weak;
};

TEST(AccessToken, WeakTokensAreNamed) {
  // clang-format off
  const WeakCase cases[] = {
    {"00000000000000000000000000000000",   true},   // one digit repeated
    {"ffffffffffffffffffffffffffffffffff", true},
    {"FFFFffffFFFFffffFFFFffffFFFFffff",   true},   // the same digit in both cases
    {"0123456789abcdef0123456789abcde",    true},   // 31 digits: fewer than 128 bits
    {"0123456789abcdef0123456789abcdef",   false},
    {"00000000000000000000000000000001",   false},  // not one digit: the rule is the repetition
  };
  // clang-format on
  for (const WeakCase& c : cases) {
    SCOPED_TRACE(c.token);
    // An empty text means the token is acceptable; otherwise the text names the reason.
    EXPECT_EQ(!TokenWeakness(c.token).empty(), c.weak) << TokenWeakness(c.token);
  }
  // Length is judged too, so the halved argument must still yield at least 32 digits.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(TokenWeakness(RandomHex(kTokenHexDigits / 2)), "");
}

TEST(SessionCookie, DependsOnTheTokenAndDoesNotShowIt) {
  const std::string a(32, 'a'), b(32, 'b');
  // No salt or time enters the value, so it can be computed again from the token and compared.
  EXPECT_EQ(SessionCookieValue(a), SessionCookieValue(a));
  EXPECT_NE(SessionCookieValue(a), SessionCookieValue(b));
  EXPECT_EQ(SessionCookieValue(a).find(a), std::string::npos);
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A matching prefix is not enough; the lengths must agree as well.
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace dcc::web
