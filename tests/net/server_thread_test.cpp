// SPDX-License-Identifier: GPL-3.0-or-later
// The servers' thread: what is made on it lives and runs there, calls come back with
// their results or their exceptions, and at the end what was made is destroyed there,
// newest first, with what it left to deleteLater; calls queued back onto a server run
// on its thread, and never once it has closed or gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "net/queued_calls.h"
#include "net/server_thread.h"

namespace dcc {
namespace {

// What the probes saw, in order: "<name> made", "<name> ticked", "<name> gone".
struct Record {
  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex
  std::vector<QThread*> threads;    // guarded by mutex: where each event happened

  void Add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    threads.push_back(QThread::currentThread());
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<QThread*> Threads() {
    std::lock_guard lock(mutex);
    return threads;
  }
};

// A server stand-in: a timer of its own, and a helper it leaves to deleteLater.
class Probe : public QObject {
 public:
  Probe(Record& record, std::string name) : record_(record), name_(std::move(name)) {
    record_.Add(name_ + " made");
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { record_.Add(name_ + " ticked"); });
    timer_.start(0);
  }
  ~Probe() override {
    record_.Add(name_ + " gone");
    auto* helper = new QObject;
    connect(helper, &QObject::destroyed, [&record = record_, name = name_] { record.Add(name + "'s helper gone"); });
    helper->deleteLater();
  }

 private:
  Record& record_;
  const std::string name_;
  QTimer timer_;
};

class Refusing : public QObject {
 public:
  Refusing() { throw std::runtime_error("cannot listen on 127.0.0.1:80: The address is protected"); }
};

bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ServerThreadTest, WhatIsMadeThereLivesAndRunsThere) {
  Record record;
  QThread* thread = nullptr;
  {
    ServerThread servers;
    thread = &servers.Thread();
    ASSERT_NE(thread, QThread::currentThread());
    Probe& probe = servers.Make<Probe>(record, "a");
    EXPECT_EQ(probe.thread(), thread);
    ASSERT_TRUE(WaitFor([&] { return record.Events().size() == 2; })) << "its timer runs on the thread's loop";
    EXPECT_EQ(servers.Call([] { return QThread::currentThread(); }), thread);
    EXPECT_EQ(servers.Call([&] { return servers.Call([] { return 7; }); }), 7) << "a call from the thread itself";
  }
  EXPECT_EQ(record.Events(), (std::vector<std::string>{"a made", "a ticked", "a gone", "a's helper gone"}));
  for (QThread* where : record.Threads()) EXPECT_EQ(where, thread);
}

TEST(ServerThreadTest, FailuresComeBackToTheCaller) {
  ServerThread servers;
  try {
    servers.Make<Refusing>();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot listen on 127.0.0.1:80: The address is protected");
  }
  EXPECT_THROW(servers.Call([]() -> int { throw std::logic_error("x"); }), std::logic_error);
  EXPECT_EQ(servers.Call([] { return std::string("still serving"); }), "still serving");
}

TEST(ServerThreadTest, TheEndDestroysNewestFirstOnTheThread) {
  Record record;
  QThread* thread = nullptr;
  {
    ServerThread servers;
    thread = &servers.Thread();
    servers.Make<Probe>(record, "a");
    servers.Make<Probe>(record, "b");
    ASSERT_TRUE(WaitFor([&] { return record.Events().size() == 4; }));
  }
  const std::vector<std::string> events = record.Events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.begin() + 6),
            (std::vector<std::string>{"b gone", "a gone"}));
  for (QThread* where : record.Threads()) EXPECT_EQ(where, thread);
}

TEST(QueuedCallsTest, CallsRunOnTheOwnersThreadUntilItCloses) {
  ServerThread servers;
  QObject& owner = servers.Make<QObject>();
  auto calls = std::unique_ptr<QueuedCalls>(servers.Call([&] { return new QueuedCalls(owner); }));
  const QueuedCalls::Poster post = calls->MakePoster();
  std::atomic<QThread*> ranOn = nullptr;
  std::atomic<int> runs = 0;
  std::thread other([&] {
    post([&] {
      ranOn = QThread::currentThread();
      ++runs;
    });
  });
  other.join();
  ASSERT_TRUE(WaitFor([&] { return runs == 1; }));
  EXPECT_EQ(ranOn, &servers.Thread());

  servers.Call([&] { calls->Close(); });
  post([&] { ++runs; });
  servers.Call([] {});  // whatever was queued before this has run
  EXPECT_EQ(runs, 1) << "nothing after Close";
  servers.Call([&] { calls.reset(); });
}

TEST(QueuedCallsTest, CallsQueuedForAnOwnerThatGoesAreDropped) {
  ServerThread servers;
  QObject& holder = servers.Make<QObject>();
  auto* owner = servers.Call([] { return new QObject; });
  auto* calls = servers.Call([&] { return new QueuedCalls(*owner); });
  const QueuedCalls::Poster post = calls->MakePoster();
  std::promise<void> queued;
  // The thread is held until the call below is queued, then closes and deletes the owner
  // before its loop gets to that call.
  QMetaObject::invokeMethod(&holder, [&, future = queued.get_future().share()] {
    future.wait();
    delete calls;
    delete owner;
  }, Qt::QueuedConnection);
  std::atomic<int> runs = 0;
  post([&] { ++runs; });
  queued.set_value();
  servers.Call([] {});
  post([&] { ++runs; });  // a poster outlives its owner harmlessly
  servers.Call([] {});
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace dcc

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
