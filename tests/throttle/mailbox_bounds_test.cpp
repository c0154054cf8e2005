// The command writer's bounds on real files in a scratch directory: it never writes a
// mailbox the station would refuse, never merges into one the station refuses already
// (and says why at once), clears such a mailbox only when asked, into a bounded side
// file, and creates new extended locomotives within a budget.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tests/throttle/throttle_test_support.h"
#include "throttle/command_writer.h"
#include "throttle/new_loco_budget.h"
#include "throttle/refused_lines_file.h"

namespace dcc::throttle {
namespace {

using namespace std::chrono_literals;
using Kind = CommandError::Kind;

constexpr std::string_view kAllOff = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class MailboxBoundsTest : public test::ScratchDirTest {
 public:
  using ScratchDirTest::Write;

  CommandWriter& Writer() {
    if (!writer_) writer_.emplace(Dir(), WriterOptions{.extended = true});
    return *writer_;
  }
  void Loco(int number, std::string_view speed = "+00\r\n") {
    Write("Lok" + std::to_string(number) + "S.txt", speed);
    Write("Lok" + std::to_string(number) + "F.txt", kAllOff);
  }
  // Every file with its bytes: what "nothing changed" compares.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : Names()) files[name] = Read(name);
    return files;
  }
  // Whether the files are as `before`; else the names of those that differ.
  ::testing::AssertionResult Unchanged(const std::map<std::string, std::string>& before) const {
    const auto now = Files();
    if (now == before) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "changed:";
    std::set<std::string> names;
    for (const auto& [name, bytes] : before) names.insert(name);
    for (const auto& [name, bytes] : now) names.insert(name);
    for (const std::string& name : names) {
      const auto a = before.find(name), b = now.find(name);
      if (a == before.end() || b == now.end() || a->second != b->second) failure << " " << name;
    }
    return failure;
  }
  // Holds `name` locked as another program would, until the test ends.
  void HoldLocked(const std::string& name) {
    held_ = ::open((Dir() / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held_, 0);
    ASSERT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0);
  }
  // Lets go of a lock and removes every file: a fresh directory for the next case.
  void Empty() {
    if (held_ >= 0) ::close(held_);
    held_ = -1;
    for (const std::string& name : Names()) std::filesystem::remove(Dir() / name);
  }
  void TearDown() override {
    Empty();
    ScratchDirTest::TearDown();
  }

