// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/signal_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "encoder/fixed_lines.h"
#include "encoder/line_code.h"
#include "monitor/line_monitor.h"
#include "station/stream_preambles.h"

namespace dcc {
namespace {

constexpr double kMicrosPerSecond = 1e6;

// The run lengths, in line bits, of the halves that the line-code alphabet makes: every
// "1" half is one line bit; the "0" halves run from `zeroShortest` to `zeroLongest`.
struct HalfRuns {
  int one = 0;
  int zeroShortest = 10;
  int zeroLongest = 0;
};

constexpr HalfRuns RunsOfAlphabet() {
  HalfRuns runs;
  for (const LineCodeByte& row : LineCodeAlphabet) {
    std::size_t pos = 0;
    while (pos < row.levels.size()) {
      int space = 0;
      int mark = 0;
      for (; pos < row.levels.size() && row.levels[pos] == '0'; ++pos) ++space;
      for (; pos < row.levels.size() && row.levels[pos] == '1'; ++pos) ++mark;
      if (space == 1) {
        runs.one = mark;  // a "1": both halves one line bit (line_code.h checks the pairs)
        continue;
      }
      for (const int half : {space, mark}) {
        if (half < runs.zeroShortest) runs.zeroShortest = half;
        if (half > runs.zeroLongest) runs.zeroLongest = half;
      }
    }
  }
  return runs;
}

constexpr HalfRuns kRuns = RunsOfAlphabet();
static_assert(kRuns.one == 1);
static_assert(kRuns.zeroShortest == 2);  // 0x56, 0xC6 (its first pair), 0x66, ...
static_assert(kRuns.zeroLongest == 5);   // 0xF0

// Strictly inside, without the monitor's rounding tolerance: the station sends no
// rate whose halves reach past a limit by any amount.
bool Inside(double us, const HalfBand& band) { return us >= band.minUs && us <= band.maxUs; }

std::string Us(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f µs", us);
  return text;
}

std::string BandText(const HalfBand& band) {
  char text[48];
  std::snprintf(text, sizeof text, "%g–%g µs", band.minUs, band.maxUs);
  return text;
}

// Why the halves at `baud` leave the decoder band, after "<baud> baud makes ", or empty.
std::string HalvesOutside(std::uint32_t baud) {
  const HalfBitTimes t = HalfBitTimesAt(baud);
  const std::string band = ", outside the decoder band ";
  std::vector<std::string> reasons;
  if (!Inside(t.oneUs, kDecoderBands.one))
    reasons.push_back("a \"1\" half-bit of " + Us(t.oneUs) + band + BandText(kDecoderBands.one));
  if (!Inside(t.zeroShortestUs, kDecoderBands.zero))
    reasons.push_back("a \"0\" half-bit of " + Us(t.zeroShortestUs) + band +
                      BandText(kDecoderBands.zero));
  if (!Inside(t.zeroLongestUs, kDecoderBands.zero))
    reasons.push_back("a \"0\" half-bit of " + Us(t.zeroLongestUs) + band +
                      BandText(kDecoderBands.zero));
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : " and ") + reason;
  return text;
}

std::string FittingRatesText() {
  const RateRange range = FittingRates();
  return "the line code needs " + std::to_string(range.lowest) + " to " +
         std::to_string(range.highest) + " baud";
}

}  // namespace

HalfBitTimes HalfBitTimesAt(std::uint32_t baud) {
  const double lineBitUs = kMicrosPerSecond / (baud == 0 ? 1.0 : static_cast<double>(baud));
  return HalfBitTimes{kRuns.one * lineBitUs, kRuns.zeroShortest * lineBitUs,
                      kRuns.zeroLongest * lineBitUs};
}

// A half of n line bits lies in [min, max] for n * 1e6 / max <= baud <= n * 1e6 / min;
// the candidates are then checked as the refusal checks, against rounding.
RateRange FittingRates() {
  const double lowest = std::max(kRuns.one * kMicrosPerSecond / kDecoderBands.one.maxUs,
                                 kRuns.zeroLongest * kMicrosPerSecond / kDecoderBands.zero.maxUs);
  const double highest = std::min(kRuns.one * kMicrosPerSecond / kDecoderBands.one.minUs,
                                  kRuns.zeroShortest * kMicrosPerSecond / kDecoderBands.zero.minUs);
  RateRange range{static_cast<std::uint32_t>(std::ceil(lowest)),
                  static_cast<std::uint32_t>(std::floor(highest))};
  while (!HalvesOutside(range.lowest).empty()) ++range.lowest;
  while (!HalvesOutside(range.highest).empty()) --range.highest;
  return range;
}

std::string RateRefusal(std::uint32_t baud) {
  if (baud == 0) return "0 baud is no rate; " + FittingRatesText();
  const std::string outside = HalvesOutside(baud);
  if (outside.empty()) return {};
  return std::to_string(baud) + " baud makes " + outside + "; " + FittingRatesText();
}

std::string PreambleRefusal(int preamble) {
  if (preamble >= kLongPreambleLeast && preamble <= kLongPreambleMost) return {};
  return "the preamble takes " + std::to_string(kLongPreambleLeast) + " to " +
         std::to_string(kLongPreambleMost) + " \"1\" bits";
}

std::string TxReserveRefusal(long long milliseconds) {
  if (milliseconds >= kLeastTxReserve.count() && milliseconds <= kMostTxReserve.count()) return {};
  return "the transmit reserve takes " + std::to_string(kLeastTxReserve.count()) + " to " +
         std::to_string(kMostTxReserve.count()) + " ms";
}

std::string RateRefusedByDriver(std::uint32_t baud, const std::string& portMessage) {
  return portMessage + ": the port does not take " + std::to_string(baud) + " baud";
}

void CheckAppliedRate(std::uint32_t asked, std::uint32_t applied) {
  if (applied == 0) return;  // a closed port runs at no rate
  const std::string outside = HalvesOutside(applied);
  if (outside.empty()) return;
  const std::string where =
      applied == asked ? "" : " where " + std::to_string(asked) + " baud was set";
  throw LineRateError("The port runs at " + std::to_string(applied) + " baud" + where +
                      ", which makes " + outside + "; no signal is sent");
}

ByteString PowerOnLines(int minPreamble) {
  std::vector<ByteString> lines(kPowerOnResetPackets, ResetPacketLine);
  lines.insert(lines.end(), kPowerOnIdlePackets, IdlePacketLine);
  return JoinPacketLines(lines, minPreamble);
}

}  // namespace dcc
