// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer's thread: which changes are merged while they wait, what a merged
// change writes and answers, a merged change the files refuse carried out part by part,
// a change carried out by its target, and failures handed back.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/throttle/throttle_test_support.h"
#include "throttle/command_error.h"
#include "throttle/loco_change.h"
#include "throttle/writer_thread.h"

namespace dcc::throttle {
namespace {

using namespace std::chrono_literals;

// A bound that only keeps a broken test from hanging; never a speed claim.
constexpr auto kPatience = 30s;

// Polls until no job waits or runs. Busy() counts the running job too, so zero means work that
// sends no answer, such as a Post, has ended as well. On a timeout it returns false, and the
// ASSERT_TRUE around it fails the test.
bool WaitIdle(const WriterThread& writer) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (writer.Busy() != 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds the writer's thread in a job of its own until released (at the latest when
// destroyed), so that what is pushed meanwhile waits.
class Hold {
  // One condition variable serves both directions: the job announces `held`, the test announces
  // `released`. Each side waits with a predicate on its own flag, so a notification that comes
  // before the wait is not lost.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;      // guarded by mutex
    bool released = false;  // guarded by mutex
  };

 public:
  // Returns once the job is running, not merely queued. From then on the writer's thread is
  // occupied and later pushes stay in the queue, where they can be merged and counted. The job
  // itself counts as one in Busy().
  explicit Hold(WriterThread& writer) : state_(std::make_shared<State>()) {
    writer.Post([state = state_](CommandWriter&) {
      std::unique_lock lock(state->mutex);
      state->held = true;
      state->changed.notify_all();
      // Waiting gives up the mutex, which lets the constructor see `held` and Release() set
      // `released`. After kPatience the job ends by itself, so the writer's thread is not blocked
      // for good.
      state->changed.wait_for(lock, kPatience, [&] { return state->released; });
    });
    std::unique_lock lock(state_->mutex);
    EXPECT_TRUE(state_->changed.wait_for(lock, kPatience, [&] { return state_->held; }));
  }
  // Releasing twice does no harm, as it sets the same flag again. The tests keep the Hold in an
  // inner block, so that leaving the block starts the queued work before they wait for answers.
  ~Hold() { Release(); }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;  // shared with the job, which may outlive this
};

// The answers of the changes or orders pushed, by the order they were pushed in.
template <typename Result>
class AnswersTo {
 public:
  // The callback keeps a pointer to this object and may run on the writer's thread. The object
  // must therefore outlive the pushed change or order, which is why the tests wait for their
  // answers before they end.
  std::function<void(const Result&)> For(std::size_t index) {
    return [this, index](const Result& result) {
      std::lock_guard lock(mutex_);
      // Answers may come in another order than the pushes. If index 2 is answered first, the
      // vector grows to three with default results at 0 and 1, while the count is 1; that is why
      // the count is kept apart from the size.
      if (results_.size() <= index) results_.resize(index + 1);
      results_[index] = result;
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits for `count` answers.
  bool Wait(std::size_t count) {
    // Counts answers without regard to which indexes they belong to. A test that reads a certain
    // index must therefore wait for as many answers as it has pushed.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }
  // Returns a copy made under the lock, so the caller can look at it while further answers resize
  // the vector. An index beyond the vector throws from at() instead of reading past the end.
  Result operator[](std::size_t index) const {
    std::lock_guard lock(mutex_);
    return results_.at(index);
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;  // guarded by mutex_
  std::size_t count_ = 0;        // guarded by mutex_
};
using Answers = AnswersTo<LocoResult>;

// These helpers set just the fields they name and leave the others at their defaults, so that a
// merge has to combine parts from different changes.
LocoChange Speed(int number, int speed, LocoTarget target = LocoTarget::Specified) {
  return LocoChange{.number = number, .target = target, .speed = speed};
}
LocoChange Function(int number, int index, bool on, LocoTarget target = LocoTarget::Specified) {
  return LocoChange{.number = number, .target = target, .functions = {{index, on}}};
}
LocoChange Reverse(int number) {
  return LocoChange{.number = number, .direction = Direction::Reverse};
}
// A change of steps is addressed to an extended locomotive here. The case of steps sent to a
// locomotive with speed and function files is written out by hand in the carrying-out test.
LocoChange Steps(int number, int steps) {
  return LocoChange{.number = number, .target = LocoTarget::Extended, .steps = steps};
}

// A scale whose result depends on the steps: 20 becomes 10 at 28 steps and stays 20 at others. The
// division drops the remainder, so 41 would become 20.
int Half(int speed, packets::SpeedSteps steps) {
  return steps == packets::SpeedSteps::TwentyEight ? speed / 2 : speed;
}
// Gives 40 for 20 whatever the steps, a result that cannot be mistaken for an unscaled speed or
// for one from Half.
int Twice(int speed, packets::SpeedSteps) { return 2 * speed; }

// When `merged` is false, `expected` equals `earlier`: a refused merge must leave the waiting
// change as it was, since that change is still going to be carried out.
struct MergeCase {
  const char* name;
  LocoChange earlier;
  LocoChange later;
  bool merged;
  LocoChange expected;  // `earlier` afterwards
};

// The order of steps and speed decides. Steps followed by a speed fit into one change, because the
// speed is meant for the new steps. A speed of 64 followed by 28 steps does not fit: one change
// holding both would apply the 64 under steps it was not given for.
TEST(LocoChangeTest, MergeFoldsOnlyWhatCarryingOutInTurnWouldGive) {
  const LocoChange withSteps{.number = 300, .target = LocoTarget::Extended, .steps = 28};
  // A later plain speed must replace the scale together with the speed. If Half stayed behind, the
  // new speed 10 would be written as 5 at 28 steps. A later change without a speed leaves both in
  // place.
  const LocoChange scaled{.number = 300, .target = LocoTarget::Extended, .speed = 40, .scale = &Half};
  // clang-format off
  const MergeCase cases[] = {
    {"the later speed wins",          Speed(7, 5),        Speed(7, 9),        true,  Speed(7, 9)},
    {"a direction joins the speed",   Speed(7, 5),        Reverse(7),         true,  LocoChange{.number = 7, .speed = 5, .direction = Direction::Reverse}},
    {"functions follow in order",     Function(7, 1, true), Function(7, 1, false), true,
                                      LocoChange{.number = 7, .functions = {{1, true}, {1, false}}}},
    {"another locomotive",            Speed(7, 5),        Speed(8, 9),        false, Speed(7, 5)},
    {"another target",                Speed(7, 5),        Speed(7, 9, LocoTarget::ByFiles), false, Speed(7, 5)},
    {"a change of steps after a speed", Speed(300, 64, LocoTarget::Extended), Steps(300, 28), false,
                                      Speed(300, 64, LocoTarget::Extended)},
    {"a speed after a change of steps", withSteps,        Speed(300, 10, LocoTarget::Extended), true,
                                      LocoChange{.number = 300, .target = LocoTarget::Extended, .speed = 10, .steps = 28}},
    {"a speed takes its scale along", scaled,             Speed(300, 10, LocoTarget::Extended), true,
                                      Speed(300, 10, LocoTarget::Extended)},
    {"no speed keeps the scale",      scaled,             Function(300, 13, true, LocoTarget::Extended), true,
                                      LocoChange{.number = 300, .target = LocoTarget::Extended, .speed = 40, .scale = &Half,
                                                 .functions = {{13, true}}}},
  };
  // clang-format on
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Merge changes its first argument in place, so each case works on a copy.
    LocoChange earlier = c.earlier;
    EXPECT_EQ(Merge(earlier, c.later), c.merged);
    EXPECT_TRUE(earlier == c.expected);
  }
}

// The base class must create the directory before the mailbox can be written into it. Each test
// then starts from a mailbox holding the marker line, which is gone from the expected contents
// once something has been written.
class WriterThreadTest : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    Write("aktuell.txt", test::kMarker);
  }
};

// The changes for locomotive 7 are pushed around one for locomotive 8. The last of them still
// joins the job at the front, so three pushes give one writing, and 8 gets its own.
TEST_F(WriterThreadTest, ChangesWaitingForOneLocomotiveAreWrittenAsOne) {
  WriterThread writer(Dir());
  Answers answers;
  {
    Hold hold(writer);
    writer.Push(Speed(7, 5), answers.For(0));
    writer.Push(Function(7, 1, true), answers.For(1));
    writer.Push(Speed(8, 3), answers.For(2));
    writer.Push(Reverse(7), answers.For(3));
    EXPECT_EQ(writer.Busy(), 3u) << "the hold, locomotive 7 and locomotive 8";
  }
  ASSERT_TRUE(answers.Wait(4));
  ASSERT_TRUE(WaitIdle(writer));
  // Indexes 0, 1 and 3 are the changes for locomotive 7. Each asked for one part, yet each is
  // answered with the state after the whole merged change: speed 5, reverse, function 1 on.
  for (const std::size_t i : {0u, 1u, 3u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i].specified) << answers[i].failure;
    const LocoState state = answers[i].specified->state;
    EXPECT_EQ(state.speed_value, 5);
    EXPECT_EQ(state.direction, Direction::Reverse);
    EXPECT_TRUE(state.functions[1]);
    EXPECT_EQ(answers[i].writing, answers[0].writing) << "one writing for the three";
  }
  EXPECT_NE(answers[2].writing, answers[0].writing);
  // The sign carries the direction and the speed has two digits, so speed 5 in reverse reads -05.
  EXPECT_EQ(Read("Lok7S.txt"), "-05\r\n");
  // One line per function from function 0 on, so function 1 is the second line. The functions
  // nobody set are written as 0.
  EXPECT_EQ(Read("Lok7F.txt"), "0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(Read("Lok8S.txt"), "+03\r\n");
  // Written once, before 8 (a lone line twice): a later writing of 7 would have moved
  // its line after 8's.
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\nLok08\r\n");
}

// Something pushed: a change, or other work (which is never merged), or work on every
// locomotive's files (stop all).
struct OtherWork {};
// Pushed with PostForEveryLoco. It touches the files of all locomotives, so a later change must
// not be moved ahead of it by merging into a job that waits before it.
struct EveryLocoWork {};
using Pushed = std::variant<LocoChange, OtherWork, EveryLocoWork>;

// `jobs` leaves out the hold itself; the test adds one for it when it compares with Busy().
struct QueueCase {
  const char* name;
  std::vector<Pushed> pushed;
  std::size_t jobs;  // waiting behind the hold
};

// A new change looks at the last job for its locomotive and no further back. With targets
// Specified, ByFiles, Specified for locomotive 7, the third cannot join the second and must not
// skip over it to the first, so three jobs wait. With speed, steps, speed for 300, the third joins
// the second, which makes two.
TEST_F(WriterThreadTest, AChangeIsMergedOnlyIntoTheLastJobForItsLocomotive) {
  // clang-format off
  const QueueCase cases[] = {
    {"three changes, one locomotive",      {Speed(7, 5), Function(7, 2, true), Reverse(7)},          1},
    {"two locomotives",                    {Speed(7, 5), Speed(8, 5)},                               2},
    {"across another locomotive's change", {Speed(7, 5), Speed(8, 5), Speed(7, 6)},                  2},
    {"across other work",                  {Speed(7, 5), OtherWork{}, Function(7, 1, true)},        2},
    {"other work is never merged",         {OtherWork{}, OtherWork{}},                               2},
    {"not across work on every locomotive",{Speed(7, 5), EveryLocoWork{}, Function(7, 1, true)},    3},
    {"after work on every locomotive",     {EveryLocoWork{}, Speed(7, 5), Speed(7, 6)},             2},
    {"a change of steps waits after",      {Speed(300, 9, LocoTarget::Extended), Steps(300, 28),
                                            Speed(300, 5, LocoTarget::Extended)},                   2},
    {"not past a change of another target",{Speed(7, 5), Speed(7, 6, LocoTarget::ByFiles), Speed(7, 7)}, 3},
  };
  // clang-format on
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for each case, so that Busy() starts from zero and no job of an earlier case
    // can be merged into.
    WriterThread writer(Dir(), WriterOptions{.extended = true});
    Answers answers;
    std::size_t changes = 0;
    {
      Hold hold(writer);
      for (const Pushed& p : c.pushed) {
        // Only changes take an index, since the other kinds of work send no answer here. `changes`
        // ends up as the number of answers to wait for.
        if (const auto* change = std::get_if<LocoChange>(&p))
          writer.Push(*change, answers.For(changes++));
        else if (std::holds_alternative<EveryLocoWork>(p))
          writer.PostForEveryLoco([](CommandWriter&) {});
        else
          writer.Post([](CommandWriter&) {});
      }
      // Read while the hold is still in place. After the release the thread takes jobs off the
      // queue and the count would depend on timing.
      EXPECT_EQ(writer.Busy(), c.jobs + 1);
    }
    ASSERT_TRUE(answers.Wait(changes)) << "every change is answered";
    // The answers say nothing about the posted work, so the writer must also become idle before
    // the case ends.
    ASSERT_TRUE(WaitIdle(writer));
    for (std::size_t i = 0; i < changes; ++i) EXPECT_EQ(answers[i].failure, "") << i;
  }
}

// The merged change carries the later speed, 40, and is refused as a whole. The three changes are
// then carried out singly in the order they were pushed: 5 is written, 40 is refused, function 3
// is switched on. One bad change thus does not spoil the others merged with it.
TEST_F(WriterThreadTest, AMergedChangeTheFilesRefuseIsCarriedOutPartByPart) {
  // Speed, steps and a third line, with no function lines yet. The 28 steps are what make speed
  // code 40 too large.
  Write("Dcc50.txt", "+0\r\n28\r\nkurz\r\n");
  WriterThread writer(Dir());
  Answers answers;
  {
    Hold hold(writer);
    writer.Push(Speed(50, 5, LocoTarget::Extended), answers.For(0));
    writer.Push(Speed(50, 40, LocoTarget::Extended), answers.For(1));  // 28 steps end at code 29
    writer.Push(Function(50, 3, true, LocoTarget::Extended), answers.For(2));
    EXPECT_EQ(writer.Busy(), 2u) << "merged while they wait";
  }
  ASSERT_TRUE(answers.Wait(3));
  ASSERT_TRUE(answers[0].extended) << answers[0].failure;
  EXPECT_EQ(answers[0].extended->state.file.speedCode, 5);
  EXPECT_FALSE(answers[1].extended);
  EXPECT_NE(answers[1].failure.find("speed code 40"), std::string::npos) << answers[1].failure;
  ASSERT_TRUE(answers[2].extended) << answers[2].failure;
  // Still 5 after the refused 40, so the refusal left nothing behind for the next part to pick up.
  EXPECT_EQ(answers[2].extended->state.file.speedCode, 5);
  // The functions are a bit mask with function 0 in the lowest bit; function 3 alone gives 8.
  EXPECT_EQ(answers[2].extended->state.file.functions, 1u << 3);
  EXPECT_NE(answers[0].writing, answers[2].writing) << "each on its own";
  // The third line is kept as it was. The function lines follow it from function 0 on, which puts
  // function 3 on the seventh line.
  EXPECT_TRUE(Read("Dcc50.txt").starts_with("+5\r\n28\r\nkurz\r\n0\r\n0\r\n0\r\n1\r\n")) << Read("Dcc50.txt");
}

// A case sets either `starts` or `refusal` and leaves the other null; the loop chooses its checks
// by whether `refusal` is null.
struct CarryOutCase {
  const char* name;
  LocoChange change;
  const char* file;      // the file it writes
  const char* starts;    // how that file starts afterwards
  const char* refusal;   // instead: a part of the refusal; nothing is written
};

TEST_F(WriterThreadTest, EachChangeIsCarriedOutOnTheLocomotiveItsTargetNames) {
  // clang-format off
  const CarryOutCase cases[] = {
    {"by the files: speed and function files",  Speed(7, 9, LocoTarget::ByFiles),   "Lok7S.txt",  "+09\r\n",         nullptr},
    {"by the files: an extended one",           Speed(12, 9, LocoTarget::ByFiles),  "Dcc12.txt",  "+9\r\n128\r\n",   nullptr},
    {"scaled by the file's steps",              LocoChange{.number = 50, .target = LocoTarget::Extended, .speed = 20, .scale = &Half},
                                                                                    "Dcc50.txt",  "+10\r\n28\r\n",   nullptr},
    {"scaled by the steps given",               LocoChange{.number = 50, .target = LocoTarget::Extended, .speed = 20, .scale = &Twice,
                                                           .steps = 128},           "Dcc50.txt",  "+40\r\n128\r\n",  nullptr},
    {"no steps for a locomotive of the files",  LocoChange{.number = 7, .target = LocoTarget::ByFiles, .steps = 28},
                                                                                    "Lok7S.txt",  nullptr,
                                                "locomotive 7: Lok7S.txt and Lok7F.txt give it 14 speed steps, no other"},
  };
  // clang-format on
  for (const CarryOutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are put back before each case, because the cases share one directory and an
    // earlier one may have changed speed or steps. For instance, the 128 steps written to
    // Dcc50.txt must not reach a later case.
    Write("Lok7S.txt", "+00\r\n");
    Write("Dcc50.txt", "+0\r\n28\r\nkurz\r\n");
    // Locomotive 12 must be without a file at the start. Removing a file that does not exist is no
    // error.
    std::filesystem::remove(Dir() / "Dcc12.txt");
    // Needed for the refusal, which has to leave the file byte for byte as it was. A missing file
    // reads as an empty string.
    const std::string before = Read(c.file);
    WriterThread writer(Dir(), WriterOptions{.extended = true});
    Answers answers;
    writer.Push(c.change, answers.For(0));
    ASSERT_TRUE(answers.Wait(1));
    if (c.refusal != nullptr) {
      EXPECT_EQ(answers[0].failure, c.refusal);
      EXPECT_EQ(Read(c.file), before);
    } else {
      EXPECT_EQ(answers[0].failure, "");
      EXPECT_TRUE(Read(c.file).starts_with(c.starts)) << Read(c.file);
    }
  }
}

// Two kinds of failure: a change reports through its answer, posted work through the handler given
// with it. The posted work runs after the failed change, so a failure must not end the writer's
// thread.
TEST_F(WriterThreadTest, FailuresAreHandedBack) {
  std::filesystem::create_directory(Dir() / "Lok7S.txt");  // a speed file that cannot be read
  WriterThread writer(Dir());
  Answers answers;
  writer.Push(Speed(7, 5), answers.For(0));
  // Guards `failed`, which the handler may set from the writer's thread while the test goes on.
  std::mutex mutex;
  std::string failed;
  writer.Post([](CommandWriter&) { throw CommandError(CommandError::Kind::CannotWrite, "the disk is full"); },
              [&](const std::string& message) {
                std::lock_guard lock(mutex);
                failed = message;
              });
  ASSERT_TRUE(answers.Wait(1));
  // The handler does not count as an answer, so the test waits for the writer to be idle before it
  // reads `failed`.
  ASSERT_TRUE(WaitIdle(writer));
  EXPECT_FALSE(answers[0].specified);
  EXPECT_NE(answers[0].failure.find("Lok7S.txt"), std::string::npos) << answers[0].failure;
  std::lock_guard lock(mutex);
  EXPECT_EQ(failed, "the disk is full");
}

using OrderAnswers = AnswersTo<OrderResult>;

// Output 1 is reported as true by OrderedTurnouts and output 0 as false.
extended::Order Turnout(int address, int output) { return extended::TurnoutOrder{address, output}; }

// Four clients with a full share each fill the station's queue. Being refused shows at once in
// PushOrder's return value, which is empty for an accepted order; what became of an accepted order
// comes later in its answer.
TEST_F(WriterThreadTest, OrdersWaitWithinABoundPerClientAndForTheStation) {
  WriterThread writer(Dir(), WriterOptions{.extended = true});
  OrderAnswers answers;
  std::size_t pushed = 0;
  // Uses up an index even if the order is refused. Expected refusals therefore call PushOrder
  // directly, so that `pushed` stays equal to the number of answers to come.
  const auto push = [&](WriterThread::Client client, extended::Order order) {
    return writer.PushOrder(client, order, answers.For(pushed++)).empty();
  };
  std::size_t accepted = 0;
  {
    Hold hold(writer);
    // Client 1 has its share; one more is refused, the others are not held up by it.
    for (int i = 1; i <= static_cast<int>(WriterThread::kOrdersPerClient); ++i)
      ASSERT_TRUE(push(1, Turnout(i, 1))) << i;
    // Turnout 100 is not waiting yet, so this would be a new order, and the client's own share
    // refuses it while the station still has room.
    EXPECT_EQ(writer.PushOrder(1, Turnout(100, 1)), WriterThread::kOrdersRefusal);
    EXPECT_EQ(writer.PushOrder(1, Turnout(1, 1)), WriterThread::kOrdersRefusal) << "a fold counts against the client too";
    // Clients 2 to 4 fill the station's queue; then a fifth client is refused, but an
    // order the same as one waiting is folded into it, and a sixth's as well.
    for (WriterThread::Client client = 2; client <= 4; ++client)
      for (int i = 1; i <= static_cast<int>(WriterThread::kOrdersPerClient); ++i)
        ASSERT_TRUE(push(client, Turnout(static_cast<int>(client) * 100 + i, 0))) << client << " " << i;
    EXPECT_EQ(writer.PushOrder(5, extended::CvOrder{3, 3, 10}), WriterThread::kOrdersRefusal);
    EXPECT_EQ(writer.PushOrder(5, Turnout(1, 0)), WriterThread::kOrdersRefusal) << "the other output is a new order";
    EXPECT_TRUE(push(5, Turnout(1, 1)));
    EXPECT_TRUE(push(6, Turnout(201, 0)));
    // Noted before the push at the end of the test, which takes the index `accepted` for itself.
    accepted = pushed;
  }
  ASSERT_TRUE(answers.Wait(accepted));
  ASSERT_TRUE(WaitIdle(writer));
  for (std::size_t i = 0; i < accepted; ++i) EXPECT_TRUE(answers[i].entry) << i << ": " << answers[i].failure;
  // The last two accepted orders are the folded ones. The one before last is client 5's order for
  // turnout 1, which went into client 1's first order and shares its entry.
  EXPECT_EQ(answers[accepted - 2].entry, answers[0].entry) << "folded: answered with the order it went into";
  const std::string mailbox = Read("aktuell.txt");
  EXPECT_EQ(std::count(mailbox.begin(), mailbox.end(), '\n'), static_cast<long>(WriterThread::kOrdersWaiting) + 1)
      << "each waiting order once, the first with its empty second line";
  // Carried out, the orders no longer count.
  EXPECT_TRUE(push(1, Turnout(100, 1)));
  // Client 1 had used its full share, so being accepted again shows that finished orders were
  // taken off its count.
  ASSERT_TRUE(answers.Wait(accepted + 1));
}

// Which orders waiting together are folded: only a turnout order into the last one for
// that turnout, when it asks the same; never a configuration write or a signal order,
// and never into a line already in the mailbox.
TEST_F(WriterThreadTest, OnlyTheSameTurnoutOrderWaitingLastForItsTurnoutIsFolded) {
  // `turnouts` defaults to empty, which is what the configuration and signal cases expect: those
  // orders leave no turnout state.
  struct Case {
    const char* name;
    std::vector<extended::Order> orders;
    std::string mailbox;  // after, from the marker
    std::map<int, bool> turnouts{};  // OrderedTurnouts after: the last ordered state of each
  };
  // With outputs 1, 0, 1 for turnout 12, the last order equals the first but not the one waiting
  // last for that turnout, so all three lines are written. Folding it into the first would leave
  // the turnout at 0. An order for turnout 13 in between does not prevent a fold.
  const std::vector<Case> cases = {
      {"the same turnout order", {Turnout(12, 1), Turnout(12, 1), Turnout(12, 1)}, "Weiche 12 1\r\n\r\n", {{12, true}}},
      {"another turnout between",
       {Turnout(12, 1), Turnout(13, 0), Turnout(12, 1)},
       "Weiche 12 1\r\n\r\nWeiche 13 0\r\n", {{12, true}, {13, false}}},
      {"the other output between",
       {Turnout(12, 1), Turnout(12, 0), Turnout(12, 1)},
       "Weiche 12 1\r\n\r\nWeiche 12 0\r\nWeiche 12 1\r\n", {{12, true}}},
      {"thrown, then closed", {Turnout(12, 1), Turnout(12, 0)}, "Weiche 12 1\r\n\r\nWeiche 12 0\r\n", {{12, false}}},
      {"configuration writes", {extended::CvOrder{3, 3, 10}, extended::CvOrder{3, 3, 10}}, "CV 3 3 10\r\n\r\nCV 3 3 10\r\n"},
      {"signal orders", {extended::SignalOrder{5, 2}, extended::SignalOrder{5, 2}}, "Signal 5 2\r\n\r\nSignal 5 2\r\n"},
  };
  Write("Lok3S.txt", "+00\r\n");  // locomotive 3 exists for its configuration writes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the marker again, so its expected text does not depend on the lines of
    // the case before.
    Write("aktuell.txt", test::kMarker);
    WriterThread writer(Dir(), WriterOptions{.extended = true});
    OrderAnswers answers;
    {
      Hold hold(writer);
      for (std::size_t i = 0; i < c.orders.size(); ++i) ASSERT_EQ(writer.PushOrder(1, c.orders[i], answers.For(i)), "");
    }
    ASSERT_TRUE(answers.Wait(c.orders.size()));
    ASSERT_TRUE(WaitIdle(writer));
    // Folded orders are answered with an entry too, so there are as many answers as orders, even
    // where fewer lines are written.
    for (std::size_t i = 0; i < c.orders.size(); ++i) EXPECT_TRUE(answers[i].entry) << i << ": " << answers[i].failure;
    EXPECT_EQ(Read("aktuell.txt"), c.mailbox);
    EXPECT_EQ(writer.OrderedTurnouts(), c.turnouts);
  }
  // An order the same as a line in the mailbox already is written again: it runs twice.
  Write("aktuell.txt", test::kMarker);
  WriterThread writer(Dir(), WriterOptions{.extended = true});
  OrderAnswers answers;
  ASSERT_EQ(writer.PushOrder(1, Turnout(12, 1), answers.For(0)), "");
  // No hold this time: the answer shows that the first line is already in the mailbox. The second
  // order then finds nothing waiting to fold into.
  ASSERT_TRUE(answers.Wait(1));
  ASSERT_EQ(writer.PushOrder(1, Turnout(12, 1), answers.For(1)), "");
  ASSERT_TRUE(answers.Wait(2));
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\nWeiche 12 1\r\n");
}

// Both orders are accepted into the queue, hence the empty return values. The refusal comes when
// they are carried out, and its kind lets the caller tell an unknown locomotive from a blocked
// mailbox without reading the text.
TEST_F(WriterThreadTest, AnOrderTheWriterRefusesIsAnsweredWithItsKind) {
  WriterThread writer(Dir(), WriterOptions{.extended = true});
  OrderAnswers answers;
  ASSERT_EQ(writer.PushOrder(1, extended::CvOrder{42, 3, 10}, answers.For(0)), "");  // 42 has no file
  Write("aktuell.txt", "Lok7x\r\nLok07\r\n");
  ASSERT_TRUE(answers.Wait(1));
  ASSERT_EQ(writer.PushOrder(1, Turnout(12, 1), answers.For(1)), "");
  ASSERT_TRUE(answers.Wait(2));
  EXPECT_FALSE(answers[0].entry);
  EXPECT_EQ(answers[0].failureKind, CommandError::Kind::UnknownLocomotive);
  EXPECT_FALSE(answers[1].entry);
  EXPECT_EQ(answers[1].failureKind, CommandError::Kind::MailboxBlocked);
  EXPECT_NE(answers[1].failure.find("Lok7x"), std::string::npos) << answers[1].failure;
  EXPECT_EQ(Read("aktuell.txt"), "Lok7x\r\nLok07\r\n") << "nothing changed";
  EXPECT_TRUE(writer.OrderedTurnouts().empty()) << "a turnout order not written is not ordered";
}

// The pace of orders from the network: a burst, then as fast as it refills; an order
// folded into one waiting takes nothing.
TEST(OrderPaceTest, ABurstThenAsFastAsItRefills) {
  using Clock = OrderPace::Clock;
  // Four per second means one every 250 ms, with at most three saved up. Three go at 0 ms; at 125
  // ms there is only half an order, and the refusal takes nothing, so 250 ms has a whole one. The
  // 750 ms up to 1000 ms bring three. By 10 s, 36 would have come, but three is the limit.
  OrderPace pace(OrderPace::Numbers{.per_second = 4, .burst = 3});
  const Clock::time_point t0{};
  // `at` counts from t0 and does not decrease from step to step. Take is given the time, so the
  // test needs no sleeping.
  struct Step {
    std::chrono::milliseconds at;
    bool taken;
  };
  const Step steps[] = {{0ms, true},    {0ms, true},    {0ms, true},    {0ms, false},   {125ms, false},
                        {250ms, true},  {250ms, false}, {1000ms, true}, {1000ms, true}, {1000ms, true},
                        {1000ms, false}, {10s, true},   {10s, true},    {10s, true},    {10s, false}};
  for (const Step& step : steps) EXPECT_EQ(pace.Take(t0 + step.at), step.taken) << step.at.count() << " ms";
}

TEST_F(WriterThreadTest, OrdersFromTheNetworkArePacedAndTheOneTooSoonRefused) {
  // One order per 1000 seconds, so nothing refills while the test runs and the burst of two is all
  // there is.
  WriterThread writer(Dir(), WriterOptions{.extended = true,
                                           .order_pace = std::make_shared<OrderPace>(
                                               OrderPace::Numbers{.per_second = 0.001, .burst = 2})});
  OrderAnswers answers;
  {
    Hold hold(writer);
    EXPECT_EQ(writer.PushOrder(1, Turnout(12, 1), answers.For(0)), "");
    EXPECT_EQ(writer.PushOrder(2, Turnout(13, 1), answers.For(1)), "");
    EXPECT_EQ(writer.PushOrder(1, Turnout(12, 1), answers.For(2)), "") << "folded: takes nothing";
    // A third client with nothing waiting is refused as well: the pace is shared by all clients,
    // unlike the share of the queue. The text differs from the queue's refusal.
    EXPECT_EQ(writer.PushOrder(3, Turnout(14, 1)), OrderPace::kRefusal);
  }
  ASSERT_TRUE(answers.Wait(3));
  ASSERT_TRUE(WaitIdle(writer));
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\nWeiche 13 1\r\n");
}

}  // namespace
}  // namespace dcc::throttle
