// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/file_work.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "command_files/locked_file.h"
#include "throttle/command_error.h"

namespace dcc::throttle {
namespace {

// Short against the patience of the callers, yet long enough that a wait for the lock does not
// spin.
constexpr auto kLockRetryPause = std::chrono::milliseconds(1);

std::string Name(const std::filesystem::path& path) { return path.filename().string(); }

// Messages carry the file name without its directory, followed by the system's text for the error.
[[noreturn]] void Fail(CommandError::Kind kind, std::string_view doing,
                       const std::filesystem::path& path, std::error_code error) {
  throw CommandError(kind, std::string(doing) + " " + Name(path) + ": " + error.message());
}

// Call it directly after the failed system call, before anything else can overwrite errno.
std::error_code LastError() { return {errno, std::system_category()}; }

}  // namespace

// Opens `path` under the lock, retried until `give_up` while another program holds it.
LockedFile OpenLocked(const std::filesystem::path& path, std::chrono::steady_clock::time_point give_up,
                      std::error_code& error) {
  for (;;) {
    error.clear();
    LockedFile file = LockedFile::Open(path.string(), LockedFile::Access::Read, error);
    // Only a lock held elsewhere is worth another try; a missing file or other failure returns at
    // once. The deadline is looked at after the try, so one attempt is made even when it has
    // passed, and on giving up `error` still says operation_would_block.
    if (error != std::errc::operation_would_block || std::chrono::steady_clock::now() >= give_up) return file;
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

LockedRead ReadLocked(const std::filesystem::path& path, std::size_t limit,
                      std::chrono::steady_clock::time_point give_up) {
  std::error_code error;
  const LockedFile file = OpenLocked(path, give_up, error);
  // A missing file is an ordinary result: no bytes and no error. Callers tell it from a failure by
  // the error, and from an empty file by the bytes being present.
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) return {std::nullopt, error};
  ByteString bytes;
  if (const std::error_code read_error = file.ReadAll(bytes, limit)) return {std::nullopt, read_error};
  return {std::move(bytes), {}};
}

// Turns the result of ReadLocked into this layer's terms: nothing for a missing file, a
// CommandError for any other failure, including a lock not gained within kLockPatience.
std::optional<ByteString> ReadLockedFile(const std::filesystem::path& path, std::size_t limit) {
  LockedRead read = ReadLocked(path, limit, std::chrono::steady_clock::now() + kLockPatience);
  if (read.error) Fail(CommandError::Kind::UnreadableFile, "cannot read", path, read.error);
  return std::move(read.bytes);
}

std::optional<FilePrefix> ReadLockedPrefix(const std::filesystem::path& path, std::size_t most) {
  // As LockedFile opens the station's files (non-blocking, locked), with a read that
  // stops at `most` bytes however large the file is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(CommandError::Kind::UnreadableFile, "cannot read", path, LastError());
  }
  // Closes the descriptor on each way out, the throwing ones included, and with it gives up the
  // flock taken below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // not retried on EINTR: the descriptor is gone either way
  } closer{fd};
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) {
      Fail(CommandError::Kind::UnreadableFile, "cannot read", path, LastError());
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) Fail(CommandError::Kind::UnreadableFile, "cannot read", path, LastError());
  // O_NONBLOCK lets the open of a FIFO return instead of waiting for a writer, so other kinds of
  // file are sorted out here. fstat succeeded and left no errno to report, hence the error made by
  // hand.
  if (!S_ISREG(info.st_mode)) {
    Fail(CommandError::Kind::UnreadableFile, "cannot read", path, std::make_error_code(std::errc::invalid_argument));
  }
  FilePrefix prefix;
  // Holds the whole file's size even when the bytes are cut: a file of 100000 bytes read with
  // `most` 65536 gives size 100000 and 65536 bytes, so the caller can see that something is left.
  prefix.size = static_cast<std::size_t>(info.st_size);
  prefix.bytes.resize(std::min(most, prefix.size));
  std::size_t got = 0;
  while (got < prefix.bytes.size()) {
    // pread may deliver less than asked, so each turn goes on at offset `got` until the buffer is
    // full.
    const ssize_t n = ::pread(fd, prefix.bytes.data() + got, prefix.bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(CommandError::Kind::UnreadableFile, "cannot read", path, LastError());
    // End of file before the buffer is full means the file shrank after fstat.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that resize put in and no read has filled.
  prefix.bytes.resize(got);
  return prefix;
}

namespace {

// The handler the base class gets for its failures. It must not return, and it does not: Fail
// throws CannotWrite for every step, and only the wording differs.
[[noreturn]] void TempFileFailed(dcc::TempFile::Step step, const std::filesystem::path& target, std::error_code error) {
  using Step = dcc::TempFile::Step;
  const std::string_view doing = step == Step::Write    ? "cannot write"
                                 : step == Step::Rename ? "cannot rename into"
                                 : step == Step::Create ? "cannot create"
                                                        : "cannot swap in";
  Fail(CommandError::Kind::CannotWrite, doing, target, error);
}

}  // namespace

// Handing over TempFileFailed makes failures of the general temporary file arrive as CommandError,
// like those of the reads above.
TempFile::TempFile(const std::filesystem::path& target, std::string_view bytes)
    : dcc::TempFile(target, bytes, TempFileFailed) {}

}  // namespace dcc::throttle
