// SPDX-License-Identifier: GPL-3.0-or-later
// The roster file in a scratch working directory: read as the station reads its files,
// one locomotive written in place whole, and the look for changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "roster/roster_file.h"
#include "roster/roster_watch.h"
#include "tests/support/work_dir.h"

namespace dcc::roster {
namespace {

using test::ReadFile;
using test::RenameIntoPlace;
using test::WriteFile;

class RosterFileTest : public test::WorkDirTest {
 protected:
  std::vector<std::string> FilesHere() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(RosterFileTest, LoadTakesWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::size_t entries;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
    {"missing", [] {}, 0, {}},
    {"two entries and a bad line",
     [] { WriteFile("roster.txt", "3;Shunter\r\n0;Zero\r\n1234;Class 66;Lights/*Horn\r\n"); }, 2,
     {"roster.txt Zeile 2 übersprungen: Lok-Nummer 1 bis 10239 erwartet"}},
    {"at the bound", [] { WriteFile("roster.txt", "3;A\n" + std::string(kMaxFileBytes - 4, '#')); },
     1, {}},
    {"one byte over", [] { WriteFile("roster.txt", "3;A\n" + std::string(kMaxFileBytes - 3, '#')); },
     0, {"Datei roster.txt ist größer als 16384 Bytes"}},
    {"a directory instead", [] { test::MakeDirectoryInstead("roster.txt"); }, 0,
     {"Datei roster.txt kann nicht geöffnet werden"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("roster.txt");
    c.make();
    const RosterRead read = LoadRoster(Dir());
    EXPECT_EQ(read.roster.entries.size(), c.entries);
    EXPECT_EQ(read.messages, c.messages);
  }
}

TEST_F(RosterFileTest, LoadRefusesAFileHeldLocked) {
  WriteFile("roster.txt", "3;Shunter\n");
  test::HeldLock lock("roster.txt");
  ASSERT_TRUE(lock.Held());
  const RosterRead read = LoadRoster(Dir());
  EXPECT_TRUE(read.roster.entries.empty());
  EXPECT_EQ(read.messages, (std::vector<std::string>{"Datei roster.txt kann nicht geöffnet werden"}));
}

TEST_F(RosterFileTest, SetCreatesReplacesAndRemoves) {
  SetRosterEntry(Dir(), 1234, "Class 66", "Lights/Bell/*Horn");
  EXPECT_EQ(ReadFile("roster.txt"), "1234;Class 66;Lights/Bell/*Horn\r\n");
  WriteFile("roster.txt", "# mine\n1234;Class 66;Lights\n3;Shunter\n");
  SetRosterEntry(Dir(), 3, "Shunter V60", "Light//*Whistle");
  EXPECT_EQ(ReadFile("roster.txt"), "# mine\n1234;Class 66;Lights\n3;Shunter V60;Light//*Whistle\n");
  SetRosterEntry(Dir(), 1234, "", "");
  EXPECT_EQ(ReadFile("roster.txt"), "# mine\n3;Shunter V60;Light//*Whistle\n");
  EXPECT_EQ(FilesHere(), (std::vector<std::string>{"roster.txt"}));  // no temporary file left
}

TEST_F(RosterFileTest, RefusalsTouchNothing) {
  const std::string before = "3;Shunter\n";
  WriteFile("roster.txt", before);
  struct Case {
    const char* what;
    int number;
    std::string name, labels;
    std::string message;
  };
  const std::vector<Case> cases = {
    {"number", 0, "X", "", "Lok 0: Lok-Nummer 1 bis 10239 erwartet"},
    {"slash", 7, "A/B", "", "Lok 7: / ist im Namen nicht erlaubt"},
    {"name taken", 7, "Shunter", "", "Lok 7: Name steht schon in Zeile 1 (Lok 3)"},
    {"labels", 7, "X", std::string(30, '/') + "x", "Lok 7: mehr als 29 Funktionen (F0 bis F28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      SetRosterEntry(Dir(), c.number, c.name, c.labels);
      ADD_FAILURE() << "not refused";
    } catch (const RosterError& e) {
      EXPECT_EQ(e.kind(), RosterError::Kind::Refused);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(ReadFile("roster.txt"), before);
  }
  EXPECT_EQ(FilesHere(), (std::vector<std::string>{"roster.txt"}));
}

TEST_F(RosterFileTest, AFileThatCannotBeReadIsNotOverwritten) {
  const std::string large = "3;A\n" + std::string(kMaxFileBytes, '#');
  WriteFile("roster.txt", large);
  try {
    SetRosterEntry(Dir(), 7, "X", "");
    ADD_FAILURE() << "written";
  } catch (const RosterError& e) {
    EXPECT_EQ(e.kind(), RosterError::Kind::CannotRead);
    EXPECT_EQ(std::string(e.what()), "Datei roster.txt ist größer als 16384 Bytes");
  }
  EXPECT_EQ(ReadFile("roster.txt"), large);
}

TEST_F(RosterFileTest, AnotherProgramsFileRenamedInBetweenIsKept) {
  WriteFile("roster.txt", "3;Shunter\n");
  int calls = 0;
  SetRosterEntry(Dir(), 7, "Express", "", [&] {
    // Only the first time: the other program writes once.
    if (++calls == 1) RenameIntoPlace("roster.txt", "3;Shunter\n5;Tank\n");
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ReadFile("roster.txt"), "3;Shunter\n5;Tank\n7;Express\n");
  EXPECT_EQ(FilesHere(), (std::vector<std::string>{"roster.txt"}));
}

TEST_F(RosterFileTest, AnotherProgramCreatingTheFileFirstIsKept) {
  int calls = 0;
  SetRosterEntry(Dir(), 7, "Express", "", [&] {
    if (++calls == 1) RenameIntoPlace("roster.txt", "5;Tank\n");
  });
  EXPECT_EQ(ReadFile("roster.txt"), "5;Tank\n7;Express\n");
}

TEST_F(RosterFileTest, WatchSeesChangesNotTouches) {
  RosterWatch watch(Dir());
  // The first look always answers, with an empty roster for a missing file.
  std::optional<RosterRead> look = watch.Look();
  ASSERT_TRUE(look);
  EXPECT_TRUE(look->roster.entries.empty());
  EXPECT_FALSE(watch.Look());

  RenameIntoPlace("roster.txt", "3;Shunter\n");
  look = watch.Look();
  ASSERT_TRUE(look);
  ASSERT_EQ(look->roster.entries.size(), 1u);
  EXPECT_EQ(look->roster.entries[0].name, "Shunter");
  EXPECT_FALSE(watch.Look());

  // The same bytes again, under a new inode: no change.
  RenameIntoPlace("roster.txt", "3;Shunter\n");
  EXPECT_FALSE(watch.Look());

  // Same size, same second: the bytes tell.
  WriteFile("roster.txt", "3;Shantur\n");
  look = watch.Look();
  ASSERT_TRUE(look);
  EXPECT_EQ(look->roster.entries[0].name, "Shantur");

  // A file that cannot be taken: told once, the last roster kept.
  WriteFile("roster.txt", std::string(kMaxFileBytes + 1, '#'));
  look = watch.Look();
  ASSERT_TRUE(look);
  EXPECT_EQ(look->messages, (std::vector<std::string>{"Datei roster.txt ist größer als 16384 Bytes"}));
  ASSERT_EQ(look->roster.entries.size(), 1u);
  EXPECT_EQ(look->roster.entries[0].name, "Shantur");
  EXPECT_FALSE(watch.Look());

  // Readable again, with the bytes it had before: that is news after the failure.
  WriteFile("roster.txt", "3;Shantur\n");
  look = watch.Look();
  ASSERT_TRUE(look);
  EXPECT_TRUE(look->messages.empty());
  EXPECT_EQ(look->roster.entries.size(), 1u);

  std::filesystem::remove("roster.txt");
  look = watch.Look();
  ASSERT_TRUE(look);
  EXPECT_TRUE(look->roster.entries.empty());
  EXPECT_FALSE(watch.Look());
}

TEST_F(RosterFileTest, WatchSkipsReadingAnOldUnchangedFile) {
  WriteFile("roster.txt", "3;Shunter\n");
  // Make the file look old, so the look may trust its stat.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time("roster.txt", old);
  RosterWatch watch(Dir());
  ASSERT_TRUE(watch.Look());
  // Held locked: a look that read the file would fail and say so; one that trusts the
  // unchanged stat says nothing.
  test::HeldLock lock("roster.txt");
  EXPECT_FALSE(watch.Look());
}

}  // namespace
}  // namespace dcc::roster
