// SPDX-License-Identifier: GPL-3.0-or-later
// The operations against the fake track's decoder model: results and failures, the CVs
// the model holds afterwards, and the service-mode sequences the line carried, read back
// by the line monitor and held to the counts of NMRA S-9.2.3.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "programming/operations.h"
#include "tests/programming/fake_track.h"

namespace dcc::programming {
namespace {

using test::DecoderScript;
using test::FakeTrack;
using std::chrono::microseconds;

using CvValues = std::vector<std::pair<int, int>>;

// Session's operations run against FakeTrack in two ways. The first test gives each row of Cases()
// its own track, loads the row's CVs into the model, runs one request, and compares the result,
// the CVs afterwards and the track's fault list. The second runs one list of requests twice, with
// a session for each request and then in a single session with power held, and passes the packets
// seen to ExpectServiceSequences. Since the fake decodes the line itself, both tests judge what
// was really sent and not what an operation reports.
struct OpCase {
  const char* name;
  DecoderScript script;
  CvValues before;  // set in the model before the operation
  ProgRequest request;
  Failure failure;
  int value;         // when it succeeds
  CvValues after;    // the model's CVs afterwards
  std::string message = {};  // when it fails; empty: not checked
  bool longAddress = false;
};

// The fields are positional: kind, CV, bit, value. Helpers for whole-byte requests fill the bit
// with 0, and reads fill the value with 0.
ProgRequest Read(int cv) { return {OpKind::ReadCv, cv, 0, 0}; }
ProgRequest VerifyCv(int cv, int value) { return {OpKind::VerifyCv, cv, 0, value}; }
ProgRequest Write(int cv, int value) { return {OpKind::WriteCv, cv, 0, value}; }
ProgRequest ReadBit(int cv, int bit) { return {OpKind::ReadBit, cv, bit, 0}; }
ProgRequest VerifyBit(int cv, int bit, int value) { return {OpKind::VerifyBit, cv, bit, value}; }
ProgRequest WriteBit(int cv, int bit, int value) { return {OpKind::WriteBit, cv, bit, value}; }
ProgRequest ReadAddress() { return {OpKind::ReadAddress}; }
// The address travels in the value field; CV 1 and bit 0 only fill the places before it. ByNumber
// leaves the form to the number, so 127 is written as short and 1234 as long, while address 3
// needs AddressForm::Long to go into CVs 17 and 18.
ProgRequest WriteAddress(int address, AddressForm form = AddressForm::ByNumber) {
  return {OpKind::WriteAddress, 1, 0, address, form};
}

// Starts from the default script, so a row names only what differs from a well-behaved decoder.
DecoderScript Script(std::function<void(DecoderScript&)> change) {
  DecoderScript script;
  change(script);
  return script;
}

// The defaults give a decoder that acts on the second identical packet and answers 1 ms later with
// a 6 ms pulse, inside the accepted 5 to 20 ms.
const DecoderScript kGood{};

// Rows that set nothing beforehand rely on DefaultCvs, such as 13 in CV 8 and 6 in CV 29. Long
// addresses are split as 0xC0 plus the high part, then the low byte: 1234 = 4 * 256 + 210 gives
// 0xC4 in CV 17 and 0xD2 in CV 18, and bit 5 turns CV 29 from 6 into 0x26. A failure does not
// prove that nothing was written: the decoder that never acknowledges reports NoDecoder, yet CV 3
// holds 9 afterwards.
std::vector<OpCase> Cases() {
  return {
      {"read CV 8", kGood, {}, Read(8), Failure::None, 13, {{8, 13}}},
      {"read CV 1", kGood, {}, Read(1), Failure::None, 3, {}},
      {"read 0", kGood, {{100, 0}}, Read(100), Failure::None, 0, {}},
      {"read 255", kGood, {{101, 255}}, Read(101), Failure::None, 255, {}},
      {"read CV 1024", kGood, {{1024, 0xA5}}, Read(1024), Failure::None, 0xA5, {}},
      {"verify the value held", kGood, {}, VerifyCv(7, 42), Failure::None, 42, {}},
      {"verify another value: the one held", kGood, {}, VerifyCv(7, 41), Failure::None, 42, {{7, 42}}},
      {"write CV 3", kGood, {}, Write(3, 17), Failure::None, 17, {{3, 17}}},
      {"write CV 1024", kGood, {}, Write(1024, 200), Failure::None, 200, {{1024, 200}}},
      {"write 0 over 255", kGood, {{5, 255}}, Write(5, 0), Failure::None, 0, {{5, 0}}},
      {"read bit 1 of 6", kGood, {}, ReadBit(29, 1), Failure::None, 1, {}},
      {"read bit 0 of 6", kGood, {}, ReadBit(29, 0), Failure::None, 0, {}},
      {"verify bit 2 = 1", kGood, {}, VerifyBit(29, 2, 1), Failure::None, 1, {}},
      {"verify bit 2 = 0: it is 1", kGood, {}, VerifyBit(29, 2, 0), Failure::None, 1, {}},
      {"write bit 0 = 1", kGood, {}, WriteBit(29, 0, 1), Failure::None, 1, {{29, 7}}},
      {"write bit 2 = 0", kGood, {}, WriteBit(29, 2, 0), Failure::None, 0, {{29, 2}}},
      {"write bit 7 of CV 1024", kGood, {{1024, 0}}, WriteBit(1024, 7, 1), Failure::None, 1, {{1024, 0x80}}},
      {"read a short address", kGood, {}, ReadAddress(), Failure::None, 3, {}},
      {"read a long address", kGood, {{29, 0x26}, {17, 0xC4}, {18, 0xD2}}, ReadAddress(), Failure::None, 1234,
       {}, {}, true},
      {"read long address 10239", kGood, {{29, 0x20}, {17, 0xE7}, {18, 0xFF}}, ReadAddress(), Failure::None,
       10239, {}, {}, true},
      {"CV 17 holds no long address", kGood, {{29, 0x20}, {17, 0x05}}, ReadAddress(), Failure::Refused, -1, {},
       "CV 17 holds 5, not the first byte of a long address (192..231)"},
      {"CV 1 holds no short address", kGood, {{1, 0}}, ReadAddress(), Failure::Refused, -1, {},
       "CV 1 holds 0, not a short address (1..127)"},
      {"write a short address: bit 5 cleared, the others kept", kGood, {{29, 0x27}}, WriteAddress(55),
       Failure::None, 55, {{1, 55}, {29, 0x07}}},
      {"write a short address, CV 29 as it was", kGood, {}, WriteAddress(127), Failure::None, 127,
       {{1, 127}, {29, 6}}},
      {"write a long address", kGood, {}, WriteAddress(1234), Failure::None, 1234,
       {{17, 0xC4}, {18, 0xD2}, {29, 0x26}, {1, 3}}, {}, true},
      {"write long address 10239", kGood, {{29, 0x8E}}, WriteAddress(10239), Failure::None, 10239,
       {{17, 0xE7}, {18, 0xFF}, {29, 0xAE}}, {}, true},
      {"write long address 3", kGood, {}, WriteAddress(3, AddressForm::Long), Failure::None, 3,
       {{17, 0xC0}, {18, 3}, {29, 0x26}, {1, 3}}, {}, true},
      {"no decoder: read", Script([](auto& s) { s.present = false; }), {}, Read(1), Failure::NoDecoder, -1, {},
       "no decoder answers"},
      {"no decoder: write", Script([](auto& s) { s.present = false; }), {}, Write(3, 9), Failure::NoDecoder, -1,
       {{3, 0}}, "no decoder answers"},
      {"no decoder: address", Script([](auto& s) { s.present = false; }), {}, ReadAddress(),
       Failure::NoDecoder, -1, {}, "no decoder answers"},
      {"never acknowledges: writes land unseen", Script([](auto& s) { s.acknowledges = false; }), {},
       Write(3, 9), Failure::NoDecoder, -1, {{3, 9}}, "no decoder answers"},
      {"read-only CV: no acknowledgement", Script([](auto& s) { s.readOnlyCv = 7; }), {}, Write(7, 1),
       Failure::NoAck, -1, {{7, 42}}, "no acknowledgement"},
      {"stuck detector", Script([](auto& s) { s.detectorStuck = true; }), {}, Read(1), Failure::DetectorStuck, -1,
       {}, "detector stuck"},
      {"stuck detector: nothing written", Script([](auto& s) { s.detectorStuck = true; }), {}, Write(3, 9),
       Failure::DetectorStuck, -1, {{3, 0}}, "detector stuck"},
      // Packets 1 to 22 are resets, 23 to 27 the first verify, 28 to 32 resets, 33 to 37
      // the second verify, 38 to 42 resets, 43 to 47 the third verify.
      {"detector stuck after the second verify", Script([](auto& s) { s.stuckFromPacket = 41; }), {}, Read(1),
       Failure::DetectorStuck, -1, {}, "detector stuck"},
      // CV 8 = 13: the second verify (bit 1) has no acknowledgement to outweigh the pulse.
      {"detector stuck during the second verify: a long pulse", Script([](auto& s) { s.stuckFromPacket = 36; }),
       {}, Read(8), Failure::LongPulse, -1, {}},
      {"answers 25 ms late: still in a window", Script([](auto& s) { s.ackDelay = microseconds(25000); }), {},
       Read(8), Failure::None, 13, {}},
      // Acting on the second of five verify packets, an answer 40 ms late begins after
      // the window of the last one.
      {"answers 40 ms late: not taken", Script([](auto& s) { s.ackDelay = microseconds(40000); }), {}, Read(8),
       Failure::NoDecoder, -1, {}, "no decoder answers"},
      {"5 ms pulses", Script([](auto& s) { s.ackLength = microseconds(5000); }), {}, Read(8), Failure::None, 13,
       {}},
      {"3 ms pulses are noise", Script([](auto& s) { s.ackLength = microseconds(3000); }), {}, Read(8),
       Failure::NoDecoder, -1, {}},
      {"30 ms pulses: a motor", Script([](auto& s) { s.ackLength = microseconds(30000); }), {}, Read(8),
       Failure::LongPulse, -1, {}, "current drawn for 30 ms: longer than an acknowledgement (a motor?)"},
      {"acts on the first packet", Script([](auto& s) { s.actOnRepeat = 1; }), {}, Read(8), Failure::None, 13, {}},
      {"answers every packet after the second", Script([](auto& s) { s.ackEveryRepeat = true; }), {},
       Write(4, 0x5A), Failure::None, 0x5A, {{4, 0x5A}}},
      {"acts only on the fifth packet", Script([](auto& s) { s.actOnRepeat = 5; }), {}, Read(8), Failure::None, 13,
       {}},
      {"draws 40 ms while writing: the verify decides", Script([](auto& s) {
         // Only the answer to a write is lengthened; verifies keep their 6 ms pulse. At 40 ms the
         // write's pulse is over the 20 ms limit, yet the row expects success with CV 4 holding 9.
         s.writeAckLength = std::chrono::milliseconds(40);
       }),
       {}, Write(4, 9), Failure::None, 9, {{4, 9}}},
      {"noise after every reset", Script([](auto& s) { s.noiseAfterResets = true; }), {}, Read(8), Failure::None,
       13, {}},
      {"the first answer missed: read again", Script([](auto& s) { s.missedAcks = 1; }), {}, Read(1),
       Failure::None, 3, {}},
      {"three answers missed: out of attempts", Script([](auto& s) { s.missedAcks = 3; }), {}, Read(1),
       Failure::NoAck, -1, {}, "no acknowledgement"},
      {"port refuses power", Script([](auto& s) { s.powerOnError = "cannot raise DTR"; }), {}, Read(1),
       Failure::Track, -1, {}, "cannot raise DTR"},
      {"port fails mid-operation", Script([](auto& s) { s.failSendAfter = 4; }), {}, Read(1), Failure::Track, -1,
       {}, "write failed"},
      {"CV 0 refused", kGood, {}, Read(0), Failure::Refused, -1, {}, "CV 0 is outside 1..1024"},
      {"value 256 refused", kGood, {}, Write(1, 256), Failure::Refused, -1, {{1, 3}}, "value 256 is outside 0..255"},
      {"bit 8 refused", kGood, {}, ReadBit(1, 8), Failure::Refused, -1, {}, "bit 8 is outside 0..7"},
      {"bit value 2 refused", kGood, {}, WriteBit(1, 0, 2), Failure::Refused, -1, {},
       "bit value 2 is neither 0 nor 1"},
      {"address 128 is no short one", kGood, {}, WriteAddress(128, AddressForm::Short), Failure::Refused, -1, {},
       "address 128 is outside 1..127"},
      {"address 10240 refused", kGood, {}, WriteAddress(10240), Failure::Refused, -1, {},
       "address 10240 is outside 1..10239"},
  };
}

TEST(Operations, ResultsAndTheDecodersCvs) {
  for (const OpCase& c : Cases()) {
    // A new track for each row keeps written CVs, used-up missed answers and packet counts from
    // reaching the next one.
    FakeTrack track(c.script);
    // Set directly in the model before power on, so these values put no packets on the line and do
    // not count as decoder writes.
    for (const auto& [cv, value] : c.before) track.cvs()[cv] = value;
    OpResult result;
    {
      Session session(track);
      result = session.Run(c.request);
      // Checked while the session still exists: Run itself must have cut the power, not the
      // session's destructor.
      EXPECT_FALSE(track.powered()) << c.name << ": the track stays powered after the operation";
    }
    EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.message;
    if (c.failure == Failure::None) {
      EXPECT_EQ(result.value, c.value) << c.name;
      EXPECT_EQ(result.longAddress, c.longAddress) << c.name;
    } else {
      EXPECT_EQ(result.value, -1) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(result.message, c.message) << c.name;
      }
    }
    for (const auto& [cv, value] : c.after) EXPECT_EQ(track.cvs()[cv], value) << c.name << ": CV " << cv;
    // Comparing with an empty list, rather than testing for emptiness, prints the recorded faults
    // when the check fails.
    EXPECT_EQ(track.contractFaults(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(track.bitErrors(), 0) << c.name;
    // With the detector stuck no answer could be read, so no direct-mode packet may go out at all,
    // not even a verify; only then is it certain that the decoder was left unchanged.
    if (c.script.detectorStuck) {
      for (const test::SeenPacket& p : track.packets()) {
        EXPECT_NE(static_cast<std::uint8_t>(p.bytes[0]) & 0xF0, 0x70) << c.name << ": a service-mode packet sent";
      }
    }
    // Bad numbers must be refused before the track is powered. ReadAddress is excepted because its
    // refusals come from what the decoder holds, such as 5 in CV 17, which can only be known after
    // reading it.
    if (c.failure == Failure::Refused && c.request.kind != OpKind::ReadAddress) {
      EXPECT_EQ(track.powerOns(), 0) << c.name << ": a refused request powers nothing";
    }
  }
}

bool IsReset(const test::SeenPacket& p) { return p.bytes == ByteString(3, '\0'); }
bool IsDirect(const test::SeenPacket& p) {
  return p.bytes.size() == 4 && (static_cast<std::uint8_t>(p.bytes[0]) & 0xF0) == 0x70;
}
// Call this only for packets that pass IsDirect, since it reads the third byte unchecked. Writing
// 17 to CV 3 sends 0x7C 0x02 0x11, whose command bits are 3. A bit command has 2 there and is a
// write only with 0x10 set: 0xF8 writes a 1 to bit 0, 0xE2 verifies that bit 2 is 0.
bool IsWrite(const test::SeenPacket& p) {
  const auto b0 = static_cast<std::uint8_t>(p.bytes[0]);
  const auto cc = (b0 >> 2) & 0x03;
  return cc == 3 || (cc == 2 && (static_cast<std::uint8_t>(p.bytes[2]) & 0x10) != 0);
}

// Holds every power cycle of the line to NMRA S-9.2.3: at least 20 packets (resets or
// idles) before the first service-mode packet; every run of identical direct-mode
// packets after at least 3 resets, at least 5 long; after a write run, at least 6 resets
// or identical writes; every preamble at least 20 "1" bits.
void ExpectServiceSequences(const std::vector<test::SeenPacket>& packets, const std::string& name) {
  // Each pass of the outer loop takes one power cycle, the half-open range from i to end, so no
  // count carries over from one cycle to the next.
  std::size_t i = 0;
  while (i < packets.size()) {
    const int cycle = packets[i].powerCycle;
    std::size_t end = i;
    while (end < packets.size() && packets[end].powerCycle == cycle) ++end;
    std::size_t first = i;
    while (first < end && !IsDirect(packets[first])) {
      // The length is given because the idle packet contains a zero byte, at which a plain C
      // string would stop.
      EXPECT_TRUE(IsReset(packets[first]) || packets[first].bytes == ByteString("\xFF\x00\xFF", 3)) << name;
      ++first;
    }
    // A cycle without any service-mode packet is held to this as well, since first then stops at
    // end and the whole cycle is counted.
    EXPECT_GE(first - i, 20u) << name << ": packets after power on, cycle " << cycle;
    int resets = 0;
    for (std::size_t k = i; k < end;) {
      const test::SeenPacket& p = packets[k];
      EXPECT_TRUE(p.valid) << name;
      EXPECT_GE(p.preamble, 20) << name << ", packet " << k;
      if (IsReset(p)) {
        ++resets;
        ++k;
        continue;
      }
      if (!IsDirect(p)) {
        // The resets must stand directly before the run, so any other packet in between starts the
        // count again.
        resets = 0;
        ++k;
        continue;
      }
      // Identical neighbours form one run. With 22 resets at indexes 0 to 21 and five equal
      // verifies after them, k is 22 and run stops at 27, which gives a length of 5 after 22
      // resets.
      std::size_t run = k;
      while (run < end && packets[run].bytes == p.bytes) ++run;
      EXPECT_GE(resets, 3) << name << ": resets before packet " << k;
      EXPECT_GE(run - k, 5u) << name << ": identical packets at " << k;
      // Only resets count towards the six here, because further copies of the same write already
      // belong to the run.
      if (IsWrite(p)) {
        std::size_t after = run;
        while (after < end && IsReset(packets[after])) ++after;
        EXPECT_GE(after - run, 6u) << name << ": recovery after the write at " << k;
      }
      resets = 0;
      // Continues at the end of the run and not after the recovery, so the resets that follow a
      // write are counted again as those leading to the next run.
      k = run;
    }
    i = end;
  }
}

TEST(Operations, TheLineCarriesTheServiceModeSequences) {
  // The order matters, as all requests share one decoder: ReadAddress comes before the two address
  // writes and still finds the short address 3. VerifyCv(7, 41) also succeeds, returning the 42
  // that is held.
  const ProgRequest requests[] = {Read(8),         VerifyCv(7, 41), Write(3, 17),    ReadBit(29, 1),
                                  VerifyBit(29, 2, 0), WriteBit(29, 0, 1), ReadAddress(),  WriteAddress(1234),
                                  WriteAddress(55)};
  FakeTrack track;
  for (const ProgRequest& request : requests) {
    // A session for each request makes each one power the track anew, hence nine power cycles for
    // nine requests, each with its own run of packets after power on.
    Session session(track);
    const OpResult result = session.Run(request);
    EXPECT_TRUE(result.ok()) << result.message;
  }
  EXPECT_EQ(track.powerOns(), static_cast<int>(std::size(requests)));
  ExpectServiceSequences(track.packets(), "operations one by one");
  EXPECT_EQ(track.bitErrors(), 0);

  FakeTrack held;
  {
    Session session(held);
    // An assertion that stops the test, because without held power the checks below would say
    // nothing about this mode.
    ASSERT_TRUE(session.HoldPower(true).ok());
    for (const ProgRequest& request : requests) {
      EXPECT_TRUE(session.Run(request).ok());
      // Stands for the idle time between two operations. What KeepFed sends lands in the same
      // power cycle, so the sequence check below covers it together with the operations.
      EXPECT_TRUE(session.KeepFed(std::chrono::milliseconds(50)).ok());
    }
    EXPECT_TRUE(held.powered());
  }
  // The inner block has ended the session, so this shows that its destructor cuts power that was
  // held.
  EXPECT_FALSE(held.powered());
  // One cycle for all nine requests: the 20 packets after power on are needed once, while the
  // resets before each run are still required every time.
  EXPECT_EQ(held.powerOns(), 1);
  ExpectServiceSequences(held.packets(), "power held");
}

}  // namespace
}  // namespace dcc::programming
