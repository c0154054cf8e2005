// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer on real files in a scratch directory.
#include "throttle/command_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "roster/roster_file.h"
#include "tests/throttle/throttle_test_support.h"

namespace dcc::throttle {
namespace {

using namespace std::chrono_literals;
using NameSet = std::set<std::string>;

// Nine lines, FL first and then F1 to F8, so function n stands on line n + 1. It is spelled the
// way the writer itself spells a function file; the test that expects an unchanged file to keep
// its inode depends on that.
constexpr std::string_view kAllOff = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";

// Leaves direction and functions ungiven, so the writer fills them in from the locomotive's files,
// or with forward and off when there are none.
LocoCommand Speed(int number, int value) { return {.number = number, .speed_value = value}; }

class CommandWriterTest : public test::ScratchDirTest {
 protected:
  // A locomotive another program drives: its files, so that the station takes a mailbox
  // naming it.
  void OthersLoco(int number) {
    Write("Lok" + std::to_string(number) + "S.txt", "+00\r\n");
    Write("Lok" + std::to_string(number) + "F.txt", kAllOff);
  }

  // Built on first use, which is in the test body and so after SetUp. Later calls return the same
  // object, so a hook stays set for the rest of the test and also runs for later calls that swap
  // the mailbox.
  CommandWriter& Writer() {
    if (!writer_) writer_.emplace(Dir());
    return *writer_;
  }