 private:
  std::optional<CommandWriter> writer_;
  int held_ = -1;
};

// --- The station's limit -------------------------------------------------------------

TEST_F(MailboxBoundsTest, AnOrderThatWouldPassTheLimitIsRefusedAndChangesNothing) {
  // Orders from other writers that the station has not taken yet (it is stopped, say),
  // up to a few bytes below the limit.
  std::string mailbox;
  for (int i = 0; i < 5461; ++i) mailbox += "Weiche 7 1\r\n";  // 65532 bytes: taken by the station
  ASSERT_LE(mailbox.size(), 65536u);
  Write("aktuell.txt", mailbox);
  Loco(8);
  const auto before = Files();
  const auto refused = [&](const std::function<void()>& order, const char* what) {
    SCOPED_TRACE(what);
    try {
      order();
      ADD_FAILURE() << "taken";
    } catch (const CommandError& error) {
      EXPECT_EQ(error.kind(), Kind::MailboxFull) << error.what();
      EXPECT_TRUE(error.IsRefusal());
      EXPECT_TRUE(Contains(error.what(), "more than the 65536 the station reads")) << error.what();
    }
    EXPECT_TRUE(Unchanged(before));
  };
  refused([&] { Writer().WriteOrder(extended::TurnoutOrder{12, 1}); }, "a turnout");
  refused([&] { Writer().Apply({.number = 8, .speed_value = 5}); }, "a locomotive of the files");
  refused([&] { Writer().ApplyExtended({.number = 300}); }, "a new extended locomotive");
  refused([&] { Writer().WriteStop(); }, "a stop");

  // The station takes the mailbox: the order goes in again.
  Write("aktuell.txt", test::kMarker);
  Writer().WriteOrder(extended::TurnoutOrder{12, 1});
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\n");
}

// --- A mailbox the station refuses ---------------------------------------------------

struct BlockCase {
  const char* name;
  std::function<void(MailboxBoundsTest&)> make;  // sets up the files
  const char* saying;                            // part of the message
};

TEST_F(MailboxBoundsTest, AMailboxTheStationRefusesIsSaidAtOnceAndNothingIsWritten) {
  // clang-format off
  const BlockCase cases[] = {
    {"a number that does not convert", [](auto& t) { t.Write("aktuell.txt", "Lok 8\r\nLok7x\r\n"); },
     "line 2 \"Lok7x\": the station cannot read a locomotive number in it ('7x' ist kein gültiger Integerwert)"},
    {"a locomotive without files",     [](auto& t) { t.Write("aktuell.txt", "Lok 8\r\nLok 9\r\n"); },
     "line 2 \"Lok 9\": locomotive 9 has no speed file Lok9S.txt (Datei Lok9S.txt kann nicht geöffnet werden)"},
    {"without its function file",      [](auto& t) { t.Write("aktuell.txt", "Lok 9\r\nLok 8\r\n"); t.Write("Lok9S.txt", "+05\r\n"); },
     "line 1 \"Lok 9\": locomotive 9 has no function file Lok9F.txt"},
    {"a speed file without a value",   [](auto& t) { t.Write("aktuell.txt", "Lok 9\r\nLok 8\r\n"); t.Loco(9, "+ab\r\n"); },
     "Lok9S.txt holds no speed value the station can read ('ab' ist kein gültiger Integerwert)"},
    {"a speed file too large",         [](auto& t) { t.Write("aktuell.txt", "Lok 9\r\nLok 8\r\n"); t.Loco(9, "+05\r\n" + std::string(5000, ' ')); },
     "Lok9S.txt holds more than 4096 bytes (Datei Lok9S.txt ist größer als 4096 Bytes)"},
    {"a speed file held locked",       [](auto& t) { t.Write("aktuell.txt", "Lok 9\r\nLok 8\r\n"); t.Loco(9); t.HoldLocked("Lok9S.txt"); },
     "Lok9S.txt is held locked by another program"},
    {"an oversized mailbox",           [](auto& t) { t.Write("aktuell.txt", "Lok 8\r\n" + std::string(70000, 'x') + "\r\n"); },
     "aktuell.txt holds 70009 bytes, more than the 65536 the station reads, so the station refuses it whole "
     "(Datei aktuell.txt ist größer als 65536 Bytes)"},
    {"a mailbox held locked",          [](auto& t) { t.Write("aktuell.txt", "Lok 8\r\nLok 8\r\n"); t.HoldLocked("aktuell.txt"); },
     "aktuell.txt has been held locked by another program for more than half a second"},
  };
  // clang-format on
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Empty();
    Loco(8);
    c.make(*this);
    const auto before = Files();
    const std::function<void()> commands[] = {
        [&] { Writer().Apply({.number = 7, .speed_value = 5}); },
        [&] { Writer().ApplyExtended({.number = 300}); },
        [&] { Writer().WriteOrder(extended::TurnoutOrder{12, 1}); },
        [&] { Writer().WriteStop(); },
    };
    for (const auto& command : commands) {
      try {
        command();
        ADD_FAILURE() << "merged into a mailbox the station refuses";
      } catch (const CommandError& error) {
        EXPECT_EQ(error.kind(), Kind::MailboxBlocked) << error.what();
        EXPECT_FALSE(error.IsRefusal());
        EXPECT_TRUE(Contains(error.what(), c.saying)) << error.what();
        EXPECT_TRUE(Contains(error.what(), "aktuell.txt")) << error.what();
      }
      EXPECT_TRUE(Unchanged(before)) << "nothing written";
    }
    const std::optional<MailboxBlock> block = Writer().Blocked();
    ASSERT_TRUE(block);
    EXPECT_TRUE(Contains(block->Message(), c.saying)) << block->Message();
  }
}

