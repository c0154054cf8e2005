// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/listen_address.h"

#include <gtest/gtest.h>

#include <QTcpServer>

namespace dcc {
namespace {

struct GoodCase {
  const char* text;
  const char* address;  // as QHostAddress writes it
  std::uint16_t port;
};

// clang-format off
constexpr GoodCase kGood[] = {
  {"8080",               "127.0.0.1",    8080},
  {"0",                  "127.0.0.1",    0},
  {"65535",              "127.0.0.1",    65535},
  {"localhost:2560",     "127.0.0.1",    2560},
  {"127.0.0.1:8080",     "127.0.0.1",    8080},
  {"0.0.0.0:80",         "0.0.0.0",      80},
  {"192.168.1.20:8080",  "192.168.1.20", 8080},
  {"[::1]:8080",         "::1",          8080},
  {"[::]:0",             "::",           0},
  {"[fe80::1]:9",        "fe80::1",      9},
  {"00080",              "127.0.0.1",    80},
};
// clang-format on

TEST(ListenAddress, GoodTextsGiveAddressAndPort) {
  for (const GoodCase& c : kGood) {
    SCOPED_TRACE(c.text);
    const ListenAddressParse parsed = ParseListenAddress(c.text);
    // The lines below dereference Result, so a row that fails to parse has to end the test here.
    // Later rows are then not tried.
    ASSERT_TRUE(parsed.Result) << parsed.Error;
    EXPECT_EQ(parsed.Result->Address.toString().toStdString(), c.address);
    EXPECT_EQ(parsed.Result->Port, c.port);
    EXPECT_TRUE(parsed.Error.empty());
  }
}

struct BadCase {
  const char* text;
  const char* saying;  // part of the message
};

// clang-format off
constexpr BadCase kBad[] = {
  {"",                  "empty address"},
  {"65536",             "not a number from 0 to 65535"},
  {"123456",            "not a number from 0 to 65535"},
  {"-1",                "not a number from 0 to 65535"},
  {"80a",               "not a number from 0 to 65535"},
  {" 80",               "not a number from 0 to 65535"},
  {"127.0.0.1:",        "not a number from 0 to 65535"},
  {"127.0.0.1",         "not a number from 0 to 65535"},
  {":8080",             "no address before ':'"},
  {"::1:8080",          "IPv6 address is written in brackets"},
  {"[::1]",             "no ':PORT' after ']'"},
  {"[::1]8080",         "no ':PORT' after ']'"},
  {"[::1:8080",         "missing ']'"},
  {"[]:80",             "is not an IPv6 address"},
  {"[127.0.0.1]:80",    "is not an IPv6 address"},
  {"[nonsense]:80",     "is not an IPv6 address"},
  {"example.org:80",    "is not an IPv4 address"},
  {"1.2.3:80",          "is not an IPv4 address"},
  {"1.2.3.4.5:80",      "is not an IPv4 address"},
  {"256.1.1.1:80",      "is not an IPv4 address"},
  {"0x7f.0.0.1:80",     "is not an IPv4 address"},
  {"1..2.3:80",         "is not an IPv4 address"},
};
// clang-format on

TEST(ListenAddress, BadTextsAreRefusedWithTheirReason) {
  for (const BadCase& c : kBad) {
    SCOPED_TRACE(c.text);
    const ListenAddressParse parsed = ParseListenAddress(c.text);
    EXPECT_FALSE(parsed.Result);
    // Looks for a fragment, so the rest of the message may be reworded without touching the table.
    EXPECT_NE(parsed.Error.find(c.saying), std::string::npos) << parsed.Error;
  }
}

TEST(ListenAddress, DescribedAddressesParseBack) {
  for (const char* text : {"127.0.0.1:8080", "[::1]:2560", "0.0.0.0:1", "[::]:65535"}) {
    const ListenAddressParse parsed = ParseListenAddress(text);
    ASSERT_TRUE(parsed.Result) << text;
    EXPECT_EQ(DescribeAddress(parsed.Result->Address, parsed.Result->Port), text);
  }
}

TEST(ListenAddress, PortZeroListensOnAFreePortOfLoopback) {
  QTcpServer server;
  const ListenAddressParse parsed = ParseListenAddress("0");
  ASSERT_TRUE(parsed.Result);
  ASSERT_EQ(Listen(server, *parsed.Result), "");
  // The server reports the port the system picked, not the 0 that was asked for.
  EXPECT_NE(server.serverPort(), 0);
  EXPECT_TRUE(server.serverAddress().isLoopback());

  QTcpServer second;  // the same port again is refused, with the address in the message
  // The port in use is passed on, not 0, because with 0 the system would pick another free port
  // and nothing would be refused. The first server has to stay open until this call is done.
  const std::string error = Listen(second, {server.serverAddress(), server.serverPort()});
  EXPECT_NE(error.find("cannot listen on " +
                       DescribeAddress(server.serverAddress(), server.serverPort())),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace dcc
