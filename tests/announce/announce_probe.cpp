// SPDX-License-Identifier: GPL-3.0-or-later
// announce_probe: the station's announcement without the station, for the test in a
// network namespace (announce_namespace_test.py). It plans the services from the
// listeners given, announces them, and prints each report to standard output as
//   report<TAB>KIND<TAB>TYPE<TAB>NAME<TAB>LINE
// (the lines for listeners left out as "skipped<TAB>LINE"), until standard input
// ends; then it withdraws everything, prints "withdrawn" and exits 0.
//
//   announce_probe --name NAME [--withrottle ADDRESS:PORT]... [--http ADDRESS:PORT]...
//                  [--retry-ms N]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "announce/announce_plan.h"
#include "announce/interface_of_address.h"
#include "announce/service_announcer.h"

namespace {

using dcc::announce::AnnounceReport;

const char* KindName(AnnounceReport::Kind kind) {
  switch (kind) {
    case AnnounceReport::Kind::NoDaemon:
      return "NoDaemon";
    case AnnounceReport::Kind::DaemonGone:
      return "DaemonGone";
    case AnnounceReport::Kind::Announced:
      return "Announced";
    case AnnounceReport::Kind::NameTaken:
      return "NameTaken";
    case AnnounceReport::Kind::Failed:
      return "Failed";
  }
  return "?";
}

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "announce_probe: %s\n", why.c_str());
  std::exit(2);
}

// "0.0.0.0:8080", "[::]:8080" to a listener.
dcc::announce::Listener ParseListener(dcc::announce::ListenerKind kind, std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) Usage("no port in " + std::string(text));
  const int port = std::atoi(std::string(text.substr(colon + 1)).c_str());
  if (port < 0 || port > 65535) Usage("bad port in " + std::string(text));
  return {kind, std::string(text.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::vector<dcc::announce::Listener> listeners;
  std::chrono::milliseconds retry = dcc::announce::ServiceAnnouncer::kRetry;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) Usage("a value must follow " + std::string(option));
    const std::string_view value = argv[++i];
    if (option == "--name")
      name = value;
    else if (option == "--withrottle")
      listeners.push_back(ParseListener(dcc::announce::ListenerKind::WiThrottle, value));
    else if (option == "--http")
      listeners.push_back(ParseListener(dcc::announce::ListenerKind::WebThrottle, value));
    else if (option == "--retry-ms")
      retry = std::chrono::milliseconds{std::atoi(std::string(value).c_str())};
    else
      Usage("unknown option " + std::string(option));
  }
  if (name.empty()) Usage("--name is needed");

  std::mutex out;  // the reports come from avahi's thread
  const auto print = [&out](const std::string& line) {
    const std::lock_guard lock(out);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  const dcc::announce::AnnouncePlan plan =
      dcc::announce::PlanAnnouncements(listeners, name, dcc::announce::InterfaceOfAddress);
  for (const std::string& line : plan.Skipped) print("skipped\t" + line);
  {
    const dcc::announce::ServiceAnnouncer announcer(
        plan.Services,
        [&print](const AnnounceReport& report) {
          print(std::string("report\t") + KindName(report.What) + "\t" + report.Type + "\t" + report.Name +
                "\t" + report.Line);
        },
        retry);
    print("started");
    for (std::string line; std::getline(std::cin, line);) {
    }
  }
  print("withdrawn");
  return 0;
}
