// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/file_work.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "command_files/locked_file.h"
#include "throttle/command_error.h"

namespace dcc::throttle {
namespace {

// The station holds a file for one read or one rewrite; half a second is far beyond it.
constexpr auto kLockPatience = std::chrono::milliseconds(500);
constexpr auto kLockRetryPause = std::chrono::milliseconds(1);

std::string Name(const std::filesystem::path& path) { return path.filename().string(); }

[[noreturn]] void Fail(CommandError::Kind kind, std::string_view doing,
                       const std::filesystem::path& path, std::error_code error) {
  throw CommandError(kind, std::string(doing) + " " + Name(path) + ": " + error.message());
}

std::error_code LastError() { return {errno, std::system_category()}; }

std::filesystem::path TempPathBeside(const std::filesystem::path& target) {
  std::random_device random;
  const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) | random();
  char suffix[64] = {};
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%016llx", static_cast<long>(::getpid()), tag);
  std::filesystem::path path = target;
  path += suffix;
  return path;
}

}  // namespace

std::optional<ByteString> ReadLockedFile(const std::filesystem::path& path, std::size_t limit) {
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    std::error_code error;
    const LockedFile file = LockedFile::Open(path.string(), LockedFile::Access::Read, error);
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    if (error == std::errc::operation_would_block && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kLockRetryPause);
      continue;
    }
    if (error) Fail(CommandError::Kind::UnreadableFile, "cannot read", path, error);
    ByteString bytes;
    if (const std::error_code read_error = file.ReadAll(bytes, limit)) {
      Fail(CommandError::Kind::UnreadableFile, "cannot read", path, read_error);
    }
    return bytes;
  }
}

TempFile::TempFile(const std::filesystem::path& target, std::string_view bytes)
    : target_(target) {
  int fd = -1;
  do {
    path_ = TempPathBeside(target);
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) {
    moved_ = true;  // nothing to remove
    Fail(CommandError::Kind::CannotWrite, "cannot write", target, LastError());
  }
  std::error_code error;
  for (std::size_t done = 0; done < bytes.size() && !error;) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno != EINTR) error = LastError();
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0 && !error && errno != EINTR) error = LastError();
  if (error) {
    ::unlink(path_.c_str());
    moved_ = true;
    Fail(CommandError::Kind::CannotWrite, "cannot write", target, error);
  }
}

TempFile::~TempFile() {
  if (!moved_) ::unlink(path_.c_str());
}

void TempFile::RenameIntoPlace() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    Fail(CommandError::Kind::CannotWrite, "cannot rename into", target_, LastError());
  }
  moved_ = true;
}

bool TempFile::MoveIntoPlaceUnlessPresent() {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    Fail(CommandError::Kind::CannotWrite, "cannot create", target_, LastError());
  }
  moved_ = true;
  return true;
}

void TempFile::SwapWithTarget() {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
    Fail(CommandError::Kind::CannotWrite, "cannot swap in", target_, LastError());
  }
}

}  // namespace dcc::throttle
