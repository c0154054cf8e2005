// SPDX-License-Identifier: GPL-3.0-or-later
// ServiceAnnouncer: publishes the station's services on the local network through
// avahi-daemon (libavahi-client over D-Bus, run by an AvahiThreadedPoll), for as long
// as it lives, and withdraws them when it is destroyed.
//
// Principles of operation. Each service gets an entry group of its own, so that a name
// taken on the network renames only that service: the next name comes from
// avahi_alternative_service_name ("pc" -> "pc #2" -> "pc #3"). The client is made with
// AVAHI_CLIENT_NO_FAIL, so a daemon that is not there yet, or that stops and starts
// again, is waited for: the groups are dropped when it goes and made again when it is
// running. When not even the system bus can be reached, the announcer tries again
// every `retry` (5 s by default) in silence.
//
// Reports. Each step a user may want to know of arrives at the Reporter, with its line
// for standard error ("dccstation: ..."):
//   NoDaemon     no avahi-daemon could be reached: once in the announcer's life, however
//                long it goes on trying; the station runs on without it
//   DaemonGone   a daemon that was running stopped (once each time)
//   Announced    a service is on the network under Name (again after each restart)
//   NameTaken    Name is taken for that type; the next one (in Text) is tried
//   Failed       the daemon refused a service: it stays unannounced until the daemon's
//                next start
//
// Interface summary
//   ServiceAnnouncer(services, report[, retry])  starts announcing; returns at once
//   ~ServiceAnnouncer                            withdraws everything and stops
//   Attempts                                     how often the bus has been tried
//
// Threads. Construct and destroy it on one thread (the station's main thread, at start
// and at the end). Everything else happens on avahi's own thread, the threaded poll's:
// connecting, publishing and every call of the Reporter. The Reporter must therefore be
// safe to call there and must never touch the station; writing its line to standard
// error is. The destructor stops that thread first (waiting for a D-Bus call it is in),
// so no report arrives once it has begun. Reports are made with avahi's lock held: a
// Reporter that destroyed the announcer would wait for itself. An empty list of
// services starts nothing.
//
// Failures. None thrown: a poll that cannot be made is reported as NoDaemon from the
// constructor, on the caller's thread, and nothing is announced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "announce/announced_service.h"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiTimeout;

namespace dcc::announce {

struct AnnounceReport {
  enum class Kind { NoDaemon, DaemonGone, Announced, NameTaken, Failed };
  Kind What = Kind::NoDaemon;
  std::string Type;  // the service's type; empty for NoDaemon and DaemonGone
  std::string Name;  // the name it has (Announced) or had (NameTaken, Failed)
  std::string Line;  // "dccstation: ..." for standard error
};

using Reporter = std::function<void(const AnnounceReport&)>;

class ServiceAnnouncer {
 public:
  static constexpr std::chrono::milliseconds kRetry{5000};  // quiet retries without a bus

  ServiceAnnouncer(std::vector<AnnouncedService> services, Reporter report,
                   std::chrono::milliseconds retry = kRetry);
  ~ServiceAnnouncer();
  ServiceAnnouncer(const ServiceAnnouncer&) = delete;
  ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

  // How many clients have been made or tried so far (one, unless the bus was missing).
  std::size_t Attempts() const { return attempts_.load(); }

 private:
  struct Entry {
    ServiceAnnouncer* Owner = nullptr;
    AnnouncedService Service;
    std::string NameInUse;
    AvahiEntryGroup* Group = nullptr;
  };

  friend struct AvahiCallbacks;  // avahi's C callbacks, in the .cpp, call the members below

  void Connect();
  void OnClientState(AvahiClient* client, int state);
  void OnGroupState(AvahiEntryGroup* group, int state, Entry& entry);
  void Publish(AvahiClient* client, Entry& entry);
  void TakeNextName(Entry& entry);
  void DropGroups();
  void Report(AnnounceReport::Kind what, const Entry* entry, std::string line) const;

  // Set in the constructor, read-only after.
  Reporter report_;
  std::chrono::milliseconds retry_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiTimeout* connectTimer_ = nullptr;

  // Avahi's thread alone while the poll runs; the owner's thread before and after.
  std::vector<Entry> entries_;
  AvahiClient* client_ = nullptr;
  bool reportedNoDaemon_ = false;
  bool daemonRunning_ = false;
  bool closing_ = false;

  std::atomic<std::size_t> attempts_{0};  // written on avahi's thread, read anywhere
};

}  // namespace dcc::announce
