// The merge rules of the mailbox, on text alone.
#include "throttle/mailbox_text.h"

#include <gtest/gtest.h>

namespace dcc::throttle {
namespace {

TEST(MailboxTextTest, MergesAnEntryIntoWhatIsPending) {
  struct Case {
    const char* why;
    const char* mailbox;  // as the writer finds it
    const char* entry;
    const char* merged;   // as it writes it
  };
  // clang-format off
  const Case cases[] = {
    {"the marker is replaced, and a lone line repeated", "Lok 3\r\n",          "Lok07",  "Lok07\r\nLok07\r\n"},
    {"an empty mailbox counts as no line",              "",                   "Lok07",  "Lok07\r\nLok07\r\n"},
    {"a pending mailbox keeps its lines in order",      "Lok05\r\nLok05\r\n", "Lok07",  "Lok05\r\nLok05\r\nLok07\r\n"},
    {"another program's lines stay as written",         "Lok 5\nhello\rLok99", "Lok12", "Lok 5\r\nhello\r\nLok99\r\nLok12\r\n"},
    {"a single pending line gets company",              "Lok05\r\n",          "Lok07",  "Lok05\r\nLok07\r\n"},
    {"a later command supersedes the same locomotive",  "Lok 7\r\nLok05\r\nLok7\r\n", "Lok07", "Lok05\r\nLok07\r\n"},
    {"superseding all lines leaves a lone line: twice", "Lok07\r\nLok 7\r\n", "Lok07",  "Lok07\r\nLok07\r\n"},
    {"the marker line inside a mailbox names loco 3",   "Lok 3\r\nLok05\r\n", "Lok03",  "Lok05\r\nLok03\r\n"},
    {"a line that does not convert is kept",            "Lok7x\r\nLok05\r\n", "Lok07",  "Lok7x\r\nLok05\r\nLok07\r\n"},
    {"a stop on the marker: two lines",                 "Lok 3\r\n",          "Notaus", "Notaus\r\nNotaus\r\n"},
    {"a stop is added beside any other",                "Notaus\r\nLok05\r\n", "Notaus", "Notaus\r\nLok05\r\nNotaus\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(MailboxText(WithEntry(PendingLines(c.mailbox), c.entry)), c.merged);
  }
}

TEST(MailboxTextTest, TakesStopsBackOutOfWhatIsPending) {
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Notaus\r\nNotaus\r\n"))), "Lok 3\r\n");
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Lok05\r\nNotaus\r\nLok06\r\n"))),
            "Lok05\r\nLok06\r\n");
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Lok 3\r\n"))), "Lok 3\r\n");
}

TEST(MailboxTextTest, SaysSameComparesWhatTheStationReads) {
  EXPECT_TRUE(SaysSame("Lok 7", "Lok07"));
  EXPECT_TRUE(SaysSame("Lok7", "Lok07"));
  EXPECT_TRUE(SaysSame("Lxy07 and more", "Lok07"));  // only characters 1, 4 and 5 count
  EXPECT_FALSE(SaysSame("Lok70", "Lok07"));
  EXPECT_FALSE(SaysSame("lok07", "Lok07"));  // not an upper-case L: ignored by the station
  EXPECT_FALSE(SaysSame("Lok7x", "Lok07"));
  EXPECT_TRUE(SaysSame("Notaus", "Notaus"));
  EXPECT_FALSE(SaysSame("Notaus ", "Notaus"));
  EXPECT_FALSE(SaysSame("Notaus", "Lok07"));
}

TEST(MailboxTextTest, NamesLocomotivesWithTwoDigits) {
  EXPECT_EQ(LocoLine(7), "Lok07");
  EXPECT_EQ(LocoLine(12), "Lok12");
  EXPECT_EQ(LocoLine(99), "Lok99");
}

}  // namespace
}  // namespace dcc::throttle
