// SPDX-License-Identifier: GPL-3.0-or-later
// The file system calls of the command writer, each turned into a CommandError with the
// file's name and the system's reason.
//
// Reads take the station's lock: a non-blocking exclusive flock, retried for up to
// half a second while another program (the station, at most a few milliseconds) holds
// it. New files are written under a temporary name in the target's directory
// ("<name>.tmp-<pid>-<random>", command_files/temp_file.h), so a rename or an exchange
// moves them in whole.
// One thread at a time per TempFile; the functions are safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "command_files/temp_file.h"
#include "common/byte_string.h"

namespace dcc::throttle {

// The station holds a file for one read or one rewrite; half a second is far beyond it.
inline constexpr std::chrono::milliseconds kLockPatience{500};

// A file read under the lock, or why not: `error` is EWOULDBLOCK when it stayed locked
// until the deadline, EFBIG (std::errc::file_too_large) when it holds more than the
// limit, EISDIR or another code when it is no regular file or cannot be read; `bytes` is
// empty then. A missing file is no error: no bytes.
struct LockedRead {
  std::optional<ByteString> bytes;
  std::error_code error;
};
LockedRead ReadLocked(const std::filesystem::path& path, std::size_t limit,
                      std::chrono::steady_clock::time_point give_up);

// The whole file at `path`, or nothing when it does not exist. Failure: CommandError
// UnreadableFile when it stays locked (kLockPatience), is not a regular file, cannot be
// read, or holds more than `limit` bytes (the station refuses such a file as well).
std::optional<ByteString> ReadLockedFile(const std::filesystem::path& path, std::size_t limit);

// At most the first `most` bytes of the file at `path` and its size, under the lock, for
// a file larger than any limit (an oversized mailbox being cleared). Nothing when it
// does not exist. Failure: CommandError UnreadableFile.
struct FilePrefix {
  ByteString bytes;
  std::size_t size = 0;
};
std::optional<FilePrefix> ReadLockedPrefix(const std::filesystem::path& path, std::size_t most);

// A new file beside `target` holding `bytes` (command_files/temp_file.h), whose failures
// are CommandError CannotWrite naming `target`: "cannot write", "cannot rename into",
// "cannot create" or "cannot swap in", then the file and the system's reason.
class TempFile : public dcc::TempFile {
 public:
  TempFile(const std::filesystem::path& target, std::string_view bytes);
};

}  // namespace dcc::throttle
