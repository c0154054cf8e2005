// SPDX-License-Identifier: GPL-3.0-or-later
// Listen addresses of the station's network servers: "[ADDRESS:]PORT" as a user gives
// it on the command line, and the address a server got as it is printed back.
//
//   8080               loopback (127.0.0.1), port 8080
//   0                  loopback, a free port the system picks
//   0.0.0.0:8080       every IPv4 interface
//   192.168.1.20:8080  one IPv4 interface
//   [::1]:8080         IPv6 loopback; IPv6 is always written in brackets
//   [::]:8080          every IPv6 (and, where the system maps them, IPv4) interface
//   localhost:8080     the same as 8080
//
// Only numeric addresses (and "localhost"): a listener never waits for a name lookup.
// The port is 0 to 65535 in decimal digits; 0 asks the system for a free one, and the
// caller prints the address it got (DescribeAddress of the server's address and port).
//
// Interface summary
//   ParseListenAddress   the text to an address and port, or the reason it is refused
//   DescribeAddress      "127.0.0.1:8080", "[::1]:8080": the form ParseListenAddress takes
//   Listen               starts a QTcpServer on a parsed address, with a clear message
//
// Threads: pure functions, any thread; Listen on the server's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QHostAddress>

class QTcpServer;

namespace dcc {

struct ListenAddress {
  QHostAddress Address;
  std::uint16_t Port = 0;
};

struct ListenAddressParse {
  std::optional<ListenAddress> Result;  // set when the text is good
  std::string Error;                    // why it is refused, when it is not
};

ListenAddressParse ParseListenAddress(std::string_view text);

std::string DescribeAddress(const QHostAddress& address, std::uint16_t port);

// Starts `server` listening on `where`; empty on success, else the reason, e.g.
// "cannot listen on 127.0.0.1:80: The address is protected".
std::string Listen(QTcpServer& server, const ListenAddress& where);

}  // namespace dcc
