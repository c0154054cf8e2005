// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/console_guard.h"

#include <climits>
#include <cstdlib>
#include <fstream>

#include <sys/sysmacros.h>

#include "serial/com_error.h"

namespace dcc {
namespace {

constexpr const char* kActiveConsoles = "/sys/class/tty/console/active";

struct FixedConsole {
  const char* Path;
  unsigned Major;
  unsigned Minor;
};

// Refused even where their device node is missing or renamed.
// clang-format off
constexpr FixedConsole kFixedConsoles[] = {
    {"/dev/tty",     5, 0},  // the controlling terminal of whoever opens it
    {"/dev/console", 5, 1},  // the system console
};
// clang-format on

}  // namespace

std::vector<std::string> SystemConsoles() {
  std::vector<std::string> consoles;
  for (const FixedConsole& fixed : kFixedConsoles) consoles.emplace_back(fixed.Path);
  std::ifstream active(kActiveConsoles);
  std::string name;
  while (active >> name) consoles.push_back("/dev/" + name);
  return consoles;
}

void RefuseConsole(SysCalls& sys, const std::string& path, const std::vector<std::string>& consoles) {
  char resolved[PATH_MAX];
  if (sys.Realpath(path.c_str(), resolved) == nullptr) ThrowErrno(ComFailure::OpenPort, errno, "realpath");
  struct stat requested {};
  if (sys.Stat(resolved, &requested) == -1) ThrowErrno(ComFailure::OpenPort, errno, "stat");
  if (!S_ISCHR(requested.st_mode)) return;  // not a device: opening it fails on its own terms

  const auto refuse = [] {
    throw ComSystemError(ComFailure::OpenPort, MakeWinError(WinError::AccessDenied), "console");
  };
  for (const FixedConsole& fixed : kFixedConsoles)
    if (requested.st_rdev == makedev(fixed.Major, fixed.Minor)) refuse();
  for (const std::string& console : consoles) {
    struct stat st {};
    if (sys.Stat(console.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == requested.st_rdev) refuse();
  }
}

}  // namespace dcc
