// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/interface_of_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

namespace dcc::announce {
namespace {

// Finds the index of the interface that holds an address. A scope after '%' settles it by name;
// otherwise the text is parsed to binary and compared with the addresses getifaddrs lists, the
// first match winning. Both ways end in if_nametoindex, whose 0 means no such interface.
std::optional<int> IndexOfName(const char* name) {
  const unsigned index = if_nametoindex(name);
  if (index == 0) return std::nullopt;
  return static_cast<int>(index);
}

bool SameAddress(const sockaddr* candidate, int family, const void* wanted) {
  // getifaddrs may list an interface without an address, hence the null check. The family must
  // match before the casts below are valid.
  if (candidate == nullptr || candidate->sa_family != family) return false;
  if (family == AF_INET)
    return std::memcmp(&reinterpret_cast<const sockaddr_in*>(candidate)->sin_addr, wanted,
                       sizeof(in_addr)) == 0;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(candidate)->sin6_addr, wanted,
                     sizeof(in6_addr)) == 0;
}

}  // namespace

std::optional<int> InterfaceOfAddress(std::string_view address) {
  std::string text(address);
  // In "fe80::1%eth0" the '%' is at 7, so the name starts at 8.
  if (const std::size_t percent = text.find('%'); percent != std::string::npos)
    return IndexOfName(text.c_str() + percent + 1);

  in6_addr bytes{};  // large enough for either family
  int family = AF_INET;
  if (inet_pton(AF_INET, text.c_str(), &bytes) != 1) {
    family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &bytes) != 1) return std::nullopt;
  }

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  // Frees the list on every return below, after IndexOfName has read ifa_name, which points into
  // it.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    if (SameAddress(entry->ifa_addr, family, &bytes)) return IndexOfName(entry->ifa_name);
  return std::nullopt;
}

}  // namespace dcc::announce
