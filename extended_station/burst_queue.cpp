// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended_station/burst_queue.h"

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "station/stream_preambles.h"

namespace dcc {
namespace {

// Merges waiting bursts, the regular lines of a write and the "off" lines of turnouts into one
// list. Lay gets the line byte its write starts at; Layer counts line time from there, and offsDue
// compares it with the running pulses before each burst and each line. Pulses not yet due wait for
// a later write, so start has to go on counting between writes until Restart.
constexpr long long kBitsPerFrame = 10;  // 8N1

// Lays lines one after the other, keeping the line time they reach.
class Layer {
 public:
  Layer(std::vector<ByteString>& out, long long start, int minPreamble)
      : out_(out), at_(start), minPreamble_(minPreamble) {}

  void Put(const ByteString& line) {
    out_.push_back(line);
    if (line.empty()) return;  // adds nothing and keeps its neighbours together
    // Joined lines need not be as long as the sum of the single ones, so a line counts for what it
    // adds behind the last non-empty one.
    if (last_) {
      const std::array<ByteString, 2> pair{*last_, line};
      at_ += static_cast<long long>(JoinPacketLines(pair, minPreamble_).size() -
                                    JoinPacketLines(std::span(&*last_, 1), minPreamble_).size());
    } else {
      at_ += static_cast<long long>(JoinPacketLines(std::span(&line, 1), minPreamble_).size());
    }
    last_ = line;
  }
  long long At() const { return at_; }

 private:
  std::vector<ByteString>& out_;
  long long at_;
  int minPreamble_;
  std::optional<ByteString> last_;
};

std::size_t Size(const Burst& burst) {
  std::size_t bytes = 0;
  for (const ByteString& line : burst.lines) bytes += line.size();
  return bytes;
}

}  // namespace

long long LineBytesFor(long long milliseconds, unsigned baud) {
  const long long bits = milliseconds * static_cast<long long>(baud);
  const long long perByte = kBitsPerFrame * 1000;
  // Rounds up so that the time is not cut short: 1 ms at 19200 baud is 19200 bits, and (19200 +
  // 9999) / 10000 gives 2 bytes.
  return (bits + perByte - 1) / perByte;
}

BurstQueue::BurstQueue(long long pulseBytes, int minPreamble) : pulseBytes_(pulseBytes), minPreamble_(minPreamble) {}

void BurstQueue::Add(Burst burst) { waiting_.push_back(std::move(burst)); }

// Line time is counted anew after a restart, so the old due values would name wrong moments.
void BurstQueue::Restart() {
  waiting_.clear();
  pulses_.clear();
}

std::vector<ByteString> BurstQueue::Lay(const std::vector<ByteString>& lines, long long start,
                                        std::size_t budgetBytes) {
  std::vector<ByteString> out;
  out.reserve(lines.size());
  Layer layer(out, start, minPreamble_);
  const auto offsDue = [&] {
    while (!pulses_.empty() && pulses_.front().due <= layer.At()) {
      for (const ByteString& line : pulses_.front().offLines) layer.Put(line);
      pulses_.pop_front();
    }
  };
  std::size_t taken = 0;
  // A first burst larger than the budget still goes, or it would block the queue. With a budget of
  // 20, bursts of 15 and 8 bytes take two writes.
  while (!waiting_.empty() && (budgetBytes == 0 || taken == 0 || taken + Size(waiting_.front()) <= budgetBytes)) {
    Burst burst = std::move(waiting_.front());
    waiting_.pop_front();
    taken += Size(burst);
    offsDue();
    for (const ByteString& line : burst.lines) layer.Put(line);
    // All pulses are equally long, so appending keeps them sorted by due and offsDue need only
    // look at the front. A burst ending at byte 1000 with a pulse of 192 is due at 1192; if lines
    // end at 1190 and 1202, its "off" lines start at 1202.
    if (!burst.offLines.empty()) pulses_.push_back({layer.At() + pulseBytes_, std::move(burst.offLines)});
  }
  for (const ByteString& line : lines) {
    offsDue();
    layer.Put(line);
  }
  offsDue();
  return out;
}

}  // namespace dcc
