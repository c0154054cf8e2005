/*
 * Opens a regular file under an exclusive advisory lock and reads or replaces its whole content
 * through that one descriptor. The lock lasts as long as the descriptor, so closing or destroying
 * the object releases it, and a move hands both over. Failures come back as error codes, and a
 * failed open yields an object holding -1.
 */
#include "station/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Must run before any further system call, which could overwrite errno; hence Open saves the error
// before it closes.
std::error_code LastError() { return {errno, std::system_category()}; }

}  // namespace

LockedFile LockedFile::Open(const std::string& name, Access access, std::error_code& error) {
  error.clear();
  const int mode = access == Access::Read ? O_RDONLY : O_RDWR;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type check below then
  // turns it away.
  const int fd = RetryOnEintr([&] { return ::open(name.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) {
    error = LastError();
    return LockedFile(-1);
  }
  LockedFile file(fd);
  // With LOCK_NB a lock held elsewhere is reported at once as an error instead of waited for.
  if (RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    error = LastError();
    file.Close();
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = LastError();
    file.Close();
  } else if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                        : std::errc::invalid_argument);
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

// Reads from offset 0 whatever the file position, until a read returns 0. After an error, bytes
// keeps what was read so far.
std::error_code LockedFile::ReadAll(ByteString& bytes) const {
  bytes.clear();
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = RetryOnEintr([&] { return ::pread(fd_, buffer, sizeof buffer, offset); });
    if (got < 0) return LastError();
    if (got == 0) return {};
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

// Needs a descriptor opened for writing. The file is emptied first, so after a failed write it
// holds only the first done bytes.
std::error_code LockedFile::Replace(std::string_view bytes) const {
  if (RetryOnEintr([this] { return ::ftruncate(fd_, 0); }) != 0) return LastError();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = RetryOnEintr([&] {
      return ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    });
    if (put < 0) return LastError();
    done += static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace dcc
