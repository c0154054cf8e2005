// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/listen_address.h"

#include <QTcpServer>

namespace dcc {
namespace {

constexpr std::string_view kForm = "expected [ADDRESS:]PORT, e.g. 8080, 0.0.0.0:8080 or [::1]:8080";

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint16_t> PortNumber(std::string_view text) {
  // At most five digits keeps the sum at 99999 or less, so it cannot overflow before the range
  // test. Leading zeros count towards the five: "00080" is 80, "000080" is refused.
  if (!AllDigits(text) || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

ListenAddressParse Refused(std::string error) { return {std::nullopt, std::move(error)}; }

// Appended piece by piece: GCC 12 at -O2 and above warns falsely (-Wrestrict) about
// "'" + std::string(...).
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '\'').append(text).append(1, '\'');
  return quoted;
}

// Dotted IPv4 with four decimal parts; QHostAddress alone would also take "1", "1.2"
// and hexadecimal parts, which are more likely typing errors than meant.
bool DottedQuad(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Only the shape is checked here: "999" passes as a part, and its range is left to
    // QHostAddress::setAddress in ParseListenAddress.
    if (!AllDigits(part) || part.size() > 3) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

// Splits the text into host and port, checks the port, then the host, so a text with both wrong
// reports the port. Each failure returns at once with its own message and no Result.
ListenAddressParse ParseListenAddress(std::string_view text) {
  if (text.empty()) return Refused("empty address: " + std::string(kForm));

  std::string_view host;
  std::string_view port = text;
  bool bracketed = false;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return Refused(Quoted(text) + ": missing ']' after the IPv6 address");
    // For "[::1]:8080" the bracket closes at index 4, so host is "::1", rest is ":8080" and port
    // is "8080".
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty() || rest.front() != ':')
      return Refused(Quoted(text) + ": no ':PORT' after ']'; " + std::string(kForm));
    port = rest.substr(1);
    bracketed = true;
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // The split is at the last colon, so a colon left in host means an unbracketed IPv6 address:
    // "::1:8080" would give host "::1". It is refused because the last group and a port look
    // alike.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return Refused(Quoted(text) + ": an IPv6 address is written in brackets, e.g. [::1]:8080");
    if (host.empty()) return Refused(Quoted(text) + ": no address before ':'; " + std::string(kForm));
  }

  const std::optional<std::uint16_t> number = PortNumber(port);
  if (!number)
    return Refused(Quoted(text) + ": the port " + Quoted(port) +
                   " is not a number from 0 to 65535");

  ListenAddress result;
  result.Port = *number;
  // An empty host without brackets can only be a bare port here, since ":8080" was refused above.
  // "[]:8080" and "[localhost]:8080" go on to the IPv6 check and fail there.
  if (!bracketed && (host.empty() || host == "localhost")) {
    result.Address = QHostAddress(QHostAddress::LocalHost);
    return {result, {}};
  }
  const QString hostText = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
  QHostAddress address;
  if (bracketed) {
    // The protocol test turns away an IPv4 address in brackets, which setAddress alone would
    // accept.
    if (host.empty() || !address.setAddress(hostText) ||
        address.protocol() != QAbstractSocket::IPv6Protocol)
      return Refused(Quoted(text) + ": " + Quoted(host) + " is not an IPv6 address");
  } else if (!DottedQuad(host) || !address.setAddress(hostText) ||
             address.protocol() != QAbstractSocket::IPv4Protocol) {
    return Refused(Quoted(text) + ": " + Quoted(host) +
                   " is not an IPv4 address (a.b.c.d) or \"localhost\"; IPv6 goes in brackets");
  }
  result.Address = address;
  return {result, {}};
}

std::string DescribeAddress(const QHostAddress& address, std::uint16_t port) {
  const std::string host = address.toString().toStdString();
  // Without the brackets the port could not be told from the address, and ParseListenAddress would
  // refuse the text.
  if (address.protocol() == QAbstractSocket::IPv6Protocol)
    return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::string Listen(QTcpServer& server, const ListenAddress& where) {
  // The message names the address asked for; with port 0 the port the system picked must be read
  // from the server.
  if (server.listen(where.Address, where.Port)) return {};
  return "cannot listen on " + DescribeAddress(where.Address, where.Port) + ": " +
         server.errorString().toStdString();
}

}  // namespace dcc