TEST_F(MailboxBoundsTest, LinesTheStationTakesDoNotBlock) {
  Loco(8);
  // clang-format off
  const char* taken[] = {
    "Lok 8\r\nnote\r\n",          // any other line is ignored
    "Lok 8\r\n\r\n",              // an empty one too
    "Lok-5\r\nLok 8\r\n",         // below 0: outside the tables, ignored
    "Lok 0\r\nLok 8\r\n",         // locomotive 0 is named but never read
    "Lok 8\r\nDcc 12x\r\n",       // a bad extended line is reported, the rest taken
    "Lok 8\r\nWeiche 2041 1\r\n",
    "Lok 8\r\nDcc 44\r\n",        // an extended locomotive without its file: reported, not held
    "Lok07 is fine\r\nLok 8\r\n", // characters 4 and 5 are "07": locomotive 7, which has files
    "Notaus\r\nLok 8\r\n",
  };
  // clang-format on
  Loco(7);
  for (const char* mailbox : taken) {
    SCOPED_TRACE(mailbox);
    Write("aktuell.txt", mailbox);
    EXPECT_FALSE(Writer().Blocked());
    EXPECT_NO_THROW(Writer().WriteOrder(extended::TurnoutOrder{12, 1}));
    EXPECT_EQ(Read("aktuell.txt"), std::string(mailbox) + "Weiche 12 1\r\n");
  }
}

TEST_F(MailboxBoundsTest, ALineTheCommandSupersedesDoesNotBlockIt) {
  // Another program named locomotive 7 before it had files; the command writes them.
  Write("aktuell.txt", "Lok 7\r\nLok 7\r\n");
  Writer().Apply({.number = 7, .speed_value = 5});
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\n");
}

// --- Clearing -----------------------------------------------------------------------

TEST_F(MailboxBoundsTest, ClearingMovesTheRefusedLinesAsideAndKeepsTheRest) {
  Loco(8);
  const std::string mailbox = "Lok 8\r\nLok7x\r\nWeiche 3 1\r\nLok 9\r\nNotaus\r\n";
  Write("aktuell.txt", mailbox);
  const ClearedMailbox cleared = Writer().ClearMailbox();
  ASSERT_EQ(cleared.moved.size(), 2u);
  EXPECT_EQ(cleared.moved[0].number, 2u);
  EXPECT_EQ(cleared.moved[0].line, "Lok7x");
  EXPECT_EQ(cleared.moved[1].line, "Lok 9");
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nWeiche 3 1\r\nNotaus\r\n");

  const std::string aside = Read(std::string(kRefusedLinesName));
  EXPECT_TRUE(Contains(aside, ": moved out of aktuell.txt, which the station refused\r\n")) << aside;
  EXPECT_TRUE(Contains(aside, "# line 2: the station cannot read a locomotive number in it ('7x' ist kein "
                              "gültiger Integerwert)\r\nLok7x\r\n"))
      << aside;
  EXPECT_TRUE(Contains(aside, "# line 4: locomotive 9 has no speed file Lok9S.txt")) << aside;

  // Now the waiting command is merged, and a second clearing finds nothing.
  Writer().Apply({.number = 7, .speed_value = 5});
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nWeiche 3 1\r\nNotaus\r\nLok07\r\n");
  const auto before = Files();
  EXPECT_TRUE(Writer().ClearMailbox().moved.empty());
  EXPECT_TRUE(Unchanged(before));
}

