// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/control_paths.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dcc::local_control {

// Derives the socket and lock paths from the runtime directory and the numbers stat gives for the
// working directory; no file is created or opened. Failure has to be read before the paths are
// used.
ControlPaths FindControlPaths(const std::string& runtimeDir, const std::filesystem::path& workdir) {
  ControlPaths paths;
  if (runtimeDir.empty()) {
    paths.Failure = kNoRuntimeDir;
    return paths;
  }
  struct stat seen {};
  if (::stat(workdir.c_str(), &seen) != 0) {
    paths.Failure = "cannot look at " + workdir.string() + ": " + std::strerror(errno);
    return paths;
  }
  // Device 2049 and inode 131 give "dccstation-2049-131".
  const std::string base = "dccstation-" + std::to_string(static_cast<unsigned long long>(seen.st_dev)) + "-" +
                           std::to_string(static_cast<unsigned long long>(seen.st_ino));
  const std::filesystem::path dir(runtimeDir);
  paths.Socket = dir / (base + ".sock");
  paths.Lock = dir / (base + ".lock");
  // sun_path holds the path and its terminating zero.
  if (paths.Socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    // Socket and Lock stay filled in here, so a caller cannot tell this failure by an empty path.
    paths.Failure = "the control socket's path " + paths.Socket.string() + " is too long for a Unix socket";
  }
  return paths;
}

std::string RuntimeDirFromEnvironment() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): only read
  // A std::string must not be built from null; unset and empty both come out empty, which
  // FindControlPaths answers with kNoRuntimeDir.
  return dir ? std::string(dir) : std::string();
}

}  // namespace dcc::local_control
