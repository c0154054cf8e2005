// Test helpers for the station core: a scratch working directory per test, file
// helpers, a lock held by "the other program", and doubles for the window's parts.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/byte_string.h"
#include "station/emergency_stop.h"
#include "station/text_boxes.h"

namespace dcc::test {

// Every test runs in a directory of its own, which it leaves and removes at the end.
class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "station-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

// Writes a new file under a temporary name and renames it into place, as a careful
// writer does.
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

// The other program holding a file locked: an open file description of its own, so
// the station's flock conflicts with it even within this process.
class HeldLock {
 public:
  explicit HeldLock(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << name;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << name;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// The window's text boxes: keeps what the core shows, supplies the marker box.
class FakeTextBoxes : public TextBoxes {
 public:
  void LoadInputMemo(const ByteString& file_bytes) override {
    input_memo = file_bytes;
    // The poll has read the mailbox and not yet rewritten it: the other program's turn.
    if (between_read_and_rewrite) between_read_and_rewrite();
  }
  void LoadLokSMemo(const ByteString& file_bytes) override {
    loks_memo_loads.push_back(file_bytes);
  }
  TextLines LeerMemoLines() const override { return leer_memo; }

  ByteString input_memo = "Memo1";
  std::vector<ByteString> loks_memo_loads;  // every text loaded, in order
  TextLines leer_memo = {"leerMemo"};
  std::function<void()> between_read_and_rewrite;
};

class RecordingStopper : public EmergencyStopper {
 public:
  void EmergencyStop() override {
    ++calls;
    if (on_stop) on_stop();
  }
  int calls = 0;
  std::function<void()> on_stop;
};

}  // namespace dcc::test
