// SPDX-License-Identifier: GPL-3.0-or-later
// The programming thread: one operation at a time, results by callback on its own
// thread, a bounded queue, the power held between operations, stopping with requests
// waiting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "programming/programming_thread.h"
#include "tests/programming/fake_track.h"
#include "tests/support/event_pump.h"

namespace dcc::programming {
namespace {

using test::FakeTrack;

// Results as the callbacks hand them over, from the programming thread.
class Results {
 public:
  // The callback captures this object, so a Results must outlive the thread that calls it; the
  // tests declare it ahead of the thread for that reason. Result and thread id are pushed under
  // one lock, which keeps the two vectors in step.
  ProgrammingThread::Done Collector() {
    return [this](const OpResult& result) {
      const std::lock_guard lock(mutex_);
      results_.push_back(result);
      threads_.push_back(std::this_thread::get_id());
    };
  }
  std::size_t size() {
    const std::lock_guard lock(mutex_);
    return results_.size();
  }
  // Polls through size(), which takes the mutex itself, so it must not be called with the mutex
  // held: std::mutex is not recursive.
  bool WaitFor(std::size_t count) {
    return dcc::test::WaitWithoutEvents([&] { return size() >= count; });
  }
  // Returns a copy made under the lock, so a test can walk it while later callbacks still append.
  std::vector<OpResult> results() {
    const std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<std::thread::id> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<OpResult> results_;
  std::vector<std::thread::id> threads_;
};

// A track whose PowerOn waits until the test opens the gate, so that an operation can
// be held under way.
class GatedTrack : public ProgrammingTrack {
 public:
  explicit GatedTrack(ProgrammingTrack& inner) : inner_(inner) {}
  TrackResult<Powered> PowerOn() override {
    std::unique_lock lock(mutex_);
    // Set before the wait below, so a test that sees entered() knows the operation has begun and
    // is held here.
    entered_ = true;
    changed_.notify_all();
    // The wait releases the mutex, which lets entered() and Open() run meanwhile. The predicate
    // lets an Open() that came first pass straight through, and since open_ is never cleared,
    // later power-ons are not held.
    changed_.wait(lock, [this] { return open_; });
    // Released before the inner call, so that entered() and Open() need not wait for it.
    lock.unlock();
    return inner_.PowerOn();
  }
  void PowerOff() override { inner_.PowerOff(); }
  TrackResult<std::vector<Clock::time_point>> Send(const ByteString& line, int count) override {
    return inner_.Send(line, count);
  }
  TrackResult<DetectorTrace> Detector(Clock::time_point from, Clock::time_point until) override {
    return inner_.Detector(from, until);
  }
  bool entered() {
    const std::lock_guard lock(mutex_);
    return entered_;
  }
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  ProgrammingTrack& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

ProgRequest Read(int cv) { return {OpKind::ReadCv, cv, 0, 0}; }

TEST(ProgrammingThread, RunsRequestsInOrderAndAnswersOnItsOwnThread) {
  FakeTrack track;
  Results results;
  {
    // The inner block destroys the thread before the track's counters and power state are read.
    ProgrammingThread thread(track);
    // An empty return means the request was accepted and its outcome comes through the callback; a
    // returned result is an immediate refusal.
    EXPECT_FALSE(thread.Submit(Read(8), results.Collector()));
    EXPECT_FALSE(thread.Submit({OpKind::WriteCv, 3, 0, 17}, results.Collector()));
    // Reads 17 only if the write queued before it has already run, which is how the order is
    // proved.
    EXPECT_FALSE(thread.Submit(Read(3), results.Collector()));
    ASSERT_TRUE(results.WaitFor(3));
  }
  const std::vector<OpResult> got = results.results();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].value, 13);
  EXPECT_EQ(got[1].value, 17);
  EXPECT_EQ(got[2].value, 17);
  for (const std::thread::id id : results.threads()) EXPECT_NE(id, std::this_thread::get_id());
  // Without held power each operation switches the track on for itself: three requests, three
  // power-ons.
  EXPECT_EQ(track.powerOns(), 3);
  EXPECT_FALSE(track.powered());
}

TEST(ProgrammingThread, RefusesRequestsBeyondTheQueue) {
  FakeTrack fake;
  GatedTrack track(fake);
  Results results;
  ProgrammingThread thread(track);
  EXPECT_FALSE(thread.Submit(Read(1), results.Collector()));
  // The first request must have left the queue for PowerOn before the loop fills it; if it still
  // held a place, the last of the loop's requests would be refused.
  ASSERT_TRUE(dcc::test::WaitWithoutEvents([&] { return track.entered(); }));
  for (std::size_t i = 0; i < kProgrammingQueueBound; ++i) {
    EXPECT_FALSE(thread.Submit(Read(8), results.Collector())) << i;
  }
  // A refusal comes back as the return value and its callback is not run, so the count checked
  // below stays at one under way plus the queue's bound.
  const std::optional<OpResult> refused = thread.Submit(Read(7), results.Collector());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->failure, Failure::Busy);
  EXPECT_EQ(refused->message, kProgrammingBusy);
  // Power changes go through the same bounded queue, so a full queue refuses them as well.
  const std::optional<OpResult> power = thread.SetPower(true, results.Collector());
  ASSERT_TRUE(power);
  EXPECT_EQ(power->message, kProgrammingBusy);
  track.Open();
  ASSERT_TRUE(results.WaitFor(1 + kProgrammingQueueBound));
  const std::vector<OpResult> got = results.results();
  ASSERT_EQ(got.size(), 1 + kProgrammingQueueBound);
  EXPECT_EQ(got[0].value, 3);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].value, 13) << i;
  // With the queue free again, requests are taken.
  EXPECT_FALSE(thread.Submit(Read(7), results.Collector()));
  ASSERT_TRUE(results.WaitFor(2 + kProgrammingQueueBound));
  EXPECT_EQ(results.results().back().value, 42);
}

