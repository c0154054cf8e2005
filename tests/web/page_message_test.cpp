// SPDX-License-Identifier: GPL-3.0-or-later
// What the page may send, read: every kind of message, and the malformed ones that
// close the socket, with and without --extended.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "web/page_message.h"

namespace dcc::web {
namespace {

using throttle::Direction;
using throttle::FunctionChange;

// One message as JSON text, the mode it is read in, and the exact result expected.
struct Case {
  const char* json;
  bool extended;
  std::optional<PageMessage> expected;  // nothing: malformed
};

// Some texts appear under both modes: the locomotive message with steps and the turnout are
// malformed without extended and read with it. A field the message does not know, such as now or
// colour, makes the whole message malformed instead of being passed over. Numbers must be whole
// and not strings, and function needs on beside it. Labels left out read as empty, and an empty
// name is well formed.
const Case kCases[] = {
    {R"({"op":"stop-all"})", false, PageStopAll{}},
    {R"({"op":"stop-all"})", true, PageStopAll{}},
    {R"({"op":"stop-all","now":true})", false, std::nullopt},
    {R"({"op":"stop"})", false, PageStop{}},
    {R"({"op":"reset"})", false, PageReset{}},
    {R"({"op":"clear-mailbox"})", false, PageClearMailbox{}},
    {R"({"op":"loco","number":7})", false, PageLoco{.number = 7}},
    {R"({"op":"loco","number":7,"speed":10,"direction":"reverse"})", false,
     PageLoco{.number = 7, .speed = 10, .direction = Direction::Reverse}},
    {R"({"op":"loco","number":7,"function":2,"on":true})", false,
     PageLoco{.number = 7, .function = FunctionChange{2, true}}},
    {R"({"op":"loco","number":7,"function":2})", false, std::nullopt},
    {R"({"op":"loco","number":7,"direction":"up"})", false, std::nullopt},
    {R"({"op":"loco","number":7.5})", false, std::nullopt},
    {R"({"op":"loco","number":1234,"steps":28})", false, std::nullopt},
    {R"({"op":"loco","number":1234,"steps":28})", true, PageLoco{.number = 1234, .steps = 28}},
    {R"({"op":"name","number":1234,"name":"Class 66","labels":"Lights/Bell/*Horn"})", false,
     PageName{1234, "Class 66", "Lights/Bell/*Horn"}},
    {R"({"op":"name","number":7,"name":"Köf"})", false, PageName{7, "Köf", ""}},
    {R"({"op":"name","number":7,"name":""})", false, PageName{7, "", ""}},
    {R"({"op":"name","number":7})", false, std::nullopt},
    {R"({"op":"name","number":7,"name":5})", false, std::nullopt},
    {R"({"op":"name","number":7,"name":"X","labels":["a"]})", false, std::nullopt},
    {R"({"op":"name","number":"7","name":"X"})", false, std::nullopt},
    {R"({"op":"name","number":7,"name":"X","colour":"red"})", false, std::nullopt},
    {R"({"op":"turnout","address":12,"output":1})", false, std::nullopt},
    {R"({"op":"turnout","address":12,"output":1})", true, PageTurnout{12, 1}},
    {R"({"op":"cv","number":3,"cv":3,"value":10})", true, PageCvWrite{3, 3, 10}},
    {R"({"op":"power"})", false, std::nullopt},
    {R"({"number":7})", false, std::nullopt},
};

TEST(PageMessageTest, ReadsEveryMessageAndRefusesTheMalformed) {
  for (const Case& c : kCases) {
    // Text that is not valid JSON gives an empty object here. The assertion that follows catches
    // it, so a typing error in a row that expects nothing cannot pass as a correctly refused
    // message.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(c.json)).object();
    ASSERT_FALSE(object.isEmpty()) << c.json;
    // An empty optional equals only another empty one, so a malformed row fails as soon as
    // anything is read from it, and a valid row fails if nothing is.
    EXPECT_EQ(ReadPageMessage(object, c.extended), c.expected) << c.json << (c.extended ? " (extended)" : "");
  }
}

}  // namespace
}  // namespace dcc::web
