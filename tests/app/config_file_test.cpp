// SPDX-License-Identifier: GPL-3.0-or-later
// A configuration file's lines: NAME = VALUE, comments and blanks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dccstation/config_file.h"

namespace dcc {
namespace {

// Checks the configuration parser on text held in memory, then the file reader on paths that
// cannot be read. Both return a ConfigRead whose Error is empty on success; its Entries keep the
// file's order, each with the line it came from. ParseConfigText gets the file name only to put it
// into its messages.
TEST(ConfigFileTest, ReadsNamesAndValues) {
  struct Case {
    const char* why;
    std::string text;
    std::vector<ConfigEntry> entries;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"comments and blank lines", "# a comment\n\n   \n\t# another\n", {}},
      {"one entry", "port = /dev/ttyUSB0\n", {{"port", "/dev/ttyUSB0", 1}}},
      {"no blanks, no last line end", "port=sim", {{"port", "sim", 1}}},
      {"CR LF and blanks around", "\r\n  monitor   =  yes  \r\n", {{"monitor", "yes", 2}}},
      {"a # in the value stays", "http-token-file = /srv/#1/token\n", {{"http-token-file", "/srv/#1/token", 1}}},
      {"an = in the value stays", "directory = /srv/a=b\n", {{"directory", "/srv/a=b", 1}}},
      {"an empty value", "port =\n", {{"port", "", 1}}},
      {"lines counted past comments", "# 1\nbaud = 16457\n# 3\npreamble = 14\n",
       {{"baud", "16457", 2}, {"preamble", "14", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ConfigRead read = ParseConfigText(c.text, "f.conf");
    EXPECT_EQ(read.Error, "");
    // Fatal, so that the loop below cannot index past a shorter result.
    ASSERT_EQ(read.Entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(read.Entries[i].Name, c.entries[i].Name);
      EXPECT_EQ(read.Entries[i].Value, c.entries[i].Value);
      EXPECT_EQ(read.Entries[i].Line, c.entries[i].Line);
    }
  }
}

TEST(ConfigFileTest, RefusesLinesOfAnotherForm) {
  struct Case {
    std::string text;
    const char* error;
    const char* why;
  };
  // The row with an empty error marks the parser's limit: it checks the form of a name, not
  // whether an option of that name exists.
  const Case cases[] = {
      {"port /dev/ttyUSB0\n", "f.conf:1: not of the form NAME = VALUE", "no ="},
      {"# ok\n= sim\n", "f.conf:2: not of the form NAME = VALUE", "no name"},
      {"--port = sim\n", "", "dashes pass here; the caller refuses the unknown name"},
      {"po rt = sim\n", "f.conf:1: not of the form NAME = VALUE", "a blank inside the name"},
      {"port: sim\n", "f.conf:1: not of the form NAME = VALUE", "a colon for the ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ParseConfigText(c.text, "f.conf").Error, c.error);
  }
}

TEST(ConfigFileTest, AFileThatCannotBeReadSaysWhy) {
  EXPECT_EQ(ReadConfigFile("/nonexistent/dccstation.conf").Error,
            "cannot read /nonexistent/dccstation.conf: No such file or directory");
  // Linux lets a directory be opened for reading and fails only the read, so this covers an error
  // that comes after a successful open.
  EXPECT_EQ(ReadConfigFile("/").Error, "cannot read /: Is a directory");
}

}  // namespace
}  // namespace dcc