 private:
  std::optional<CommandWriter> writer_;
};

// --- Files and mailbox -------------------------------------------------------------

TEST_F(CommandWriterTest, WritesBothFilesAndATwoLineMailboxIntoAnEmptyDirectory) {
  const AppliedCommand applied = Writer().Apply(
      {.number = 7, .speed_value = 5, .functions = {{0, true}, {3, true}}});

  EXPECT_EQ(Read("Lok7S.txt"), "+05\r\n");
  EXPECT_EQ(Read("Lok7F.txt"), "1\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\n");  // one locomotive: its line twice
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Lok7F.txt", "aktuell.txt"}));
  EXPECT_EQ(applied.entry.line, "Lok07");
  // The returned state must equal what a fresh read of the files gives, so callers can report it
  // without reading again.
  EXPECT_EQ(applied.state, Writer().ReadState(7));
  EXPECT_TRUE(applied.state.has_files);
}

TEST_F(CommandWriterTest, ReplacesTheMarkerInsteadOfMergingWithIt) {
  Write("aktuell.txt", test::kMarker);
  Writer().Apply(Speed(12, 3));
  EXPECT_EQ(Read("aktuell.txt"), "Lok12\r\nLok12\r\n");  // no "Lok 3": it would name loco 3
}

TEST_F(CommandWriterTest, MergesWithAMailboxNotYetTaken) {
  OthersLoco(5);
  Write("aktuell.txt", "Lok05\r\nNotaus\r\nsome note\r\n");
  Writer().Apply(Speed(7, 2));
  EXPECT_EQ(Read("aktuell.txt"), "Lok05\r\nNotaus\r\nsome note\r\nLok07\r\n");
}

TEST_F(CommandWriterTest, ALaterCommandSupersedesOneNotYetTaken) {
  Write("aktuell.txt", test::kMarker);
  // The mailbox goes from Lok07 twice, to the same with Lok05 behind it, to Lok05 and Lok07: the
  // second command for 7 removes both older lines and adds its own at the end. Two lines remain,
  // so nothing is doubled.
  Writer().Apply({.number = 7, .speed_value = 9, .direction = Direction::Reverse});
  Writer().Apply(Speed(5, 2));
  Writer().Apply({.number = 7, .functions = {{0, true}}});

  EXPECT_EQ(Read("aktuell.txt"), "Lok05\r\nLok07\r\n");
  EXPECT_EQ(Read("Lok7S.txt"), "-09\r\n");  // what the second command for 7 left as it was
  EXPECT_EQ(Read("Lok7F.txt"), "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}

TEST_F(CommandWriterTest, RenamesNewFilesIntoPlaceAndLeavesUnchangedOnesAlone) {
  Write("Lok7S.txt", "+05\r\n");
  Write("Lok7F.txt", kAllOff);
  Write("aktuell.txt", test::kMarker);
  // A reader that opened the old speed file keeps seeing it whole: it was not written in place.
  const int old_speed = ::open((Dir() / "Lok7S.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_speed, 0);
  // The open descriptor keeps the old speed file's inode in use, so the new file cannot get the
  // same number by chance and the comparison below is sound.
  const ino_t speed_inode = Inode("Lok7S.txt");
  const ino_t function_inode = Inode("Lok7F.txt");
  const ino_t mailbox_inode = Inode("aktuell.txt");

  Writer().Apply(Speed(7, 9));

  // The file holds five bytes; the zeroed rest of the buffer ends the string for the comparison.
  char seen[8] = {};
  EXPECT_EQ(::pread(old_speed, seen, sizeof seen, 0), 5);
  EXPECT_STREQ(seen, "+05\r\n");
  ::close(old_speed);
  EXPECT_NE(Inode("Lok7S.txt"), speed_inode);
  EXPECT_EQ(Read("Lok7S.txt"), "+09\r\n");
  EXPECT_EQ(Inode("Lok7F.txt"), function_inode);  // it already held the functions
  EXPECT_NE(Inode("aktuell.txt"), mailbox_inode);  // swapped in, not written in place
}

TEST_F(CommandWriterTest, WritesTheMailboxUnderATemporaryNameBeforeTheSwap) {
  OthersLoco(5);
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");
  NameSet at_swap;
  std::string temp_text;
  std::string mailbox_at_swap;
  Writer().SetBeforeSwapHook([&] {
    at_swap = Names();
    for (const std::string& name : at_swap) {
      if (name.starts_with("aktuell.txt.tmp-")) temp_text = Read(name);
    }
    mailbox_at_swap = Read("aktuell.txt");
  });
  Writer().Apply(Speed(7, 2));

  EXPECT_EQ(at_swap.size(), 6u);  // the four locomotive files, the mailbox, its new text
  EXPECT_EQ(temp_text, "Lok05\r\nLok05\r\nLok07\r\n");
  EXPECT_EQ(mailbox_at_swap, "Lok05\r\nLok05\r\n");
  EXPECT_EQ(Read("aktuell.txt"), temp_text);
  EXPECT_EQ(Names(), (NameSet{"Lok5S.txt", "Lok5F.txt", "Lok7S.txt", "Lok7F.txt", "aktuell.txt"}));
}

TEST_F(CommandWriterTest, KeepsWhatTheFilesHoldForWhatTheCommandDoesNotGive) {
  Write("Lok7S.txt", "-07\r\n");
  // A function file may be shorter than nine lines: the missing F3 to F8 count as off, and the
  // rewritten file has all nine. The changes are applied in the order given, so F2 ends up on.
  Write("Lok7F.txt", "0\r\n0\r\n1\r\n");
  Writer().Apply({.number = 7, .functions = {{0, true}, {2, false}, {2, true}, {8, true}}});
  EXPECT_EQ(Read("Lok7S.txt"), "-07\r\n");
  // The later change of F2 wins.
  EXPECT_EQ(Read("Lok7F.txt"), "1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n");
}

// --- Other writers at the worst moment ------------------------------------------------

TEST_F(CommandWriterTest, MergesAgainWhenAnotherProgramRenamesItsMailboxInBetween) {
  OthersLoco(5);
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");
  int swaps = 0;
  Writer().SetBeforeSwapHook([&] {
    // The other program read the same mailbox and renames its own, not merged, into place.
    if (++swaps == 1) RenameIntoPlace("aktuell.txt", "Lok09\r\nLok09\r\n");
  });
  Writer().Apply(Speed(7, 2));

  // Its lines stay, ours goes last; the line it replaced is its own business and does not
  // come back.
  EXPECT_EQ(Read("aktuell.txt"), "Lok09\r\nLok09\r\nLok07\r\n");
  EXPECT_EQ(swaps, 2);
  EXPECT_EQ(Names(), (NameSet{"Lok5S.txt", "Lok5F.txt", "Lok7S.txt", "Lok7F.txt", "aktuell.txt"}));
}

// The station takes a mailbox with "Notaus" between the writer's read and its swap, and
// the other program puts its next mailbox in place: the stop ran once and must not come
// back with the writer's command (the next "Notaus-Reset" would stop again).
TEST_F(CommandWriterTest, ATakenStopDoesNotComeBackWhenTheNextMailboxIsInPlaceMeanwhile) {
  OthersLoco(5);
  Write("aktuell.txt", "Notaus\r\nLok05\r\n");
  int swaps = 0;
  Writer().SetBeforeSwapHook([&] {
    if (++swaps == 1) {
      RenameIntoPlace("aktuell.txt", std::string(test::kMarker));  // the station took it
      RenameIntoPlace("aktuell.txt", "Lok09\r\nLok09\r\n");      // the other program's next
    }
  });
  Writer().Apply(Speed(7, 2));

  EXPECT_EQ(Read("aktuell.txt"), "Lok09\r\nLok09\r\nLok07\r\n");
  EXPECT_EQ(swaps, 2);
}

TEST_F(CommandWriterTest, KeepsTryingWhileOtherProgramsRenameInBetween) {
  Write("aktuell.txt", test::kMarker);
  int swaps = 0;
  Writer().SetBeforeSwapHook([&] {
    ++swaps;
    if (swaps <= 3) {
      RenameIntoPlace("aktuell.txt", "Lok1" + std::to_string(swaps) + "\r\nLok99\r\n");
    }
  });
  Writer().Apply(Speed(7, 2));
  EXPECT_EQ(swaps, 4);
  // Each program's mailbox replaced the one before; ours is merged into the last.
  EXPECT_EQ(Read("aktuell.txt"), "Lok13\r\nLok99\r\nLok07\r\n");
}

TEST_F(CommandWriterTest, StartsAgainFromTheMarkerWhenTheStationTookTheMailboxInBetween) {
  OthersLoco(5);
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");
  int swaps = 0;
  Writer().SetBeforeSwapHook([&] {
    if (++swaps == 1) Write("aktuell.txt", test::kMarker);  // the station rewrites in place
  });
  Writer().Apply(Speed(7, 2));
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\n");  // loco 5 went out already
  EXPECT_EQ(swaps, 2);
}

TEST_F(CommandWriterTest, CreatesAMissingMailboxUnlessAnotherProgramDoesSoInBetween) {
  OthersLoco(9);
  int swaps = 0;
  Writer().SetBeforeSwapHook([&] {
    if (++swaps == 1) RenameIntoPlace("aktuell.txt", "Lok09\r\nLok09\r\n");
  });
  Writer().Apply(Speed(7, 2));
  EXPECT_EQ(Read("aktuell.txt"), "Lok09\r\nLok09\r\nLok07\r\n");
  EXPECT_EQ(Names(), (NameSet{"Lok9S.txt", "Lok9F.txt", "Lok7S.txt", "Lok7F.txt", "aktuell.txt"}));
}

// --- Emergency stop ----------------------------------------------------------------------

TEST_F(CommandWriterTest, WritesAStopAndTakesItBackWhenNotTaken) {
  Write("aktuell.txt", test::kMarker);
  EXPECT_EQ(Writer().WriteStop().line, "Notaus");
  EXPECT_EQ(Read("aktuell.txt"), "Notaus\r\nNotaus\r\n");
  // Removing both stop lines leaves nothing, so the marker is put back rather than an empty
  // mailbox.
  EXPECT_TRUE(Writer().TakeBackStop());
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);  // no stop waits for the next reset
}

TEST_F(CommandWriterTest, TakesBackOnlyTheStopFromAMergedMailbox) {
  OthersLoco(5);
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");
  Writer().WriteStop();
  EXPECT_EQ(Read("aktuell.txt"), "Lok05\r\nLok05\r\nNotaus\r\n");
  Writer().Apply(Speed(7, 3));
  EXPECT_TRUE(Writer().TakeBackStop());
  EXPECT_EQ(Read("aktuell.txt"), "Lok05\r\nLok05\r\nLok07\r\n");
}

TEST_F(CommandWriterTest, FindsNoStopToTakeBackOnceTheStationTookIt) {
  Write("aktuell.txt", test::kMarker);
  Writer().WriteStop();
  Write("aktuell.txt", test::kMarker);
  EXPECT_FALSE(Writer().TakeBackStop());
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);

  // The station takes it just as the stop is being taken back.
  Writer().WriteStop();
  int swaps = 0;
  // Set after WriteStop, so the counter sees just the swaps of TakeBackStop. Its first attempt
  // finds the mailbox changed; the second finds the marker and no stop, hence false.
  Writer().SetBeforeSwapHook([&] {
    if (++swaps == 1) Write("aktuell.txt", test::kMarker);
  });
  EXPECT_FALSE(Writer().TakeBackStop());
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
}

// --- Taken or not ----------------------------------------------------------------------

TEST_F(CommandWriterTest, TellsWhetherTheStationTookAnEntry) {
  const MailboxEntry entry = Writer().Apply(Speed(7, 2)).entry;
  EXPECT_FALSE(Writer().IsTaken(entry));
  // With no time to wait, the current state is the answer.
  EXPECT_FALSE(Writer().WaitUntilTaken(entry, 0ms));

  // The entry was written as Lok07, but an entry counts as waiting as long as some line names the
  // same locomotive, however it is spelled.
  Write("aktuell.txt", "Lok 7\r\nLok05\r\n");  // another program names loco 7 as well
  EXPECT_FALSE(Writer().IsTaken(entry));
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");  // taken, and someone wrote a new one since
  EXPECT_TRUE(Writer().IsTaken(entry));
  Write("aktuell.txt", test::kMarker);
  EXPECT_TRUE(Writer().IsTaken(entry));
  std::filesystem::remove(Dir() / "aktuell.txt");
  EXPECT_FALSE(Writer().IsTaken(entry));  // without a mailbox the station takes nothing
}

TEST_F(CommandWriterTest, TellsWhetherTheStationTookTheMailboxWhoeverWroteIt) {
  const struct {
    const char* mailbox;  // nullptr: none
    bool taken;
  } cases[] = {
      {"Lok 3\r\n", true},              // the station's marker
      {"Lok 3\n", false},                // not the station's own marker: another program's line
      {"Lok05\r\nLok05\r\n", false},  // another program's, waiting
      {"Lok7x\r\nLok07\r\n", false},  // one the station refuses, waiting for good
      {"Notaus\r\nNotaus\r\n", false},
      {nullptr, false},                 // without a mailbox the station takes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox ? c.mailbox : "none");
    std::filesystem::remove(Dir() / "aktuell.txt");
    if (c.mailbox) Write("aktuell.txt", c.mailbox);
    EXPECT_EQ(Writer().MailboxTaken(), c.taken);
  }
}

TEST_F(CommandWriterTest, NamesALocomotiveInTheRosterAndRefusesWhatTheRosterWould) {
  Write("roster.txt", "# ours\r\n7;Class 218;Light\r\n");
  Writer().SetRosterEntry(1234, "Class 66", "Lights/Bell/*Horn");
  EXPECT_EQ(Read("roster.txt"), "# ours\r\n7;Class 218;Light\r\n1234;Class 66;Lights/Bell/*Horn\r\n");
  EXPECT_THROW(Writer().SetRosterEntry(12, "Class 218", ""), roster::RosterError) << "a name another one has";
  EXPECT_THROW(Writer().SetRosterEntry(12, "A;B", ""), roster::RosterError);
  Writer().SetRosterEntry(7, "", "");
  EXPECT_EQ(Read("roster.txt"), "# ours\r\n1234;Class 66;Lights/Bell/*Horn\r\n");
}

TEST_F(CommandWriterTest, WaitsUntilTheStationWritesTheMarker) {
  const MailboxEntry entry = Writer().WriteStop();
  // The writer was already built by WriteStop above, so the two threads do not race to create it.
  // The marker may be written before or after the wait begins; both orders must give true, and the
  // 60 s are just an upper bound.
  std::future<bool> taken =
      std::async(std::launch::async, [&] { return Writer().WaitUntilTaken(entry, 60s); });
  Write("aktuell.txt", test::kMarker);
  EXPECT_TRUE(taken.get());
}

// --- Reading the files ------------------------------------------------------------------

TEST_F(CommandWriterTest, ReadsMissingFilesAsStoppedForwardAndAllOff) {
  const LocoState state = Writer().ReadState(42);
  EXPECT_EQ(state, (LocoState{.number = 42}));
  EXPECT_FALSE(state.has_files);

  Write("Lok42F.txt", "0\r\n1\r\n");  // one file is enough to have files
  const LocoState functions_only = Writer().ReadState(42);
  EXPECT_TRUE(functions_only.has_files);
  EXPECT_EQ(functions_only.speed_value, kStopValue);
  EXPECT_TRUE(functions_only.functions[1]);
}

TEST_F(CommandWriterTest, ListsTheLocomotivesThatHaveFiles) {
  // The files are empty, so the names alone decide. Skipped are the leading zero in Lok07S, the
  // numbers 0 and 100, the mailbox and a temporary name. Either file is enough (7 and 12), both
  // count once (99), and the result is in numerical order.
  for (const char* name : {"Lok7S.txt", "Lok12F.txt", "Lok99S.txt", "Lok99F.txt", "Lok07S.txt",
                           "Lok0S.txt", "Lok100S.txt", "aktuell.txt", "Lok5S.txt.tmp-1-2"}) {
    Write(name, "");
  }
  EXPECT_EQ(Writer().LocosWithFiles(), (std::vector<int>{7, 12, 99}));
}

TEST_F(CommandWriterTest, ReportsAFileThatCannotBeReadAndTouchesNothing) {
  Write("aktuell.txt", test::kMarker);
  Write("Lok7S.txt", "+x5\r\n");
  try {
    // The command gives no speed, so the writer needs the value from the file and may not replace
    // it with a default.
    Writer().Apply({.number = 7, .functions = {{1, true}}});
    FAIL() << "a speed file without a value was taken";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), CommandError::Kind::UnreadableFile);
    EXPECT_FALSE(error.IsRefusal());
    EXPECT_STREQ(error.what(),
                 "Lok7S.txt holds no speed value ('x5' ist kein gültiger Integerwert)");
  }
  // No Lok7F.txt either: the state is read completely before the first file is written.
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "aktuell.txt"}));
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);

  // Something that exists but cannot be read as a file is an error, not a missing file with
  // default values.
  std::filesystem::create_directory(Dir() / "Lok8S.txt");
  EXPECT_THROW(Writer().ReadState(8), CommandError);
}

