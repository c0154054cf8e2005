// SPDX-License-Identifier: GPL-3.0-or-later
// One station file held open under an exclusive lock, for one read or one rewrite.
//
// The program that writes the command files and the station must never see each
// other's half-done work. Every file the station opens is therefore locked with an
// exclusive, non-blocking flock for as long as it is open: a file that another program
// holds locked fails to open here, and while the station holds it, a writer that locks
// cannot take it. A writer that replaces the file by rename is safe as well: the
// station keeps reading or writing the file it opened.
//
// Opening never creates a file and never blocks (O_NONBLOCK, so a FIFO in the way does
// not hang the station). Only regular files are read: a directory or a FIFO fails the
// read, and a device fails it once it has filled the first buffer.
//
// Failures are returned as std::error_code with the system's errno (EWOULDBLOCK for a
// file locked elsewhere, ENOENT for a missing one, EISDIR for a directory); callers
// turn them into the station's messages. One thread at a time per object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "common/byte_string.h"

namespace dcc {

class LockedFile {
 public:
  enum class Access { Read, ReadWrite };

  // Opens and locks `name`; on failure `error` is set and the result is not open.
  static LockedFile Open(const std::string& name, Access access, std::error_code& error);

  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();  // closes the file, which releases the lock

  bool IsOpen() const { return fd_ >= 0; }

  // Reads the whole file from its first byte into `bytes`, if it holds at most `limit`
  // bytes (`limit` below SIZE_MAX). A larger file fails with std::errc::file_too_large,
  // after at most `limit` + 1 bytes have been read (none past the first buffer when its
  // size says so at once), so a huge file costs no more than one at the limit. On
  // failure `bytes` may hold part of the file.
  std::error_code ReadAll(ByteString& bytes, std::size_t limit) const;

  // Cuts the file to zero length and writes `bytes` from its first byte. A failure may
  // leave the file cut short.
  std::error_code Replace(std::string_view bytes) const;

 private:
  explicit LockedFile(int fd) : fd_(fd) {}
  void Close() noexcept;

  int fd_ = -1;
};

}  // namespace dcc
