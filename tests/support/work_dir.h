// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers shared by the station's and the window's tests: a scratch working
// directory per test, the files in it, and a lock held as another program holds one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/byte_string.h"

namespace dcc::test {

// Every test runs in a working directory of its own, which it leaves and removes at the end.
class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "dcc-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

// A new file under a temporary name, renamed into place, as a careful writer does.
inline void RenameIntoPlace(const std::string& name, std::string_view bytes) {
  WriteFile(name + ".new", bytes);
  std::filesystem::rename(name + ".new", name);
}

inline ByteString ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return ByteString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts a directory where a file should be.
inline void MakeDirectoryInstead(const std::string& name) {
  std::filesystem::remove(name);
  std::filesystem::create_directory(name);
}

// The other program holding a file locked: an open file description of its own with an
// exclusive flock, so the station's non-blocking flock conflicts with it even within
// this process, and even for root.
class HeldLock {
 public:
  explicit HeldLock(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << name;
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ADD_FAILURE() << "cannot lock " << name;
      Release();
    }
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { Release(); }

  bool Held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace dcc::test
