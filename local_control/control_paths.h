// SPDX-License-Identifier: GPL-3.0-or-later
// Where the station running on a working directory can be reached by the local programs
// of its user: a control socket and its lock file in $XDG_RUNTIME_DIR (a directory only
// that user may enter, emptied at logout), named after the working directory's device and
// inode, so that every path to one directory (a symbolic link, --dir .. ) names the same
// station and nothing is written into the working directory itself.
//
// Interface
//   FindControlPaths(runtimeDir, workdir)
//     the paths "dccstation-<device>-<inode>.sock" and ".lock" in runtimeDir, or the
//     reason there are none: runtimeDir empty (XDG_RUNTIME_DIR unset), workdir cannot be
//     looked at, or the socket's path is too long for a Unix socket address
//   RuntimeDirFromEnvironment()   $XDG_RUNTIME_DIR, empty when unset
//
// Threads: any; the environment is only read. Failures: in ControlPaths::Failure.
#pragma once

#include <filesystem>
#include <string>

namespace dcc::local_control {

inline constexpr const char* kNoRuntimeDir =
    "XDG_RUNTIME_DIR is not set, so there is no control socket for local programs";

struct ControlPaths {
  std::filesystem::path Socket;
  std::filesystem::path Lock;
  std::string Failure;  // empty when the paths are there
};

ControlPaths FindControlPaths(const std::string& runtimeDir, const std::filesystem::path& workdir);

std::string RuntimeDirFromEnvironment();

}  // namespace dcc::local_control
