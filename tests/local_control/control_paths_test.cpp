// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/control_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/work_dir.h"

namespace dcc::local_control {
namespace {

// Checks that the control socket and lock paths follow from a directory's identity, not from how
// it is spelled, and that a lookup without a usable path explains itself in Failure. The tests
// make real directories, get the expected device and inode numbers from stat themselves, and
// compare them with what FindControlPaths returns. Relative names depend on the process's current
// directory, which the first test moves and then puts back.
class ControlPathsTest : public test::WorkDirTest {};

TEST_F(ControlPathsTest, NamesTheSocketAfterTheDirectorysDeviceAndInode) {
  std::filesystem::create_directory("layout");
  std::filesystem::create_directory("other");
  std::filesystem::create_directory_symlink("layout", "link");
  struct stat seen {};
  ASSERT_EQ(::stat("layout", &seen), 0);
  const std::string base = "dccstation-" + std::to_string(seen.st_dev) + "-" + std::to_string(seen.st_ino);

  const ControlPaths layout = FindControlPaths("/run/user/1000", "layout");
  EXPECT_EQ(layout.Failure, "");
  EXPECT_EQ(layout.Socket, std::filesystem::path("/run/user/1000") / (base + ".sock"));
  EXPECT_EQ(layout.Lock, std::filesystem::path("/run/user/1000") / (base + ".lock"));
  // Every way to name the directory finds the same station; another directory another.
  for (const char* same : {"link", "./layout", "other/../layout"})
    EXPECT_EQ(FindControlPaths("/run/user/1000", same).Socket, layout.Socket) << same;
  std::filesystem::current_path("layout");
  EXPECT_EQ(FindControlPaths("/run/user/1000", ".").Socket, layout.Socket);
  // Back to the parent first: "other" is a relative name that does not exist inside "layout", so
  // the comparison below would otherwise pass on a failed lookup.
  std::filesystem::current_path("..");
  EXPECT_NE(FindControlPaths("/run/user/1000", "other").Socket, layout.Socket);
}

TEST_F(ControlPathsTest, SaysWhyThereIsNoSocket) {
  struct Case {
    std::string runtime;
    std::filesystem::path workdir;
    std::string failure_start;
  };
  // In the last case the runtime directory alone takes 121 bytes, a slash and 120 letters, which
  // already exceeds the 108 bytes of sun_path on Linux.
  const Case cases[] = {
      {"", ".", kNoRuntimeDir},
      {"/run/user/1000", "missing", "cannot look at missing: No such file or directory"},
      {"/" + std::string(120, 'r'), ".", "the control socket's path /rrr"},
  };
  for (const Case& c : cases) {
    const ControlPaths paths = FindControlPaths(c.runtime, c.workdir);
    EXPECT_TRUE(paths.Failure.starts_with(c.failure_start)) << paths.Failure;
  }
  EXPECT_TRUE(FindControlPaths("/" + std::string(120, 'r'), ".").Failure.ends_with("is too long for a Unix socket"));
}

}  // namespace
}  // namespace dcc::local_control
