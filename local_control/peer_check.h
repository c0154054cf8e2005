// SPDX-License-Identifier: GPL-3.0-or-later
// Who may use the control socket: programs of the station's own user only. The socket's
// mode (0600) and $XDG_RUNTIME_DIR's (0700) already keep others out; the peer's
// credentials, as the kernel took them at connect (SO_PEERCRED), are checked as well, so
// that a socket handed on or a directory with wider rights lets no one else in.
//
// Interface
//   PeerUid(fd)                 the user id of the process at the other end of a
//                               connected Unix socket, or nothing when it cannot be read
//   PeerRefusal(peer, own)      empty when `peer` may use the socket of a station run by
//                               `own`, else why not
//
// Threads: any. Failures: PeerUid returns nothing; PeerRefusal refuses an unknown peer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace dcc::local_control {

std::optional<uid_t> PeerUid(int fd);
std::string PeerRefusal(std::optional<uid_t> peer, uid_t own);

}  // namespace dcc::local_control