// The station refuses a mailbox over 64 KB and a locomotive file over 4 KB whole; the
// writer must neither merge into such a mailbox (it would stay refused) nor take such a
// file's state, and must leave both as they are. (The locomotive's own files are written
// before the mailbox is read, as for every command.)
TEST_F(CommandWriterTest, LeavesFilesTheStationWouldRefuseForTheirSizeAlone) {
  // 7 + 65536 + 2 = 65545 bytes, just over the limit of 65536.
  const std::string longMailbox = "Lok05\r\n" + std::string(64 * 1024, 'x') + "\r\n";
  Write("aktuell.txt", longMailbox);
  EXPECT_THROW(Writer().Apply(Speed(7, 2)), CommandError);
  EXPECT_EQ(Read("aktuell.txt"), longMailbox);

  Write("aktuell.txt", test::kMarker);
  // 5 + 4096 + 2 = 4103 bytes. The speed stands on the first line, so it is the size that makes
  // the file unreadable.
  const std::string longSpeedFile = "+05\r\n" + std::string(4096, ' ') + "\r\n";
  Write("Lok7S.txt", longSpeedFile);
  try {
    Writer().Apply({.number = 7, .functions = {{1, true}}});
    FAIL() << "a speed file over the limit was taken";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), CommandError::Kind::UnreadableFile);
  }
  EXPECT_EQ(Read("Lok7S.txt"), longSpeedFile);
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
}

