// SPDX-License-Identifier: GPL-3.0-or-later
// Line time of the programming operations: what each one keeps the programming track
// busy for, from power on to the last packet's end, at 19200 baud (the line time of the
// serial frames sent: the stretched framing gives a "0" more line time than a "1", so
// the time depends on the values). 20 runs of each, over CVs holding different values;
// p50, least and most. Also the packets' own line times.
//
//   prog_line_times
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "programming/operations.h"
#include "programming/service_packets.h"
#include "tests/programming/fake_track.h"

namespace {

using namespace dcc::programming;
using dcc::programming::test::FakeTrack;

double Ms(std::chrono::nanoseconds span) { return static_cast<double>(span.count()) / 1e6; }

void Report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s p50 %7.1f ms   least %7.1f ms   most %7.1f ms   (%zu runs)\n", name, ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
}

// One operation on a fresh track (power on to the end), `prepare` setting its CVs.
double Run(const ProgRequest& request, const std::function<void(FakeTrack&)>& prepare) {
  FakeTrack track;
  prepare(track);
  Session session(track);
  const OpResult result = session.Run(request);
  if (!result.ok()) std::printf("failed: %s\n", result.message.c_str());
  return Ms(track.lineTime());
}

}  // namespace

int main() {
  const struct {
    const char* name;
    dcc::ByteString data;
  } packets[] = {{"reset", ResetData()},
                 {"idle", IdleData()},
                 {"verify byte CV 8 = 13", VerifyByteData(8, 13)},
                 {"verify bit 5 of CV 29 = 1", VerifyBitData(29, 5, true)},
                 {"write byte CV 1 = 0", WriteByteData(1, 0)}};
  for (const auto& p : packets) {
    const auto line = FrameServicePacket(p.data);
    std::printf("%-34s %2zu frames %6.2f ms\n", p.name, line->line.size(), Ms(line->duration));
  }
  std::mt19937 random(2027);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<double> read, shortAddress, longAddress, write;
  for (int run = 0; run < 20; ++run) {
    const int value = byte(random);
    const int cv = 1 + run;
    read.push_back(Run({OpKind::ReadCv, cv}, [&](FakeTrack& t) { t.cvs()[cv] = value; }));
    write.push_back(Run({OpKind::WriteCv, cv, 0, value}, [](FakeTrack&) {}));
    const int address = 1 + byte(random) % 127;
    shortAddress.push_back(Run({OpKind::ReadAddress}, [&](FakeTrack& t) {
      t.cvs()[1] = address;
      t.cvs()[29] = 0x06;
    }));
    const int number = 128 + (byte(random) << 5) % 10000;
    longAddress.push_back(Run({OpKind::ReadAddress}, [&](FakeTrack& t) {
      t.cvs()[17] = 0xC0 + (number >> 8);
      t.cvs()[18] = number & 0xFF;
      t.cvs()[29] = 0x26;
    }));
  }
  Report("read one CV", read);
  Report("write one CV (and verify it)", write);
  Report("read a short address", shortAddress);
  Report("read a long address", longAddress);
  return 0;
}
