// SPDX-License-Identifier: GPL-3.0-or-later
// The new file beside a target (command_files/temp_file.h), as the command writer uses it
// (throttle/file_work.h): each step moves the whole file, and each refusal of the system
// reaches the caller's failure as that step, with the writer's message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "command_files/temp_file.h"
#include "tests/support/work_dir.h"
#include "throttle/command_error.h"
#include "throttle/file_work.h"

namespace dcc {
namespace {

using test::ReadFile;
using test::WriteFile;
using Step = TempFile::Step;

struct StepFailed {
  Step step;
  std::filesystem::path target;
  std::error_code error;
};

[[noreturn]] void Throw(Step step, const std::filesystem::path& target, std::error_code error) {
  throw StepFailed{step, target, error};
}

class TempFileTest : public test::WorkDirTest {};

TEST_F(TempFileTest, EachStepMovesTheWholeFileAndLeavesNoTemporaryName) {
  WriteFile("old.txt", "old");
  {
    TempFile file("new.txt", "fresh", Throw);
    EXPECT_EQ(ReadFile(file.path().string()), "fresh");
    EXPECT_EQ(file.path().parent_path(), std::filesystem::path("new.txt").parent_path());
    EXPECT_TRUE(file.MoveIntoPlaceUnlessPresent());
  }
  EXPECT_EQ(ReadFile("new.txt"), "fresh");
  {
    TempFile file("new.txt", "second", Throw);
    EXPECT_FALSE(file.MoveIntoPlaceUnlessPresent());  // present: nothing changes
  }
  EXPECT_EQ(ReadFile("new.txt"), "fresh");
  {
    TempFile file("old.txt", "swapped", Throw);
    file.SwapWithTarget();
    EXPECT_EQ(ReadFile(file.path().string()), "old");
  }
  EXPECT_EQ(ReadFile("old.txt"), "swapped");
  {
    TempFile file("old.txt", "renamed", Throw);
    file.RenameIntoPlace();
  }
  EXPECT_EQ(ReadFile("old.txt"), "renamed");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dir())) ++files;
  EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

// A step the system refuses: how it is brought about, the step reported, and the writer's
// message for it.
struct Refusal {
  const char* name;
  std::function<void(TempFile&)> act;  // after the file is written beside "target.txt"
  Step step;
  const char* message;                 // throttle::TempFile's CommandError
};

class TempFileRefusalTest : public TempFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TempFileRefusalTest, ReachesTheCallerAsItsStep) {
  const Refusal& r = GetParam();
  const auto vanish = [](TempFile& file) { ASSERT_EQ(::unlink(file.path().c_str()), 0); };
  try {
    TempFile file("target.txt", "bytes", Throw);
    vanish(file);  // every step after the write then finds no file to move
    r.act(file);
    FAIL() << "no failure";
  } catch (const StepFailed& failed) {
    EXPECT_EQ(failed.step, r.step);
    EXPECT_EQ(failed.target, std::filesystem::path("target.txt"));
    EXPECT_EQ(failed.error, std::errc::no_such_file_or_directory);
  }
  try {
    throttle::TempFile file("target.txt", "bytes");
    vanish(file);
    r.act(file);
    FAIL() << "no failure";
  } catch (const throttle::CommandError& e) {
    EXPECT_EQ(e.kind(), throttle::CommandError::Kind::CannotWrite);
    EXPECT_EQ(std::string(e.what()), std::string(r.message) + " target.txt: No such file or directory");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TempFileRefusalTest,
    ::testing::Values(Refusal{"rename", [](TempFile& f) { f.RenameIntoPlace(); }, Step::Rename, "cannot rename into"},
                      Refusal{"create", [](TempFile& f) { f.MoveIntoPlaceUnlessPresent(); }, Step::Create, "cannot create"},
                      Refusal{"swap", [](TempFile& f) { f.SwapWithTarget(); }, Step::Swap, "cannot swap in"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(TempFileTest, AWriteTheSystemRefusesIsTheWriteStep) {
  try {
    TempFile file("missing/target.txt", "bytes", Throw);
    FAIL() << "no failure";
  } catch (const StepFailed& failed) {
    EXPECT_EQ(failed.step, Step::Write);
    EXPECT_EQ(failed.error, std::errc::no_such_file_or_directory);
  }
  try {
    throttle::TempFile file("missing/target.txt", "bytes");
    FAIL() << "no failure";
  } catch (const throttle::CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write target.txt: No such file or directory");
  }
}

}  // namespace
}  // namespace dcc
