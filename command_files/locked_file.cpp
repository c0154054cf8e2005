// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace dcc {
namespace {

// A call interrupted by a signal is simply made again.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

std::error_code LastError() { return {errno, std::system_category()}; }

}  // namespace

LockedFile LockedFile::Open(const std::string& name, Access access, std::error_code& error) {
  error.clear();
  const int mode = access == Access::Read ? O_RDONLY : O_RDWR;
  const int fd =
      RetryOnEintr([&] { return ::open(name.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) {
    error = LastError();
    return LockedFile(-1);
  }
  LockedFile file(fd);
  if (RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    error = LastError();
    file.Close();
  }
  return file;
}

LockedFile::LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockedFile::~LockedFile() { Close(); }

void LockedFile::Close() noexcept {
  // Not retried on EINTR: on Linux the descriptor is gone even then, and a retry could
  // close a descriptor that another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code LockedFile::ReadAll(ByteString& bytes, std::size_t limit) const {
  // Station files are a few bytes long, so the first read nearly always gets all of it.
  // A read from a regular file comes back short only at the file's end; that spares a
  // second read (each system call is costly on a virtual machine). A directory or a
  // FIFO fails the read itself; anything that fills the buffer is checked once to be a
  // regular file, so that no device can feed the station without end, and to be no
  // larger than `limit`. No read goes past `limit` + 1 bytes, so a file that grows
  // meanwhile is refused as well.
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  const std::size_t most = limit + 1;  // one byte more than the limit shows the file larger
  std::size_t chunk = std::min<std::size_t>(4096, most);
  bool checked = false;
  bytes.clear();
  for (;;) {
    const std::size_t offset = bytes.size();
    bytes.resize(offset + chunk);
    const ssize_t got = RetryOnEintr(
        [&] { return ::pread(fd_, bytes.data() + offset, chunk, static_cast<off_t>(offset)); });
    if (got < 0) return LastError();
    bytes.resize(offset + static_cast<std::size_t>(got));
    if (bytes.size() > limit) return too_large;
    if (static_cast<std::size_t>(got) < chunk) return {};
    if (!checked) {
      struct stat info {};
      if (::fstat(fd_, &info) != 0) return LastError();
      if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
      if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large;
      checked = true;
    }
    chunk = std::min(chunk * 2, most - bytes.size());
  }
}

std::error_code LockedFile::Replace(std::string_view bytes) const {
  // Write first and cut the rest afterwards, rather than cut to zero and write: ext4 takes
  // a truncation to zero followed by writes for a file being replaced and flushes it to
  // disk at once, which made every mailbox rewrite wait for the journal (milliseconds).
  // Readers hold the lock, so none sees the file between the two steps.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = RetryOnEintr([&] {
      return ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    });
    if (put < 0) return LastError();
    done += static_cast<std::size_t>(put);
  }
  if (RetryOnEintr([&] { return ::ftruncate(fd_, static_cast<off_t>(bytes.size())); }) != 0) {
    return LastError();
  }
  return {};
}

}  // namespace dcc