TEST_F(CommandWriterTest, WaitsForAFileThatTheStationHoldsLockedAndThenGivesUp) {
  Write("Lok7S.txt", "+05\r\n");
  const int held = ::open((Dir() / "Lok7S.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, so it also blocks the writer's own
  // descriptor within this one process. Closing it below releases the lock, and the next read
  // succeeds.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  try {
    Writer().ReadState(7);
    FAIL() << "read a file held locked";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), CommandError::Kind::UnreadableFile);
    EXPECT_STREQ(error.what(), "cannot read Lok7S.txt: Resource temporarily unavailable");
  }
  ::close(held);
  EXPECT_EQ(Writer().ReadState(7).speed_value, 5);
}

TEST_F(CommandWriterTest, ReportsADirectoryThatCannotBeWritten) {
  // A separate writer, because the fixture's one works in a directory that exists. Missing
  // locomotive files count as default state, so the failure first shows when the speed file is
  // written.
  CommandWriter writer(Dir() / "missing");
  try {
    writer.Apply(Speed(7, 3));
    FAIL() << "wrote into a missing directory";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), CommandError::Kind::CannotWrite);
    EXPECT_STREQ(error.what(), "cannot write Lok7S.txt: No such file or directory");
  }
  // A missing directory must not look like one without locomotives.
  EXPECT_THROW(writer.LocosWithFiles(), CommandError);
}