TEST_F(MailboxBoundsTest, ALineLeftAloneByClearingIsStillExamined) {
  Loco(8);
  Write("aktuell.txt", "Lok7x\r\nLok 8\r\n");
  Writer().ClearMailbox();
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nLok 8\r\n");
  Write("aktuell.txt", "Weiche 4 0\r\nLok 77\r\n");
  Writer().ClearMailbox();
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 4 0\r\n\r\n") << "an order is not doubled";
  Write("aktuell.txt", "Lok 77\r\nLok 77\r\n");
  Writer().ClearMailbox();
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
}

TEST_F(MailboxBoundsTest, AnOversizedMailboxIsMovedAsideWhole) {
  const std::string mailbox = "Lok 8\r\n" + std::string(200000, 'x') + "\r\n";
  Write("aktuell.txt", mailbox);
  const ClearedMailbox cleared = Writer().ClearMailbox();
  EXPECT_EQ(cleared.oversized_bytes, mailbox.size());
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  const std::string aside = Read(std::string(kRefusedLinesName));
  EXPECT_LE(aside.size(), kRefusedFileLimit);
  EXPECT_TRUE(Contains(aside, "which held 200009 bytes, more than the 65536 the station reads")) << aside.substr(0, 300);
  EXPECT_TRUE(Contains(aside, "\r\nLok 8\r\nxxxx"));
  Writer().WriteOrder(extended::TurnoutOrder{12, 1});
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\n");
}

TEST_F(MailboxBoundsTest, AMailboxHeldLockedCannotBeCleared) {
  Write("aktuell.txt", "Lok7x\r\nLok 8\r\n");
  HoldLocked("aktuell.txt");
  try {
    Writer().ClearMailbox();
    ADD_FAILURE() << "cleared";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::MailboxBlocked);
    EXPECT_TRUE(Contains(error.what(), "It cannot be cleared from here.")) << error.what();
  }
  EXPECT_EQ(Read("aktuell.txt"), "Lok7x\r\nLok 8\r\n");
}

TEST_F(MailboxBoundsTest, TheSideFileKeepsItsBound) {
  Loco(8);
  const std::string line = "Lok7x " + std::string(1000, 'y');
  for (int round = 0; round < 200; ++round) {
    Write("aktuell.txt", "Lok 8\r\n" + line + std::to_string(round) + "\r\n");
    ASSERT_EQ(Writer().ClearMailbox().moved.size(), 1u);
  }
  const std::string aside = Read(std::string(kRefusedLinesName));
  EXPECT_LE(aside.size(), kRefusedFileLimit);
  EXPECT_GT(aside.size(), kRefusedFileLimit / 2);
  EXPECT_TRUE(aside.starts_with("# [older lines dropped: this file keeps the last 131072 bytes]\r\n"));
  EXPECT_TRUE(Contains(aside, line + "199\r\n")) << "the newest stay";
  EXPECT_FALSE(Contains(aside, line + "0\r\n"));
}

// --- Clearing with the waiting command ----------------------------------------------

