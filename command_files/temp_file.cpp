// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/temp_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace dcc {
namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

std::filesystem::path TempPathBeside(const std::filesystem::path& target) {
  std::random_device random;
  // Two 32-bit draws make one 64-bit tag, printed as 16 hexadecimal digits.
  const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) | random();
  char suffix[64] = {};
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%016llx", static_cast<long>(::getpid()), tag);
  std::filesystem::path path = target;
  path += suffix;
  return path;
}

}  // namespace

TempFile::TempFile(const std::filesystem::path& target, std::string_view bytes, Failure fail)
    : target_(target), fail_(fail) {
  int fd = -1;
  do {
    path_ = TempPathBeside(target);
    // O_EXCL refuses a name that exists already, so no other file is overwritten; the loop then
    // draws a new name.
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) {
    moved_ = true;  // nothing to remove
    Fail(Step::Write, LastError());
  }
  std::error_code error;
  for (std::size_t done = 0; done < bytes.size() && !error;) {
    // A short write continues from the first unwritten byte. An interrupted one returns -1 and
    // sets no error, so the loop repeats it with the same range.
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno != EINTR) error = LastError();
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  // Not retried on EINTR: the descriptor is gone even then.
  if (::close(fd) != 0 && !error && errno != EINTR) error = LastError();
  // A constructor that throws never gets its destructor run, so the partial file has to be removed
  // here, before Fail.
  if (error) {
    ::unlink(path_.c_str());
    moved_ = true;
    Fail(Step::Write, error);
  }
}

TempFile::~TempFile() {
  // After SwapWithTarget this removes the target's former content, which then stands under the
  // temporary name.
  if (!moved_) ::unlink(path_.c_str());
}

void TempFile::Fail(Step step, std::error_code error) const {
  fail_(step, target_, error);
  std::abort();  // `fail` broke its promise to throw
}

void TempFile::RenameIntoPlace() {
  // When the rename fails, Fail throws before the flag is set, so the destructor still removes the
  // temporary file.
  if (::rename(path_.c_str(), target_.c_str()) != 0) Fail(Step::Rename, LastError());
  moved_ = true;
}

bool TempFile::MoveIntoPlaceUnlessPresent() {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    // The file stays under its temporary name and remains owned by this object, so another move
    // can still be tried.
    if (errno == EEXIST) return false;
    Fail(Step::Create, LastError());
  }
  moved_ = true;
  return true;
}

void TempFile::SwapWithTarget() {
  // Leaves moved_ false on success too, because path_ still names a file that must be removed.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0)
    Fail(Step::Swap, LastError());
}

}  // namespace dcc