// --- Refusals ----------------------------------------------------------------------------

TEST_F(CommandWriterTest, RefusesBadCommandsBeforeTouchingAnyFile) {
  // One bad command with the refusal it must cause. The last row puts a valid function before the
  // bad one, to show that no part of such a command is carried out.
  struct Case {
    LocoCommand command;
    CommandError::Kind kind;
    const char* message;
  };
  using Kind = CommandError::Kind;
  // clang-format off
  const Case cases[] = {
    {{.number = 0},                        Kind::NumberOutOfRange, "locomotive 0: numbers run from 1 to 99"},
    {{.number = 100},                      Kind::NumberOutOfRange, "locomotive 100: numbers run from 1 to 99"},
    {{.number = -7, .speed_value = 3},     Kind::NumberOutOfRange, "locomotive -7: numbers run from 1 to 99"},
    {{.number = 7, .speed_value = 16},     Kind::SpeedOutOfRange,
     "locomotive 7: speed value 16 is outside 0 to 15 (0 stop, 1 emergency stop, 2 to 15 the speed steps 1 to 14)"},
    {{.number = 7, .speed_value = -1},     Kind::SpeedOutOfRange,
     "locomotive 7: speed value -1 is outside 0 to 15 (0 stop, 1 emergency stop, 2 to 15 the speed steps 1 to 14)"},
    {{.number = 7, .functions = {{9, true}}},               Kind::UnknownFunction,
     "locomotive 7: there is no function F9 (only FL and F1 to F8)"},
    {{.number = 7, .functions = {{1, true}, {-1, false}}},  Kind::UnknownFunction,
     "locomotive 7: there is no function F-1 (only FL and F1 to F8)"},
  };
  // clang-format on
  Write("aktuell.txt", test::kMarker);
  // An existing file with known content, so that a write before the check would show as a change.
  Write("Lok7S.txt", "+05\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Writer().Apply(c.command);
      // Does not leave the test as FAIL would, so the remaining cases still run.
      ADD_FAILURE() << "not refused";
    } catch (const CommandError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_TRUE(error.IsRefusal());
      EXPECT_STREQ(error.what(), c.message);
    }
    // The same check must refuse the command on its own, without a writer or a directory.
    EXPECT_THROW(CheckCommand(c.command), CommandError);
    EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "aktuell.txt"}));
    EXPECT_EQ(Read("Lok7S.txt"), "+05\r\n");
    EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  }
  EXPECT_THROW(Writer().ReadState(0), CommandError);
  EXPECT_THROW(Writer().ReadState(100), CommandError);
}

}  // namespace
}  // namespace dcc::throttle
