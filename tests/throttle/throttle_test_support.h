// SPDX-License-Identifier: GPL-3.0-or-later
// A scratch directory per test for the command writer and dccthrottle, with its files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace dcc::throttle::test {

// Binary mode keeps CR LF exactly as given. The function returns nothing because ASSERT_TRUE needs
// that, and a failed assertion leaves only this helper, not the calling test.
inline void WriteFileIn(const std::filesystem::path& dir, const std::string& name,
                        std::string_view bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

// A file that does not exist reads as an empty string, just like an empty file. Use Names() to
// tell the two apart.
inline std::string ReadFileIn(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream in(dir / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dcc-throttle-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so the pattern must be writable and
    // holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& Dir() const { return dir_; }

  void Write(const std::string& name, std::string_view bytes) const {
    WriteFileIn(dir_, name, bytes);
  }

  // Another program's careful write: a file of its own, renamed into place.
  void RenameIntoPlace(const std::string& name, std::string_view bytes) const {
    // The second name lies in the same directory, so the rename stays within one file system and
    // replaces the target in one step.
    Write(name + ".other", bytes);
    std::filesystem::rename(dir_ / (name + ".other"), dir_ / name);
  }

  std::string Read(const std::string& name) const { return ReadFileIn(dir_, name); }

  // The names in the directory: no temporary file may be left behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Comparing the number before and after a write tells a replaced file from one rewritten in
  // place.
  ino_t Inode(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat((dir_ / name).c_str(), &info), 0) << name;
    return info.st_ino;
  }

 private:
  std::filesystem::path dir_;
};

inline constexpr std::string_view kMarker = "Lok 3\r\n";

}  // namespace dcc::throttle::test