TEST(ProgrammingThread, StoppingAnswersTheRequestsStillWaiting) {
  FakeTrack fake;
  GatedTrack track(fake);
  Results results;
  auto thread = std::make_unique<ProgrammingThread>(track);
  // Kept because the unique_ptr is emptied by reset() on the other thread. It may be used only
  // while the closed gate keeps the destructor from finishing, so not after track.Open().
  ProgrammingThread* raw = thread.get();
  EXPECT_FALSE(raw->Submit(Read(1), results.Collector()));
  ASSERT_TRUE(dcc::test::WaitWithoutEvents([&] { return track.entered(); }));
  for (std::size_t i = 0; i < kProgrammingQueueBound; ++i) EXPECT_FALSE(raw->Submit(Read(8), results.Collector()));
  std::thread stopper([&] { thread.reset(); });
  // Full, the queue refuses as busy until the stop is under way, then as stopped.
  ASSERT_TRUE(dcc::test::WaitWithoutEvents([&] {
    // The null callback is never needed: the queue is full, so each attempt is refused, first as
    // busy and then as stopped.
    const std::optional<OpResult> refused = raw->Submit(Read(8), nullptr);
    return refused && refused->message == kProgrammingStopped;
  }));
  // Opened only once the stop has been seen; earlier, the waiting reads could run and answer 13
  // instead of being stopped.
  track.Open();
  stopper.join();
  const std::vector<OpResult> got = results.results();
  ASSERT_EQ(got.size(), 1 + kProgrammingQueueBound);
  EXPECT_EQ(got[0].value, 3) << "the operation under way ends";
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].message, kProgrammingStopped) << i;
  EXPECT_FALSE(fake.powered());
}

TEST(ProgrammingThread, PowerHeldBetweenOperations) {
  test::DecoderScript script;
  script.paced = true;  // a fed line takes its time, as on a port
  FakeTrack track(script);
  Results results;
  {
    ProgrammingThread thread(track);
    EXPECT_FALSE(thread.SetPower(true, results.Collector()));
    // Waiting after each request lets the power state be checked between operations.
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_TRUE(track.powered());
    EXPECT_FALSE(thread.Submit(Read(8), results.Collector()));
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_TRUE(track.powered());
    EXPECT_FALSE(thread.SetPower(false, results.Collector()));
    ASSERT_TRUE(results.WaitFor(3));
    EXPECT_FALSE(track.powered());
  }
  const std::vector<OpResult> got = results.results();
  ASSERT_EQ(got.size(), 3u);
  for (const OpResult& result : got) EXPECT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(got[1].value, 13);
  // One power-on covers the whole sequence: the read used the power already held and left it on.
  EXPECT_EQ(track.powerOns(), 1);
  EXPECT_EQ(track.bitErrors(), 0);
}

}  // namespace
}  // namespace dcc::programming