// The user's clear carries out the command that waited for it in the command's one
// mailbox swap: the refused lines go aside, every other line stays, the command's line
// goes last, and the mailbox is swapped once, so no other program's mailbox can come
// between the clear and the command.
TEST_F(MailboxBoundsTest, ClearingWithTheWaitingCommandIsOneSwap) {
  const std::string blocked = "Lok 8\r\nLok7x\r\nWeiche 3 1\r\nLok 9\r\n";
  const struct {
    const char* name;
    std::function<void(CommandWriter&)> command;
    std::string mailbox;  // afterwards
  } cases[] = {
      {"speed", [](CommandWriter& w) { w.Apply({.number = 8, .speed_value = 5}); }, "Weiche 3 1\r\nLok08\r\n"},
      {"extended", [](CommandWriter& w) { w.ApplyExtended({.number = 300, .speed_code = 7}); },
       "Lok 8\r\nWeiche 3 1\r\nDcc 300\r\n"},
      {"turnout", [](CommandWriter& w) { w.WriteOrder(extended::TurnoutOrder{12, 1}); },
       "Lok 8\r\nWeiche 3 1\r\nWeiche 12 1\r\n"},
      {"stop", [](CommandWriter& w) { w.WriteStop(); }, "Lok 8\r\nWeiche 3 1\r\nNotaus\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Empty();
    Loco(8);
    Write("aktuell.txt", blocked);
    int swaps = 0;
    Writer().SetBeforeSwapHook([&] { ++swaps; });
    const ClearedMailbox cleared = Writer().ClearMailboxWith([&] { c.command(Writer()); });
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(Read("aktuell.txt"), c.mailbox);
    ASSERT_EQ(cleared.moved.size(), 2u);
    EXPECT_EQ(cleared.moved[0].line, "Lok7x");
    EXPECT_EQ(cleared.moved[1].line, "Lok 9");
    const std::string aside = Read(std::string(kRefusedLinesName));
    EXPECT_TRUE(Contains(aside, ": moved out of aktuell.txt, which the station refused\r\n")) << aside;
    EXPECT_TRUE(Contains(aside, "\r\nLok7x\r\n")) << aside;
    EXPECT_TRUE(Contains(aside, "\r\nLok 9\r\n")) << aside;
  }
}

// Another program renames its own mailbox into place at the very moment of the swap: it
// is merged with as always, and cleared in turn, the command's line kept.
TEST_F(MailboxBoundsTest, AMailboxRenamedInAtTheSwapIsClearedInTurn) {
  Loco(8);
  Write("aktuell.txt", "Lok7x\r\nLok 8\r\n");
  bool renamed = false;
  Writer().SetBeforeSwapHook([&] {
    if (std::exchange(renamed, true)) return;
    Write("other.tmp", "Lok5y\r\nWeiche 4 0\r\n");
    std::filesystem::rename(Dir() / "other.tmp", Dir() / "aktuell.txt");
  });
  const ClearedMailbox cleared = Writer().ClearMailboxWith([&] { Writer().WriteOrder(extended::TurnoutOrder{12, 1}); });
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 4 0\r\nWeiche 12 1\r\n");
  ASSERT_EQ(cleared.moved.size(), 1u);
  EXPECT_EQ(cleared.moved[0].line, "Lok5y");
}

// What cannot go with the command: a refused command clears all the same; an oversized
// mailbox goes whole first; a locked one is not cleared and the command not run.
TEST_F(MailboxBoundsTest, ClearingWithACommandThatCannotGoWithIt) {
  Loco(8);
  Write("aktuell.txt", "Lok7x\r\nLok 8\r\n");
  try {
    Writer().ClearMailboxWith([&] { Writer().Apply({.number = 8, .speed_value = 99}); });
    ADD_FAILURE() << "a speed value of 99 taken";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::SpeedOutOfRange);
  }
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nLok 8\r\n");
  EXPECT_TRUE(Contains(Read(std::string(kRefusedLinesName)), "\r\nLok7x\r\n"));

  // Cleared, the mailbox would still pass the station's limit with the order: the order
  // is refused, the clear made alone, the refused line in the side file once.
  Empty();
  std::string full = "Lok7x\r\n";
  while (full.size() + 12 <= 65534 - 14) full += "Weiche 1 1\r\n";
  full += "Weiche 2 1" + std::string(65534 - full.size() - 12, ' ') + "\r\n";
  ASSERT_EQ(full.size(), 65534u);
  Write("aktuell.txt", full);
  try {
    Writer().ClearMailboxWith([&] { Writer().WriteOrder(extended::TurnoutOrder{12, 1}); });
    ADD_FAILURE() << "a mailbox past the limit written";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::MailboxFull) << error.what();
  }
  EXPECT_EQ(Read("aktuell.txt"), full.substr(7));
  const std::string aside = Read(std::string(kRefusedLinesName));
  EXPECT_EQ(aside.find("\r\nLok7x\r\n"), aside.rfind("\r\nLok7x\r\n")) << aside;

  Empty();
  const std::string oversized = "Lok 8\r\n" + std::string(70000, 'x') + "\r\n";
  Write("aktuell.txt", oversized);
  const ClearedMailbox cleared =
      Writer().ClearMailboxWith([&] { Writer().WriteOrder(extended::TurnoutOrder{12, 1}); });
  EXPECT_EQ(cleared.oversized_bytes, oversized.size());
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\n");

  Empty();
  Write("aktuell.txt", "Lok7x\r\nLok 8\r\n");
  HoldLocked("aktuell.txt");
  bool ran = false;
  try {
    Writer().ClearMailboxWith([&] { ran = true; });
    ADD_FAILURE() << "cleared";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::MailboxBlocked);
    EXPECT_TRUE(Contains(error.what(), "It cannot be cleared from here.")) << error.what();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(Read("aktuell.txt"), "Lok7x\r\nLok 8\r\n");
}

