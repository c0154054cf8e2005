// SPDX-License-Identifier: GPL-3.0-or-later
// The port a station started by a test listens on, read from what it says on standard
// error once it listens ("dccstation: DCC-EX protocol on 127.0.0.1:PORT"), for tests that
// start dccstation with a listener on port 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/event_pump.h"
#include "tests/support/work_dir.h"

namespace dcc::test {

// Waits (at most kPatience) until `file` holds a line that begins with `intro`, then the
// number that follows it; none when no such line came.
inline std::optional<std::uint16_t> ListenedPort(std::string_view intro, const std::string& file = "err.txt") {
  std::optional<std::uint16_t> port;
  WaitWithoutEvents([&] {
    const std::string err = ReadFile(file);
    const std::size_t at = err.find(intro);
    const std::size_t end = err.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return false;
    port = static_cast<std::uint16_t>(std::stoi(err.substr(at + intro.size(), end - at - intro.size())));
    return true;
  });
  return port;
}

}  // namespace dcc::test
