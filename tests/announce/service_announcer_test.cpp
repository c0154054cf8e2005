// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/service_announcer.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace dcc::announce {
namespace {

// A generous bound that only keeps a broken test from hanging; never a speed claim.
constexpr std::chrono::seconds kPatience{30};

// Collects what the announcer reports, from avahi's thread.
class Reports {
 public:
  Reporter Sink() {
    return [this](const AnnounceReport& report) {
      const std::lock_guard lock(mutex_);
      reports_.push_back(report);
    };
  }
  std::vector<AnnounceReport> Taken() const {
    const std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AnnounceReport> reports_;  // guarded by mutex_
};

template <typename Done>
bool WaitUntil(Done done) {
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const std::vector<AnnouncedService> kTwoServices = {
    {"_withrottle._tcp", "Anlage", 12090, {}, IpFamily::V4, kEveryInterface},
    {"_http._tcp", "Anlage", 8080, {"path=/"}, IpFamily::Any, kEveryInterface},
};

// The system bus is where libdbus looks: pointed at a socket that does not exist,
// neither a bus nor an avahi-daemon can be reached, whatever runs on this machine.
class WithoutDaemon : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old != nullptr) saved_ = old;
    const auto missing = std::filesystem::temp_directory_path() / "dccstation-no-such-dir" / "bus";
    ASSERT_FALSE(std::filesystem::exists(missing.parent_path()));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + missing.string()).c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  std::optional<std::string> saved_;
};

TEST_F(WithoutDaemon, SaysSoOnceWhileItKeepsTrying) {
  Reports reports;
  {
    const ServiceAnnouncer announcer(kTwoServices, reports.Sink(), std::chrono::milliseconds{5});
    // The constructor has returned: the caller goes on while the announcer tries.
    ASSERT_TRUE(WaitUntil([&] { return announcer.Attempts() >= 5; }));
  }
  const std::vector<AnnounceReport> taken = reports.Taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].What, AnnounceReport::Kind::NoDaemon);
  EXPECT_EQ(taken[0].Line,
            "dccstation: --announce: no avahi-daemon to announce through (Daemon not running); "
            "the station runs on and announces itself when one starts");
  EXPECT_TRUE(taken[0].Type.empty());
}

TEST_F(WithoutDaemon, NothingToAnnounceStartsNothing) {
  Reports reports;
  {
    const ServiceAnnouncer announcer({}, reports.Sink(), std::chrono::milliseconds{5});
    EXPECT_EQ(announcer.Attempts(), 0u);
  }
  EXPECT_TRUE(reports.Taken().empty());
}

TEST_F(WithoutDaemon, EndsAtOnceEvenBeforeItsFirstTry) {
  // Made and destroyed before avahi's thread may have run at all: each reports at most
  // its one line, and nothing is left behind (the sanitizers' build checks).
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Reports reports;
    { const ServiceAnnouncer announcer(kTwoServices, reports.Sink()); }
    const std::vector<AnnounceReport> taken = reports.Taken();
    ASSERT_LE(taken.size(), 1u);
    if (!taken.empty()) {
      EXPECT_EQ(taken[0].What, AnnounceReport::Kind::NoDaemon);
    }
  }
}

}  // namespace
}  // namespace dcc::announce
