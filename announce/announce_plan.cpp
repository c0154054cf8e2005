// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/announce_plan.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

#include "announce/announce_messages.h"

namespace dcc::announce {
namespace {

struct KindRow {
  ListenerKind Kind;
  std::string_view Type;  // DNS-SD service type
  std::string_view What;  // how the lines for standard error name it
  std::string_view Txt;   // one TXT string, or none
};

// "path=/" is the DNS-SD convention for _http._tcp and _https._tcp: the page is at the root.
// clang-format off
constexpr auto kKinds = std::to_array<KindRow>({
  {ListenerKind::WiThrottle,  "_withrottle._tcp", "the WiThrottle server", ""},
  {ListenerKind::WebThrottle, "_http._tcp",       "the web throttle",      "path=/"},
  {ListenerKind::SecureWebThrottle, "_https._tcp", "the web throttle",      "path=/"},
});
// clang-format on
static_assert([] {
  for (const ListenerKind kind :
       {ListenerKind::WiThrottle, ListenerKind::WebThrottle, ListenerKind::SecureWebThrottle}) {
    int rows = 0;
    for (const KindRow& row : kKinds) rows += row.Kind == kind ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}(), "exactly one row for each ListenerKind");

const KindRow& RowOf(ListenerKind kind) {
  for (const KindRow& row : kKinds)
    if (row.Kind == kind) return row;
  return kKinds.front();
}

// What a listener's address text says: its family, and whether it is loopback or the
// wildcard. `plain` is the address without brackets and, for an IPv4-mapped IPv6
// address, as the IPv4 address it maps.
struct AddressKind {
  bool Parsed = false;
  IpFamily Family = IpFamily::Any;
  bool Loopback = false;
  bool Wildcard = false;
  std::string Plain;
};

AddressKind Classify(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  AddressKind kind;
  kind.Plain = std::string(text);

  in_addr v4{};
  if (inet_pton(AF_INET, kind.Plain.c_str(), &v4) == 1) {
    const std::uint32_t host = ntohl(v4.s_addr);
    kind.Parsed = true;
    kind.Family = IpFamily::V4;
    kind.Loopback = (host >> 24) == 127;
    kind.Wildcard = host == INADDR_ANY;
    return kind;
  }
  const std::string withoutScope = kind.Plain.substr(0, kind.Plain.find('%'));
  in6_addr v6{};
  if (inet_pton(AF_INET6, withoutScope.c_str(), &v6) != 1) return kind;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char mapped[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v6.s6_addr[12], mapped, sizeof mapped);
    return Classify(mapped);
  }
  kind.Parsed = true;
  kind.Family = IpFamily::V6;
  kind.Loopback = IN6_IS_ADDR_LOOPBACK(&v6);
  kind.Wildcard = IN6_IS_ADDR_UNSPECIFIED(&v6);
  return kind;
}

// "127.0.0.1:8080", "[::1]:8080": as the station prints its listeners.
std::string Where(std::string_view address, std::uint16_t port) {
  std::string text(address);
  if (text.find(':') != std::string::npos && text.front() != '[') text = "[" + text + "]";
  return text + ":" + std::to_string(port);
}

}  // namespace

AnnouncePlan PlanAnnouncements(const std::vector<Listener>& listeners, std::string_view name,
                               const InterfaceLookup& interfaceOf) {
  AnnouncePlan plan;
  for (const Listener& listener : listeners) {
    const KindRow& row = RowOf(listener.Kind);
    const AddressKind address = Classify(listener.Address);
    const auto leaveOut = [&](NotAnnounced why) {
      plan.Skipped.push_back(NotAnnouncedLine(row.What, Where(listener.Address, listener.Port), why));
    };
    if (!address.Parsed) {
      leaveOut(NotAnnounced::NotAnAddress);
      continue;
    }
    if (address.Loopback) {
      leaveOut(NotAnnounced::Loopback);
      continue;
    }
    if (listener.Port == 0) {
      leaveOut(NotAnnounced::NoPort);
      continue;
    }

    AnnouncedService service;
    service.Type = std::string(row.Type);
    service.Name = std::string(name);
    service.Port = listener.Port;
    if (!row.Txt.empty()) service.Txt.emplace_back(row.Txt);
    // A dual-stack wildcard takes both families; anything else only its own.
    const bool dualStack = address.Wildcard && address.Family == IpFamily::V6;
    service.Family = dualStack ? IpFamily::Any : address.Family;
    if (!address.Wildcard && interfaceOf) {
      if (const std::optional<int> index = interfaceOf(address.Plain)) service.Interface = *index;
    }
    plan.Services.push_back(std::move(service));
  }
  return plan;
}

}  // namespace dcc::announce
