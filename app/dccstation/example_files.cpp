// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/example_files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace dcc {
namespace {

// Creates `path` with `text`; O_EXCL: a file that appeared meanwhile is not overwritten.
std::string WriteNewFile(const std::filesystem::path& path, std::string_view text) {
  // The umask may take further permissions away from 0644.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd == -1) return std::strerror(errno);
  std::size_t done = 0;
  // One write may take only part of the text: after 3 of 5 bytes the next starts at offset 3.
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote == -1 && errno == EINTR) continue;
    if (wrote == -1) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::strerror(error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // A failed close may have lost what was written; it is not retried (the descriptor is gone).
  if (::close(fd) == -1) return std::strerror(errno);
  return {};
}

}  // namespace

std::string WriteExampleFiles(const std::filesystem::path& dir) {
  const std::string where = "--init " + dir.string() + ": ";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return where + "cannot make the directory: " + error.message();
  // Every name is checked before the first write, so one existing file leaves the others
  // unwritten.
  for (const ExampleFile& file : kExampleFiles) {
    // The link itself is examined, not its target, so a dangling symbolic link counts as present
    // too.
    if (std::filesystem::symlink_status(dir / file.Name, error).type() != std::filesystem::file_type::not_found)
      return where + std::string(file.Name) + " is there already; nothing was written";
  }
  // Files are written in table order and not removed on failure: if the third fails, the first two
  // stay, and another run then refuses at the first.
  for (const ExampleFile& file : kExampleFiles) {
    if (const std::string failure = WriteNewFile(dir / file.Name, file.Text); !failure.empty())
      return where + "cannot write " + std::string(file.Name) + ": " + failure;
  }
  return {};
}

// Only builds the text; the caller checks beforehand that the mailbox is missing.
std::string MissingMailboxHint(const std::filesystem::path& dir) {
  return "no mailbox aktuell.txt in " + dir.string() +
         ": the program that drives the locomotives writes it there, one line \"Lok N\" per "
         "locomotive, beside their files LokNS.txt (speed) and LokNF.txt (functions); "
         "\"dccstation --init DIR\" writes an example to start from (man dccstation)";
}

}  // namespace dcc
