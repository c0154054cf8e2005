// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/announce_plan.h"

#include <gtest/gtest.h>

#include <map>

namespace dcc::announce {
namespace {

using K = ListenerKind;
using F = IpFamily;
// Feeds listeners to PlanAnnouncements and checks how it splits them: a listener that other
// devices can reach becomes a service, any other a line with its reason in Skipped. Two tables
// drive plans of one listener each, with FakeInterfaceOf in place of the host's own lookup, so
// that the results do not depend on the machine. The tests after them cover what a single row
// cannot show: the order across several listeners, a null lookup and an empty list.
constexpr int kAll = kEveryInterface;

// The interfaces of a made-up host.
std::optional<int> FakeInterfaceOf(std::string_view address) {
  static const std::map<std::string, int, std::less<>> kInterfaces = {
      {"192.168.1.20", 3}, {"fe80::1%eth0", 2}, {"2001:db8::5", 4}};
  const auto found = kInterfaces.find(address);
  if (found == kInterfaces.end()) return std::nullopt;
  return found->second;
}

// One listener and the service it must give. The wildcard :: expects Any, a single IPv6 address
// V6, and an IPv4 address written in the ::ffff: form counts as V4.
struct AnnouncedCase {
  ListenerKind kind;
  const char* address;
  std::uint16_t port;
  const char* type;
  IpFamily family;
  int interface;
  const char* txt;  // "" for none
};

// clang-format off
constexpr AnnouncedCase kAnnounced[] = {
  {K::WiThrottle,  "0.0.0.0",              12090, "_withrottle._tcp", F::V4,  kAll, ""},
  {K::WebThrottle, "0.0.0.0",              8080,  "_http._tcp",       F::V4,  kAll, "path=/"},
  {K::WebThrottle, "::",                   8080,  "_http._tcp",       F::Any, kAll, "path=/"},
  {K::WiThrottle,  "[::]",                 12090, "_withrottle._tcp", F::Any, kAll, ""},
  {K::WiThrottle,  "192.168.1.20",         12090, "_withrottle._tcp", F::V4,  3,    ""},
  {K::WiThrottle,  "::ffff:192.168.1.20",  12090, "_withrottle._tcp", F::V4,  3,    ""},
  {K::WebThrottle, "10.1.2.3",             8080,  "_http._tcp",       F::V4,  kAll, "path=/"},  // on no interface
  {K::WebThrottle, "fe80::1%eth0",         8080,  "_http._tcp",       F::V6,  2,    "path=/"},
  {K::WebThrottle, "2001:db8::5",          80,    "_http._tcp",       F::V6,  4,    "path=/"},
  {K::WebThrottle, "[2001:db8::5]",        80,    "_http._tcp",       F::V6,  4,    "path=/"},
  {K::SecureWebThrottle, "0.0.0.0",        8443,  "_https._tcp",      F::V4,  kAll, "path=/"},
  {K::WiThrottle,  "128.0.0.1",            1,     "_withrottle._tcp", F::V4,  kAll, ""},        // just past 127/8
};
// clang-format on

TEST(AnnouncePlan, ListenersBeyondLoopbackAreAnnounced) {
  for (const AnnouncedCase& c : kAnnounced) {
    SCOPED_TRACE(c.address);
    const AnnouncePlan plan = PlanAnnouncements({{c.kind, c.address, c.port}}, "Anlage", FakeInterfaceOf);
    // The streamed front() is evaluated only when the check fails, that is when Skipped has an
    // entry, so it never reads an empty vector.
    EXPECT_TRUE(plan.Skipped.empty()) << plan.Skipped.front();
    // Fatal, because front() on an empty vector would be undefined.
    ASSERT_EQ(plan.Services.size(), 1u);
    const AnnouncedService& s = plan.Services.front();
    EXPECT_EQ(s.Type, c.type);
    EXPECT_EQ(s.Name, "Anlage");
    EXPECT_EQ(s.Port, c.port);
    EXPECT_EQ(s.Family, c.family);
    EXPECT_EQ(s.Interface, c.interface);
    // No TXT record means an empty vector; a vector holding one empty string would not compare
    // equal.
    EXPECT_EQ(s.Txt, std::string(c.txt).empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.txt});
  }
}

// The line is compared whole, so its wording, listener name and address form are all pinned. An
// IPv6 address is shown in brackets however it was given: "::1" and "[::1]" both print as
// [::1]:8080.
struct SkippedCase {
  ListenerKind kind;
  const char* address;
  std::uint16_t port;
  const char* line;
};

// clang-format off
constexpr SkippedCase kSkipped[] = {
  {K::WebThrottle, "127.0.0.1",        8080,  "dccstation: the web throttle on 127.0.0.1:8080 is not announced: it listens on loopback, which no other device can reach"},
  {K::WiThrottle,  "127.5.6.7",        12090, "dccstation: the WiThrottle server on 127.5.6.7:12090 is not announced: it listens on loopback, which no other device can reach"},
  {K::WebThrottle, "::1",              8080,  "dccstation: the web throttle on [::1]:8080 is not announced: it listens on loopback, which no other device can reach"},
  {K::WebThrottle, "[::1]",            8080,  "dccstation: the web throttle on [::1]:8080 is not announced: it listens on loopback, which no other device can reach"},
  {K::WiThrottle,  "::ffff:127.0.0.1", 12090, "dccstation: the WiThrottle server on [::ffff:127.0.0.1]:12090 is not announced: it listens on loopback, which no other device can reach"},
  {K::WebThrottle, "0.0.0.0",          0,     "dccstation: the web throttle on 0.0.0.0:0 is not announced: it has no port"},
  {K::WiThrottle,  "localhost",        12090, "dccstation: the WiThrottle server on localhost:12090 is not announced: its address is not an IP address"},
  {K::WiThrottle,  "",                 12090, "dccstation: the WiThrottle server on :12090 is not announced: its address is not an IP address"},
  {K::WebThrottle, "192.168.1.300",    8080,  "dccstation: the web throttle on 192.168.1.300:8080 is not announced: its address is not an IP address"},
};
// clang-format on

TEST(AnnouncePlan, LoopbackAndUnusableListenersAreLeftOutWithTheReason) {
  for (const SkippedCase& c : kSkipped) {
    SCOPED_TRACE(c.address);
    const AnnouncePlan plan = PlanAnnouncements({{c.kind, c.address, c.port}}, "Anlage", FakeInterfaceOf);
    EXPECT_TRUE(plan.Services.empty());
    ASSERT_EQ(plan.Skipped.size(), 1u);
    EXPECT_EQ(plan.Skipped.front(), c.line);
  }
}

// The loopback listener stands in the middle, so that Services[1] must be the third listener; its
// port 12091 tells it from the skipped 12090.
TEST(AnnouncePlan, KeepsTheListenersOrderAndSkipsOnlyTheLoopbackOnes) {
  const AnnouncePlan plan = PlanAnnouncements({{K::WebThrottle, "0.0.0.0", 8080},
                                               {K::WiThrottle, "127.0.0.1", 12090},
                                               {K::WiThrottle, "192.168.1.20", 12091}},
                                              "pc", FakeInterfaceOf);
  ASSERT_EQ(plan.Services.size(), 2u);
  EXPECT_EQ(plan.Services[0].Type, "_http._tcp");
  EXPECT_EQ(plan.Services[1].Type, "_withrottle._tcp");
  EXPECT_EQ(plan.Services[1].Port, 12091);
  ASSERT_EQ(plan.Skipped.size(), 1u);
  EXPECT_NE(plan.Skipped[0].find("127.0.0.1:12090"), std::string::npos);
}

// With FakeInterfaceOf the same address gives interface 3. The null lookup must not be called, and
// the family still comes from the address itself.
TEST(AnnouncePlan, WithoutALookupABoundAddressIsAnnouncedEverywhere) {
  const AnnouncePlan plan = PlanAnnouncements({{K::WiThrottle, "192.168.1.20", 12090}}, "pc", nullptr);
  ASSERT_EQ(plan.Services.size(), 1u);
  EXPECT_EQ(plan.Services[0].Interface, kEveryInterface);
  EXPECT_EQ(plan.Services[0].Family, IpFamily::V4);
}

// An empty list is no fault: it leaves no line in Skipped either.
TEST(AnnouncePlan, NoListenersNothingToAnnounce) {
  const AnnouncePlan plan = PlanAnnouncements({}, "pc", FakeInterfaceOf);
  EXPECT_TRUE(plan.Services.empty());
  EXPECT_TRUE(plan.Skipped.empty());
}

}  // namespace
}  // namespace dcc::announce
