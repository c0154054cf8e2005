// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/station_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/work_dir.h"

namespace dcc::local_control {
namespace {

using Outcome = StationLock::Taken::Outcome;

class StationLockTest : public test::WorkDirTest {
 protected:
  std::filesystem::path LockPath() const { return Dir() / "station.lock"; }
};

TEST_F(StationLockTest, IsHeldUntilItsHolderLetsGo) {
  StationLock::Taken first = StationLock::Take(LockPath(), 4242);
  ASSERT_EQ(first.Result, Outcome::Taken) << first.Failure;
  struct stat seen {};
  ASSERT_EQ(::stat(LockPath().c_str(), &seen), 0);
  EXPECT_EQ(seen.st_mode & 0777, 0600);
  EXPECT_EQ(test::ReadFile(LockPath().string()), "4242\n");
  EXPECT_EQ(Holder(LockPath()), 4242);

  // A second station, here another open of the file, finds it held and by whom.
  const StationLock::Taken second = StationLock::Take(LockPath(), 99);
  EXPECT_EQ(second.Result, Outcome::Held);
  EXPECT_EQ(second.HolderPid, 4242);
  EXPECT_EQ(second.Lock, nullptr);
  EXPECT_EQ(test::ReadFile(LockPath().string()), "4242\n") << "the holder's file is left as it is";

  first.Lock.reset();
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  EXPECT_EQ(Holder(LockPath()), std::nullopt);
  EXPECT_EQ(StationLock::Take(LockPath(), 99).Result, Outcome::Taken);
}

// A station that ends without letting go (killed) leaves its file, and the kernel its
// lock: the file is stale, told apart from a live one and taken over.
TEST_F(StationLockTest, TellsAStaleLockFromALiveOne) {
  int ready[2] = {-1, -1};
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StationLock::Taken taken = StationLock::Take(LockPath(), ::getpid());
    const char word = taken.Result == Outcome::Taken ? 'y' : 'n';
    (void)!::write(ready[1], &word, 1);
    ::pause();  // until killed, with the lock
    ::_exit(0);
  }
  ::close(ready[1]);
  char word = 0;
  ASSERT_EQ(::read(ready[0], &word, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(word, 'y');

  EXPECT_EQ(Holder(LockPath()), child);
  const StationLock::Taken whileLive = StationLock::Take(LockPath(), ::getpid());
  EXPECT_EQ(whileLive.Result, Outcome::Held);
  EXPECT_EQ(whileLive.HolderPid, child);

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(std::filesystem::exists(LockPath())) << "a killed holder cleans nothing up";
  EXPECT_EQ(Holder(LockPath()), std::nullopt) << "but its lock is gone";
  const StationLock::Taken taken = StationLock::Take(LockPath(), ::getpid());
  EXPECT_EQ(taken.Result, Outcome::Taken);
  EXPECT_EQ(test::ReadFile(LockPath().string()), std::to_string(::getpid()) + "\n");
}

TEST_F(StationLockTest, SaysWhyItCannotBeTaken) {
  const StationLock::Taken missing = StationLock::Take(Dir() / "missing" / "station.lock", 1);
  EXPECT_EQ(missing.Result, Outcome::Failed);
  EXPECT_EQ(missing.Failure, "cannot open " + (Dir() / "missing" / "station.lock").string() +
                                 ": No such file or directory");
  // A symbolic link at the lock's path is not followed into another file.
  test::WriteFile("elsewhere", "keep\n");
  std::filesystem::create_symlink(Dir() / "elsewhere", LockPath());
  EXPECT_EQ(StationLock::Take(LockPath(), 1).Result, Outcome::Failed);
  EXPECT_EQ(test::ReadFile("elsewhere"), "keep\n");
}

}  // namespace
}  // namespace dcc::local_control
