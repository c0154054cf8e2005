#include "web/access_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/work_dir.h"

namespace dcc::web {
namespace {

class AccessTokenTest : public test::WorkDirTest {};

TEST_F(AccessTokenTest, AMissingFileIsCreatedPrivateAndReadBackTheSame) {
  const std::string token = LoadOrCreateToken("token");
  EXPECT_EQ(token.size(), kTokenHexDigits);
  struct stat info {};
  ASSERT_EQ(::stat("token", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadOrCreateToken("token"), token);
  EXPECT_NE(LoadOrCreateToken("other"), token) << "each file its own random token";
}

struct BadFile {
  const char* name;
  const char* content;
  mode_t mode;
  const char* saying;
};

TEST_F(AccessTokenTest, FilesOthersCouldReadOrWithoutATokenAreRefused) {
  const std::string good(kTokenHexDigits, 'a');
  // clang-format off
  const BadFile cases[] = {
    {"group-readable", good.c_str(), 0640, "group or others"},
    {"world-readable", good.c_str(), 0604, "group or others"},
    {"group-writable", good.c_str(), 0620, "group or others"},
    {"short",          "abc123",     0600, "at least 32 hexadecimal digits"},
    {"not hex",        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 0600, "hexadecimal"},
    {"empty",          "",           0600, "hexadecimal"},
  };
  // clang-format on
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(c.name, c.content);
    ::chmod(c.name, c.mode);
    try {
      LoadOrCreateToken(c.name);
      ADD_FAILURE() << "taken";
    } catch (const TokenFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.saying), std::string::npos) << e.what();
    }
  }
  std::filesystem::create_directory("dir");
  EXPECT_THROW(LoadOrCreateToken("dir"), TokenFileError);
}

TEST(SessionCookie, DependsOnTheTokenAndDoesNotShowIt) {
  const std::string a(32, 'a'), b(32, 'b');
  EXPECT_EQ(SessionCookieValue(a), SessionCookieValue(a));
  EXPECT_NE(SessionCookieValue(a), SessionCookieValue(b));
  EXPECT_EQ(SessionCookieValue(a).find(a), std::string::npos);
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace dcc::web
