// SPDX-License-Identifier: GPL-3.0-or-later
// The page's state as a whole message and as deltas: a delta carries only what changed,
// and the page's rule of applying it gives the whole state of the new one.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "web/page_state.h"

namespace dcc::web {
namespace {

// Builds small page states by hand and compares the exact compact JSON text of the messages made
// from them. The table test feeds each pair of states to DeltaMessage, then applies the delta to
// the whole message of the old state and expects the whole message of the new one. The other tests
// pin the text of a whole state and of one roster entry. Expected strings list their keys
// alphabetically, because QJsonObject keeps its keys sorted.
QJsonObject Loco(int n, int speed) { return QJsonObject{{"n", n}, {"asked", QJsonObject{{"speed", speed}}}}; }
QJsonObject Named(int n, const char* name) {
  return RosterEntryJson(roster::Entry{.number = n, .name = name, .labels = {}});
}

// "blocked" is null in both states of a pair built here, so it stays out of their deltas. Each map
// key must equal the "n" inside its object.
PageState State(const char* signal, std::map<int, QJsonObject> locos, std::map<int, QJsonObject> roster = {}) {
  return PageState{QJsonObject{{"signal", signal}, {"blocked", QJsonValue()}}, std::move(locos), std::move(roster)};
}

std::string Text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

struct Case {
  const char* what;
  PageState sent;
  PageState now;
  const char* delta;  // compact JSON; nullptr: no delta
};

TEST(PageStateTest, ADeltaCarriesOnlyWhatChangedAndApplyingItGivesTheNewState) {
  // A changed entry travels whole, not as its changed part: renaming entry 7 sends its empty label
  // lists too. Entries that vanish travel as bare numbers, in "gone" for locomotives and "unnamed"
  // for the roster.
  const Case cases[] = {
      {"nothing changed", State("running", {{7, Loco(7, 5)}}), State("running", {{7, Loco(7, 5)}}), nullptr},
      {"a field", State("running", {{7, Loco(7, 5)}}), State("stopped", {{7, Loco(7, 5)}}),
       R"({"set":{"signal":"stopped"},"type":"delta"})"},
      {"one locomotive of three", State("running", {{7, Loco(7, 5)}, {8, Loco(8, 0)}, {9, Loco(9, 0)}}),
       State("running", {{7, Loco(7, 6)}, {8, Loco(8, 0)}, {9, Loco(9, 0)}}),
       R"({"locos":[{"asked":{"speed":6},"n":7}],"type":"delta"})"},
      {"a new and a gone locomotive", State("running", {{7, Loco(7, 5)}, {8, Loco(8, 0)}}),
       State("running", {{7, Loco(7, 5)}, {9, Loco(9, 1)}}),
       R"({"gone":[8],"locos":[{"asked":{"speed":1},"n":9}],"type":"delta"})"},
      {"a roster entry renamed, one taken off", State("running", {}, {{7, Named(7, "V60")}, {8, Named(8, "Köf")}}),
       State("running", {}, {{7, Named(7, "V 60")}}),
       R"({"roster":[{"labels":[],"momentary":[],"n":7,"name":"V 60"}],"type":"delta","unnamed":[8]})"},
      {"a field set to null", PageState{QJsonObject{{"blocked", "aktuell.txt holds Lok7x"}}, {}, {}},
       PageState{QJsonObject{{"blocked", QJsonValue()}}, {}, {}}, R"({"set":{"blocked":null},"type":"delta"})"},
      {"a field no longer there", PageState{QJsonObject{{"orders", QJsonArray{}}}, {}, {}}, PageState{},
       R"({"set":{"orders":null},"type":"delta"})"},
  };
  for (const Case& c : cases) {
    const std::optional<QJsonObject> delta = DeltaMessage(c.sent, c.now);
    if (c.delta == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so *delta is read only
      // when there is one.
      EXPECT_FALSE(delta) << c.what << ": " << Text(*delta);
      continue;
    }
    // ASSERT leaves the test here, since the lines below dereference the delta.
    ASSERT_TRUE(delta) << c.what;
    EXPECT_EQ(Text(*delta), c.delta) << c.what;
    QJsonObject expected = WholeStateMessage(c.now);
    // A delta drops "orders" by setting it to null, so the applied state keeps the key while the
    // whole message of the new state lacks it. This patch covers only a new state with no fields
    // at all; a case that loses one field of several needs more.
    if (c.now.fields.isEmpty() && !c.sent.fields.isEmpty())  // a field gone reads as null
      for (auto f = c.sent.fields.begin(); f != c.sent.fields.end(); ++f) expected.insert(f.key(), QJsonValue());
    EXPECT_EQ(Text(ApplyDelta(WholeStateMessage(c.sent), *delta)), Text(expected)) << c.what;
  }
}

// Locomotive 12 is given before 7, yet 7 must come first: the std::map orders them by number.
TEST(PageStateTest, TheWholeStateListsLocomotivesAndRosterInAscendingNumbers) {
  const PageState state = State("running", {{12, Loco(12, 0)}, {7, Loco(7, 5)}}, {{1234, Named(1234, "Class 66")}});
  EXPECT_EQ(Text(WholeStateMessage(state)),
            R"({"blocked":null,"locos":[{"asked":{"speed":5},"n":7},{"asked":{"speed":0},"n":12}],)"
            R"("roster":[{"labels":[],"momentary":[],"n":1234,"name":"Class 66"}],"signal":"running","type":"state"})");
}

// "momentary" holds zero-based positions in "labels": Horn is 2 and Coupler 4. The empty label
// keeps its place, otherwise Coupler would move to 3.
TEST(PageStateTest, ARosterEntryCarriesItsLabelsAndWhichFunctionsAreMomentary) {
  const roster::Entry entry{.number = 1234,
                            .name = "Class 66 Freight",
                            .labels = {{"Lights", false}, {"Bell", false}, {"Horn", true}, {"", false}, {"Coupler", true}}};
  EXPECT_EQ(Text(RosterEntryJson(entry)),
            R"({"labels":["Lights","Bell","Horn","","Coupler"],"momentary":[2,4],"n":1234,"name":"Class 66 Freight"})");
}

}  // namespace
}  // namespace dcc::web