// --- New extended locomotives --------------------------------------------------------

TEST(NewLocoBudget, SoManyAMinuteAndSoManyInAll) {
  NewLocoBudget budget({.per_minute = 3, .in_all = 5});
  const NewLocoBudget::Clock::time_point t{};
  EXPECT_EQ(budget.Take(1, t), "");
  EXPECT_EQ(budget.Take(2, t + 10s), "");
  EXPECT_EQ(budget.Take(3, t + 20s), "");
  const std::string minute = budget.Take(4, t + 30s);
  EXPECT_TRUE(Contains(minute, "locomotive 4: no new locomotive is created now: 3 were created from the network "
                               "within the last minute, the most in a minute; try again in 30 s"))
      << minute;
  EXPECT_EQ(budget.Take(4, t + 60s), "") << "the first has left the minute";
  EXPECT_EQ(budget.Take(5, t + 200s), "");
  const std::string all = budget.Take(6, t + 400s);
  EXPECT_TRUE(Contains(all, "5 have been created from the network since the station started")) << all;
  EXPECT_TRUE(Contains(all, "dccthrottle --dcc 6")) << all;
}

TEST(NewLocoBudget, TheServersNumbers) {
  EXPECT_EQ(NewLocoBudget::kPerMinute, 10);
  EXPECT_EQ(NewLocoBudget::kInAll, 99);
  NewLocoBudget budget;
  const NewLocoBudget::Clock::time_point t{};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(budget.Take(100 + i, t), "") << i;
  EXPECT_NE(budget.Take(200, t), "");
}

TEST_F(MailboxBoundsTest, NewLocomotivesFromTheNetworkAreBoundedAndThoseWithFilesAreNot) {
  auto budget = std::make_shared<NewLocoBudget>(NewLocoBudget::Numbers{.per_minute = 2, .in_all = 99});
  CommandWriter writer(Dir(), WriterOptions{.extended = true, .new_locos = budget});
  Write("Dcc500.txt", "+0\r\n128\r\nlang\r\n");
  writer.ApplyExtended({.number = 300});
  writer.ApplyExtended({.number = 301});
  const auto before = Files();
  try {
    writer.ApplyExtended({.number = 302});
    ADD_FAILURE() << "a third new one within the minute";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::NoNewLocomotive);
    EXPECT_TRUE(error.IsRefusal());
    EXPECT_TRUE(Contains(error.what(), "locomotive 302: no new locomotive is created now")) << error.what();
  }
  EXPECT_THROW(writer.WriteOrder(extended::LocoOrder{303}), CommandError);
  EXPECT_TRUE(Unchanged(before));
  // Those that have their file are not limited, however many.
  for (int i = 0; i < 5; ++i) writer.ApplyExtended({.number = 300, .speed_code = 2 + i});
  writer.ApplyExtended({.number = 500, .speed_code = 9});
  EXPECT_EQ(Read("Dcc500.txt").substr(0, 5), "+9\r\n1");
  // Without a budget (dccthrottle) there is no bound.
  for (int n = 302; n < 310; ++n) Writer().ApplyExtended({.number = n});
}

}  // namespace
}  // namespace dcc::throttle
