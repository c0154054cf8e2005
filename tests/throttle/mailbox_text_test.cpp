// SPDX-License-Identifier: GPL-3.0-or-later
// The merge rules of the mailbox, on text alone.
#include "throttle/mailbox_text.h"

#include <gtest/gtest.h>

namespace dcc::throttle {
namespace {

// Each row goes through the full path: PendingLines splits the mailbox text, WithEntry merges the
// entry, MailboxText joins the result. The expected text has at least two lines in every row,
// since a line left alone would not be examined: a lone locomotive or stop line is written twice,
// a lone one-shot gets an empty line after it.
TEST(MailboxTextTest, MergesAnEntryIntoWhatIsPending) {
  struct Case {
    const char* why;
    // May mix line ends or lack the last one: "Lok 5\nhello\rLok99" splits into three lines, and
    // each is written back with CR LF.
    const char* mailbox;  // as the writer finds it
    const char* entry;
    // Superseded lines drop out and the entry goes last. With "Lok 7", "Lok05", "Lok7" pending,
    // Lok07 removes the first and third and follows Lok05.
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
    // The lines of extended decoders.
    {"an extended locomotive on the marker: twice",     "Lok 3\r\n",          "Dcc 7",  "Dcc 7\r\nDcc 7\r\n"},
    {"Dcc N supersedes Dcc N, not LokN",                "Dcc 7\r\nLok07\r\nDcc 07\r\n", "Dcc 7", "Lok07\r\nDcc 7\r\n"},
    {"LokN does not supersede Dcc N",                   "Dcc 7\r\nDcc 7\r\n", "Lok07",  "Dcc 7\r\nDcc 7\r\nLok07\r\n"},
    {"superseding a lone Dcc line: twice",              "Dcc 7\r\n",          "Dcc 7",  "Dcc 7\r\nDcc 7\r\n"},
    {"a malformed Dcc line is kept",                    "Dcc 0\r\nDcc7\r\n",  "Dcc 7",  "Dcc 0\r\nDcc7\r\nDcc 7\r\n"},
    {"a one-shot on the marker: an empty second line",  "Lok 3\r\n",          "Weiche 12 1", "Weiche 12 1\r\n\r\n"},
    {"a one-shot in an empty mailbox likewise",         "",                   "CV 3 3 10",   "CV 3 3 10\r\n\r\n"},
    {"a one-shot beside one line: no padding",          "Lok05\r\n",          "Signal 5 2",  "Lok05\r\nSignal 5 2\r\n"},
    {"a one-shot is never superseded",                  "Weiche 12 1\r\n\r\n", "Weiche 12 1", "Weiche 12 1\r\n\r\nWeiche 12 1\r\n"},
    {"one-shots stay in their order",                   "Weiche 12 1\r\n\r\n", "Weiche 12 0", "Weiche 12 1\r\n\r\nWeiche 12 0\r\n"},
    {"locomotive lines leave one-shots alone",          "CV 3 3 10\r\nDcc 3\r\n", "Dcc 3", "CV 3 3 10\r\nDcc 3\r\n"},
    {"a Lok line leaves them alone as well",            "CV 3 3 10\r\n\r\n", "Lok03", "CV 3 3 10\r\n\r\nLok03\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The whole text is compared, so line order, padding and the final CR LF all count.
    EXPECT_EQ(MailboxText(WithEntry(PendingLines(c.mailbox), c.entry)), c.merged);
  }
}

// Taking lines out can leave fewer than two, so the padding has to be worked out again after the
// removal.
TEST(MailboxTextTest, TakesStopsBackOutOfWhatIsPending) {
  // With nothing left the marker is written, not an empty file.
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Notaus\r\nNotaus\r\n"))), "Lok 3\r\n");
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Lok05\r\nNotaus\r\nLok06\r\n"))),
            "Lok05\r\nLok06\r\n");
  // The marker counts as no pending line, so it comes back once and is not doubled like a real Lok
  // line.
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Lok 3\r\n"))), "Lok 3\r\n");
  // A line left alone would never be examined.
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Notaus\r\nNotaus\r\nLok07\r\n"))), "Lok07\r\nLok07\r\n");
  // The one-shot left over is padded with an empty line, because a second copy would be a second
  // order.
  EXPECT_EQ(MailboxText(WithoutStops(PendingLines("Notaus\r\nNotaus\r\nWeiche 12 1\r\n"))),
            "Weiche 12 1\r\n\r\n");
}

// The first argument is a line as found, the second one as the writer forms it. For Lok lines the
// numbers are compared, not the text: " 7", "7" and "07" all give 7.
TEST(MailboxTextTest, SaysSameComparesWhatTheStationReads) {
  EXPECT_TRUE(SaysSame("Lok 7", "Lok07"));
  EXPECT_TRUE(SaysSame("Lok7", "Lok07"));
  EXPECT_TRUE(SaysSame("Lxy07 and more", "Lok07"));  // only characters 1, 4 and 5 count
  EXPECT_FALSE(SaysSame("Lok70", "Lok07"));
  EXPECT_FALSE(SaysSame("lok07", "Lok07"));  // not an upper-case L: ignored by the station
  // "7x" gives no number, so it equals no locomotive, and a merge leaves such a line in place.
  EXPECT_FALSE(SaysSame("Lok7x", "Lok07"));
  EXPECT_TRUE(SaysSame("Notaus", "Notaus"));
  // A stop is compared as whole text, so one trailing space makes it a different line.
  EXPECT_FALSE(SaysSame("Notaus ", "Notaus"));
  EXPECT_FALSE(SaysSame("Notaus", "Lok07"));

  EXPECT_TRUE(SaysSame("Dcc 07", "Dcc 7"));
  // Spaces around the number and leading zeros do not matter in a Dcc line, but the space after
  // "Dcc" must be there.
  EXPECT_TRUE(SaysSame("Dcc  7 ", "Dcc 7"));
  EXPECT_FALSE(SaysSame("Dcc7", "Dcc 7"));    // not a line of the extended decoders
  EXPECT_FALSE(SaysSame("Lok07", "Dcc 7"));   // a locomotive of the speed and function files
  EXPECT_FALSE(SaysSame("Dcc 7", "Lok07"));
  EXPECT_FALSE(SaysSame("Dcc 70", "Dcc 7"));
  // Equal one-shots are the same here, yet the merge keeps both, so a match alone must not decide
  // that a pending line is dropped.
  EXPECT_TRUE(SaysSame("Weiche 12 1", "Weiche 12 1"));
  EXPECT_FALSE(SaysSame("Weiche 12 0", "Weiche 12 1"));
  EXPECT_FALSE(SaysSame("CV 3 3 10", "Dcc 3"));
}

// Lok numbers are padded to fill characters 4 and 5, where the number is read; Dcc numbers are
// written unpadded and may be longer.
TEST(MailboxTextTest, NamesLocomotivesWithTwoDigits) {
  EXPECT_EQ(LocoLine(7), "Lok07");
  EXPECT_EQ(LocoLine(12), "Lok12");
  EXPECT_EQ(LocoLine(99), "Lok99");
  EXPECT_EQ(ExtendedLocoLine(7), "Dcc 7");
  EXPECT_EQ(ExtendedLocoLine(10239), "Dcc 10239");
}

}  // namespace
}  // namespace dcc::throttle
