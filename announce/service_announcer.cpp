// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/service_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <utility>

#include "announce/announce_messages.h"

namespace dcc::announce {
namespace {

// Local collisions are refused at once; a station that finds this many of its names
// taken gives up on that service rather than loop.
constexpr int kMaxNames = 32;

AvahiProtocol ProtocolOf(IpFamily family) {
  switch (family) {
    case IpFamily::V4:
      return AVAHI_PROTO_INET;
    case IpFamily::V6:
      return AVAHI_PROTO_INET6;
    case IpFamily::Any:
      break;
  }
  return AVAHI_PROTO_UNSPEC;
}

AvahiIfIndex InterfaceOf(int index) {
  return index == kEveryInterface ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index);
}

// Arms the timer to fire `after` from now.
void Arm(const AvahiPoll* api, AvahiTimeout* timer, std::chrono::milliseconds after) {
  timeval when{};
  avahi_elapse_time(&when, static_cast<unsigned>(after.count()), 0);
  api->timeout_update(timer, &when);
}

// The TXT strings as avahi's list, in their order; freed with the holder.
struct TxtList {
  explicit TxtList(const std::vector<std::string>& strings) {
    for (auto it = strings.rbegin(); it != strings.rend(); ++it)  // prepends: last first
      list = avahi_string_list_add(list, it->c_str());
  }
  ~TxtList() { avahi_string_list_free(list); }
  TxtList(const TxtList&) = delete;
  TxtList& operator=(const TxtList&) = delete;
  AvahiStringList* list = nullptr;
};

}  // namespace

// Avahi calls these on its thread, with the poll's lock held.
struct AvahiCallbacks {
  static void ConnectTime(AvahiTimeout*, void* self) { static_cast<ServiceAnnouncer*>(self)->Connect(); }
  static void ClientState(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<ServiceAnnouncer*>(self)->OnClientState(client, state);
  }
  static void GroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* entry) {
    auto& e = *static_cast<ServiceAnnouncer::Entry*>(entry);
    e.Owner->OnGroupState(group, state, e);
  }
};

ServiceAnnouncer::ServiceAnnouncer(std::vector<AnnouncedService> services, Reporter report,
                                   std::chrono::milliseconds retry)
    : report_(std::move(report)), retry_(retry) {
  entries_.reserve(services.size());
  for (AnnouncedService& service : services) {
    std::string name = service.Name;
    entries_.push_back(Entry{this, std::move(service), std::move(name), nullptr});
  }
  if (entries_.empty()) return;

  poll_ = avahi_threaded_poll_new();
  if (poll_ == nullptr) {
    Report(AnnounceReport::Kind::NoDaemon, nullptr, NoDaemonLine(avahi_strerror(AVAHI_ERR_NO_MEMORY)));
    return;
  }
  // The first client is made on avahi's thread too, by a timer due at once, so that
  // every callback and report happens there.
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  connectTimer_ = api->timeout_new(api, nullptr, &AvahiCallbacks::ConnectTime, this);
  if (connectTimer_ != nullptr) Arm(api, connectTimer_, std::chrono::milliseconds{0});
  if (connectTimer_ == nullptr || avahi_threaded_poll_start(poll_) < 0) {
    Report(AnnounceReport::Kind::NoDaemon, nullptr, NoDaemonLine(avahi_strerror(AVAHI_ERR_FAILURE)));
    if (connectTimer_ != nullptr) api->timeout_free(connectTimer_);
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    connectTimer_ = nullptr;
  }
}

ServiceAnnouncer::~ServiceAnnouncer() {
  if (poll_ == nullptr) return;
  avahi_threaded_poll_stop(poll_);  // joins avahi's thread: from here on, this thread alone
  closing_ = true;                  // freeing may still call back: nothing to report then
  DropGroups();                     // withdraws the services from the network
  if (client_ != nullptr) avahi_client_free(client_);
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  api->timeout_free(connectTimer_);
  avahi_threaded_poll_free(poll_);
}

void ServiceAnnouncer::Connect() {
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  api->timeout_update(connectTimer_, nullptr);
  if (client_ != nullptr) {
    DropGroups();
    avahi_client_free(client_);
    client_ = nullptr;
  }
  attempts_.fetch_add(1);
  int error = 0;
  // NO_FAIL: without a daemon the client waits for one (CONNECTING); it fails only
  // without a system bus, and then the timer tries again.
  client_ = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &AvahiCallbacks::ClientState, this, &error);
  if (client_ == nullptr) {
    daemonRunning_ = false;
    if (!std::exchange(reportedNoDaemon_, true))
      Report(AnnounceReport::Kind::NoDaemon, nullptr, NoDaemonLine(avahi_strerror(error)));
    Arm(api, connectTimer_, retry_);
  }
}

