// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended/line_packet.h"

#include <gtest/gtest.h>

#include "encoder/encode_message.h"
#include "monitor/decoded_line.h"

namespace dcc::extended {
namespace {

using packets::AddressForm;
using packets::SpeedSteps;

// One request and the preamble it must have on the line, which is checked as a lower bound.
struct Case {
  const char* what;
  packets::PacketRequest request;
  int minPreamble;       // asked of EncodeForLine
  // Not always the number asked for: the turnout asks for 14 and is held to 10, while the CV write
  // asks for 20 and must get it.
  int expectedPreamble;  // at least, on the line
};

// clang-format off
const Case kCases[] = {
  {"two data bytes: the line code",       packets::SpeedRequest{{3, AddressForm::Short}, SpeedSteps::TwentyEight, true, 2}, 0,  10},
  {"three: stretched, 14 at the least",   packets::SpeedRequest{{3, AddressForm::Short}, SpeedSteps::OneTwentyEight, true, 64}, 0, 14},
  {"long address, F21-F28",               packets::FunctionRequest{{10239, AddressForm::Long}, packets::FunctionGroup::F21ToF28, 1u << 28}, 10, 14},
  {"a longer preamble where asked",       packets::CvWriteRequest{{1234, AddressForm::Long}, 29, 34}, 20, 20},
  {"turnout",                             packets::BasicAccessoryRequest{1, 1, true}, 14, 10},
  {"signal",                              packets::ExtendedAccessoryRequest{5, 31}, 14, 14},
};
// clang-format on

TEST(LinePacketTest, EachPacketGoesOnTheLineWholeWithItsPreamble) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const LinePacket packet = EncodeForLine(c.request, c.minPreamble);
    // An ASSERT, since the line is used below and a refused packet has just its error to show.
    ASSERT_TRUE(packet.ok()) << packet.error();
    const DecodedLine decoded = DecodeLine(packet.line());
    EXPECT_TRUE(decoded.faults.empty());
    // Exactly one packet, checked before packets[0] is read: the request must not be split or sent
    // twice.
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_TRUE(decoded.packets[0].valid);
    EXPECT_GE(decoded.packets[0].preamble, c.expectedPreamble);
    const packets::ComposedPacket composed = packets::Compose(c.request);
    // The decoded bytes may go on after the composed ones, so only the front is compared. A
    // decoded packet that is too short still fails, because substr then returns less.
    EXPECT_EQ(decoded.packets[0].bytes.substr(0, composed.bytes().size()), composed.bytes());
  }
  // Two data bytes go exactly as the locomotives of "L" lines go.
  const LinePacket turnout = EncodeForLine(packets::BasicAccessoryRequest{1, 1, true});
  EXPECT_EQ(turnout.line(), EncodeMessage(ByteString{'\x81', '\xF9'}));
}

TEST(LinePacketTest, RefusesWhatCannotBeComposedOrFramed) {
  // 1025 is one past the last CV, so this request fails on its range before framing matters.
  const LinePacket range = EncodeForLine(packets::CvWriteRequest{{3, AddressForm::Short}, 1025, 1});
  EXPECT_FALSE(range.ok());
  EXPECT_EQ(range.error(), "a CV is 1 to 1024, not 1025");
  // CV 1008 = 247 to short 3 (03 EF EF F7) has no framing on this line.
  const LinePacket unframed = EncodeForLine(packets::CvWriteRequest{{3, AddressForm::Short}, 1008, 247});
  EXPECT_FALSE(unframed.ok());
  // The CV goes out as its number less one: 1007 is 3 * 256 + 239, so the 3 is added to EC, giving
  // EF, and 239 is the second EF; 247 is F7. Just a part of the message is checked.
  EXPECT_NE(unframed.error().find("cannot be sent"), std::string::npos) << unframed.error();
}

}  // namespace
}  // namespace dcc::extended
