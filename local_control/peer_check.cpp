// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/peer_check.h"

#include <sys/socket.h>

namespace dcc::local_control {

// Reads the user at the other end of a Unix socket and compares it with the station's own; an
// unreadable user travels as nothing from PeerUid to PeerRefusal, which refuses it.
std::optional<uid_t> PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel writes the length back.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

std::string PeerRefusal(std::optional<uid_t> peer, uid_t own) {
  if (!peer) return "the peer's user cannot be read";
  if (*peer != own)
    return "user " + std::to_string(*peer) + " is not the station's user " + std::to_string(own);
  return "";
}

}  // namespace dcc::local_control