void ServiceAnnouncer::OnClientState(AvahiClient* client, int state) {
  if (closing_) return;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      daemonRunning_ = true;
      for (Entry& entry : entries_) Publish(client, entry);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The daemon's host name is changing: the services are added again once it runs.
      for (Entry& entry : entries_)
        if (entry.Group != nullptr) avahi_entry_group_reset(entry.Group);
      break;
    case AVAHI_CLIENT_CONNECTING:
    case AVAHI_CLIENT_FAILURE: {
      DropGroups();
      const int error = state == AVAHI_CLIENT_FAILURE ? avahi_client_errno(client) : AVAHI_ERR_NO_DAEMON;
      if (std::exchange(daemonRunning_, false))
        Report(AnnounceReport::Kind::DaemonGone, nullptr, DaemonGoneLine());
      else if (!std::exchange(reportedNoDaemon_, true))
        Report(AnnounceReport::Kind::NoDaemon, nullptr, NoDaemonLine(avahi_strerror(error)));
      // A failed client is not freed inside its own callback: the timer makes a new one.
      if (state == AVAHI_CLIENT_FAILURE) Arm(avahi_threaded_poll_get(poll_), connectTimer_, retry_);
      break;
    }
    default:
      break;
  }
}

void ServiceAnnouncer::Publish(AvahiClient* client, Entry& entry) {
  if (entry.Group == nullptr) {
    entry.Group = avahi_entry_group_new(client, &AvahiCallbacks::GroupState, &entry);
    if (entry.Group == nullptr) {
      Report(AnnounceReport::Kind::Failed, &entry,
             CannotAnnounceLine(entry.NameInUse, entry.Service.Type,
                                avahi_strerror(avahi_client_errno(client))));
      return;
    }
  }
  if (!avahi_entry_group_is_empty(entry.Group)) return;

  const AnnouncedService& service = entry.Service;
  const TxtList txt(service.Txt);
  int result = AVAHI_ERR_COLLISION;
  for (int tries = 0; result == AVAHI_ERR_COLLISION && tries < kMaxNames; ++tries) {
    result = avahi_entry_group_add_service_strlst(
        entry.Group, InterfaceOf(service.Interface), ProtocolOf(service.Family), AvahiPublishFlags{},
        entry.NameInUse.c_str(), service.Type.c_str(), nullptr, nullptr, service.Port, txt.list);
    if (result == AVAHI_ERR_COLLISION) TakeNextName(entry);  // taken by a service of this host
  }
  if (result >= 0) result = avahi_entry_group_commit(entry.Group);
  if (result < 0)
    Report(AnnounceReport::Kind::Failed, &entry,
           CannotAnnounceLine(entry.NameInUse, service.Type, avahi_strerror(result)));
}

void ServiceAnnouncer::OnGroupState(AvahiEntryGroup* group, int state, Entry& entry) {
  if (closing_) return;
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      Report(AnnounceReport::Kind::Announced, &entry,
             AnnouncedLine(entry.NameInUse, entry.Service.Type, entry.Service.Port));
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:  // another host has the name
      TakeNextName(entry);
      avahi_entry_group_reset(group);
      Publish(avahi_entry_group_get_client(group), entry);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      Report(AnnounceReport::Kind::Failed, &entry,
             CannotAnnounceLine(entry.NameInUse, entry.Service.Type,
                                avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
      break;
    default:
      break;
  }
}

void ServiceAnnouncer::TakeNextName(Entry& entry) {
  char* next = avahi_alternative_service_name(entry.NameInUse.c_str());
  Report(AnnounceReport::Kind::NameTaken, &entry, NameTakenLine(entry.NameInUse, entry.Service.Type, next));
  entry.NameInUse = next;
  avahi_free(next);
}

void ServiceAnnouncer::DropGroups() {
  for (Entry& entry : entries_) {
    if (entry.Group != nullptr) avahi_entry_group_free(entry.Group);
    entry.Group = nullptr;
  }
}

void ServiceAnnouncer::Report(AnnounceReport::Kind what, const Entry* entry, std::string line) const {
  if (!report_) return;
  AnnounceReport report;
  report.What = what;
  report.Line = std::move(line);
  if (entry != nullptr) {
    report.Type = entry->Service.Type;
    report.Name = entry->NameInUse;
  }
  report_(report);
}

}  // namespace dcc::announce
