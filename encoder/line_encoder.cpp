// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/line_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "common/hex_text.h"
#include "encoder/encode_message.h"
#include "encoder/refinement_tables.h"
#include "encoder/run_pattern_table.h"

namespace dcc {
namespace {

constexpr char Preamble[] = "\x55\x55";  // ten DCC "1" bits
constexpr std::uint8_t ZeroPair = 0xC6;  // carries 00
constexpr std::uint8_t LoneZero = 0xF0;  // carries 0, one bit a whole frame long
constexpr std::uint8_t AllOnes = 0x55;   // carries 11111
constexpr std::uint8_t OneZero = 0xE1;   // carries 10: the start-bit rewrite
constexpr std::uint8_t DeleteMark = 0xFF;
// The eight bits of each byte value as "0"/"1" characters, most significant first.
constexpr std::array<std::array<char, 8>, 256> BitTexts = [] {
  std::array<std::array<char, 8>, 256> texts{};
  for (std::size_t v = 0; v < texts.size(); ++v) {
    for (std::size_t bit = 0; bit < 8; ++bit) {
      texts[v][bit] = static_cast<char>('0' + ((v >> (7 - bit)) & 1));
    }
  }
  return texts;
}();

// Eight bytes 0xC6, written as one word.
constexpr char EightPairs[] = "\xC6\xC6\xC6\xC6\xC6\xC6\xC6\xC6";
constexpr std::size_t LineBufferSize = 96;
constexpr std::uint8_t BeforeStart = 0x00;  // what the position before a string reads as
constexpr std::uint8_t PastEnd = 0xFF;      // what a position after a string reads as

// ---- Error texts, composed in one place ----

std::string Subject(const ByteString& message) {
  return message.empty() ? std::string("packet bits") : "message " + SpacedHex(message);
}

EncodeError TooShortError(const ByteString& message) {
  std::string text = "message too short: a DCC message needs at least two bytes, got " +
                     std::to_string(message.size());
  if (!message.empty()) text += " (" + SpacedHex(message) + ")";
  return EncodeError(EncodeError::Kind::TooShort, text);
}

EncodeError NoLeafError(const ByteString& message, std::int32_t bitPos, run_pattern::Node node) {
  return EncodeError(
      EncodeError::Kind::NoLeaf,
      Subject(message) + " cannot be encoded: no line code for its packet bits from position " +
          std::to_string(bitPos) + " (node " + std::string(run_pattern::NameOf(node)) + ")");
}

EncodeError DiagnosticError(const ByteString& message, std::int32_t bitPos, run_pattern::Node node,
                            std::string_view diagnostic) {
  return EncodeError(EncodeError::Kind::Diagnostic,
                     Subject(message) + " cannot be encoded: " + std::string(diagnostic) +
                         " (packet bits from position " + std::to_string(bitPos) + ", node " +
                         std::string(run_pattern::NameOf(node)) + ")",
                     std::string(diagnostic));
}

// ---- Byte access by position from 1; never outside the string ----

std::uint8_t At(const ByteString& bytes, std::ptrdiff_t pos) {
  if (pos < 1) return BeforeStart;
  if (pos > static_cast<std::ptrdiff_t>(bytes.size())) return PastEnd;
  return static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(pos - 1)]);
}

// Only positions that a match has just shown to exist are written.
void Put(ByteString& bytes, std::ptrdiff_t pos, std::uint8_t value) {
  bytes[static_cast<std::size_t>(pos - 1)] = static_cast<char>(value);
}

std::ptrdiff_t Length(const ByteString& bytes) { return static_cast<std::ptrdiff_t>(bytes.size()); }

bool MatchesAt(const ByteString& bytes, std::ptrdiff_t from, const refinement::HexBytes& pattern) {
  for (std::size_t i = 0; i < pattern.count; ++i) {
    if (At(bytes, from + static_cast<std::ptrdiff_t>(i)) != pattern.bytes[i]) return false;
  }
  return true;
}

void WriteAt(ByteString& bytes, std::ptrdiff_t from, const refinement::HexBytes& replacement) {
  for (std::size_t i = 0; i < replacement.count; ++i) {
    Put(bytes, from + static_cast<std::ptrdiff_t>(i), replacement.bytes[i]);
  }
}

// The lead byte at `lead` with a run of `run` bytes 0xC6 behind it.
void RewriteLead(ByteString& bytes, std::ptrdiff_t lead, std::ptrdiff_t run,
                 const refinement::LeadRewrite& rewrite) {
  if (rewrite.kind == refinement::LeadRewrite::Kind::Lead || run == 0) {
    Put(bytes, lead, rewrite.byte);
  } else {  // n bytes C6 and then the byte: the lead becomes C6, the run's last byte changes
    Put(bytes, lead, ZeroPair);
    Put(bytes, lead + run, rewrite.byte);
  }
}

// Step 2: every 0xF0 that the scan reaches leads a group; the first matching group row, or
// else the first matching end row, rewrites it. The scan goes on after the first byte
// after the run.
void GroupPass(ByteString& bytes) {
  std::ptrdiff_t p = 1;
  for (;;) {
    // Positions without F0 are passed over one by one; go straight to the next F0.
    const std::size_t next =
        bytes.find(static_cast<char>(LoneZero), static_cast<std::size_t>(p - 1));
    if (next == ByteString::npos) break;
    p = static_cast<std::ptrdiff_t>(next) + 1;
    const std::ptrdiff_t i = p;
    std::ptrdiff_t run = 0;
    while (At(bytes, i + 1 + run) == ZeroPair) ++run;
    const std::ptrdiff_t j = i + run + 1;
    const std::ptrdiff_t length = Length(bytes);
    bool applied = false;
    // The four bytes from J (0xFF past the end, as At reads them), tested by each row at once.
    std::uint32_t window = 0;
    for (std::ptrdiff_t b = 0; b < 4; ++b) window |= std::uint32_t{At(bytes, j + b)} << (8 * b);
    for (const refinement::GroupRow& row : refinement::GroupRows()) {
      if (row.beforeWord.Matches(window)) {
        RewriteLead(bytes, i, run, row.lead);
        WriteAt(bytes, j, row.after);
        applied = true;
        break;
      }
    }
    if (!applied) {
      for (const refinement::EndRow& row : refinement::EndRows()) {
        if (j == length - row.fromEnd && row.beforeWord.Matches(window)) {
          RewriteLead(bytes, i, run, row.lead);
          WriteAt(bytes, j, row.after);
          if (row.appends55) bytes.push_back(static_cast<char>(AllOnes));
          break;
        }
      }
    }
    // The scan goes on after the first byte after the run.
    p = j;
    if (p >= Length(bytes)) break;
    ++p;
  }
}

// Steps 3, 4 and 7: at each position k from the first to the last (the length taken at the
// start; no row changes it), the first row that matches around k is applied.
void WindowPass(ByteString& bytes, std::span<const refinement::WindowRow> rows) {
  // Every row of these passes needs an F0 (the bridge one on each side); most lines have
  // none left after the group pass.
  if (bytes.find(static_cast<char>(LoneZero)) == ByteString::npos) return;
  const std::ptrdiff_t length = Length(bytes);
  for (std::ptrdiff_t k = 1; k <= length; ++k) {
    const std::uint8_t atK = At(bytes, k);
    for (const refinement::WindowRow& row : rows) {
      if (row.before.bytes[static_cast<std::size_t>(row.anchor)] != atK) continue;  // quick test
      const std::ptrdiff_t from = k - row.anchor;
      if (row.endsString && from + static_cast<std::ptrdiff_t>(row.before.count) - 1 != length) {
        continue;
      }
      if (MatchesAt(bytes, from, row.before)) {
        WriteAt(bytes, from, row.after);
        break;
      }
    }
  }
}

// A bit text of up to 62 characters as two masks: bit i stands for the character at index i,
// set in `zeros` when it is "0" and in `ones` when it is "1". Runs measured on the masks take
// no branch per character, which keeps the scanner fast. (62 leaves the top bits free for
// the marks that MaskRuns adds; packet texts have 28 or 37 characters.)
struct BitMasks {
  static constexpr std::size_t MaxLength = 62;
  std::uint64_t zeros = 0;
  std::uint64_t ones = 0;
};

// Bit i of the result is set where byte i of `chunk` (loaded little-endian) equals `c`.
std::uint64_t BytesEqual(std::uint64_t chunk, char c) {
  constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t x =
      chunk ^ (std::uint64_t{0x0101010101010101} * static_cast<unsigned char>(c));
  // 0x80 in every byte of x that is zero, and nothing elsewhere (no carries between bytes).
  const std::uint64_t zeroBytes = ~(((x & Low7) + Low7) | x | Low7);
  // Gathers bit 7 of each byte i into bit 56 + i, then down to bit i.
  return ((zeroBytes >> 7) * 0x0102040810204080) >> 56;
}

// True when `text` holds the byte `a` or the byte `b`; eight bytes at a time.
bool ContainsEither(const ByteString& text, char a, char b) {
  std::size_t from = 0;
  std::uint64_t found = 0;
  const auto take = [&](std::size_t at) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + at, 8);
    found |= BytesEqual(chunk, a) | BytesEqual(chunk, b);
  };
  if (text.size() < 8) {
    for (; from < text.size(); ++from) found |= (text[from] == a || text[from] == b) ? 1u : 0u;
    return found != 0;
  }
  for (; from + 8 <= text.size(); from += 8) take(from);
  if (from < text.size()) take(text.size() - 8);  // the last word again, overlapping
  return found != 0;
}

BitMasks MasksOf(const ByteString& text) {
  BitMasks masks;
  const std::size_t count = std::min(BitMasks::MaxLength, text.size());
  for (std::size_t from = 0; from < count; from += 8) {
    std::array<unsigned char, 8> bytes{};  // past the end: 0, which is neither "0" nor "1"
    if (count - from >= 8) {
      std::memcpy(bytes.data(), text.data() + from, 8);
    } else {
      std::memcpy(bytes.data(), text.data() + from, count - from);
    }
    std::uint64_t chunk = 0;
    for (std::size_t i = 0; i < 8; ++i) chunk |= std::uint64_t{bytes[i]} << (8 * i);
    masks.zeros |= BytesEqual(chunk, '0') << from;
    masks.ones |= BytesEqual(chunk, '1') << from;
  }
  return masks;
}

// The number of bits set in `bits`. (std::popcount becomes a library call where the build
// may not assume the processor's instruction.)
std::size_t BitCount(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<std::size_t>((bits * 0x0101010101010101) >> 56);
}

// The eight bytes from `at` as a number, the first byte lowest.
std::uint64_t LoadWord(const char* at) {
  std::array<unsigned char, 8> bytes;
  std::memcpy(bytes.data(), at, 8);
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

// For a text of at most 62 characters, all "0" or "1": bit i of `ones` set where character i
// is "1". False for any other text. Eight characters at a time: "0" is 0x30, "1" is 0x31.
bool OnesOfBitText(const ByteString& text, std::uint64_t& ones) {
  constexpr std::uint64_t Lows = 0x0101010101010101;
  constexpr std::uint64_t Zeros = 0x30 * Lows;  // "00000000"
  const std::size_t length = text.size();
  if (length > BitMasks::MaxLength) return false;
  if (length < 8) {  // too short for a word
    const BitMasks masks = MasksOf(text);
    ones = masks.ones;
    return (masks.zeros | masks.ones) == (std::uint64_t{1} << length) - 1;
  }
  std::uint64_t other = 0;  // nonzero when a character is neither "0" nor "1"
  std::uint64_t found = 0;
  auto take = [&](std::uint64_t word, std::size_t at) {
    other |= (word & ~Lows) ^ Zeros;
    found |= (((word & Lows) * 0x0102040810204080) >> 56) << at;  // bit 0 of byte i to bit i
  };
  std::size_t from = 0;
  for (; from + 8 <= length; from += 8) take(LoadWord(text.data() + from), from);
  if (from < length) {  // the last 1 to 7 characters: the word that ends with them, moved down
    const std::size_t rest = length - from;
    const std::uint64_t word = LoadWord(text.data() + length - 8) >> (8 * (8 - rest));
    take(word | (Zeros << (8 * rest)), from);
  }
  ones = found;
  return other == 0;
}

// Hands out the lengths of the runs from index `from` of a text of at most 62 characters,
// given as masks, one after the other: zeros, ones, zeros, ... All run ends are found at
// once and each run is the distance between two of them. (Measuring one run after the
// other would make each wait for the one before.)
class MaskRuns {
 public:
  MaskRuns(const BitMasks& masks, std::size_t from) {
    std::uint64_t zeros = masks.zeros >> from;  // from < 62
    std::uint64_t ones = masks.ones >> from;
    // Only characters before the end of the text and before any other character count.
    const std::uint64_t valid = zeros | ones;
    const std::uint64_t counted = (~valid & (valid + 1)) - 1;
    zeros &= counted;
    ones &= counted;
    // Bit i + 1 is set where the run holding character i ends. Bit 0 is the end of an empty
    // zero run: a text that starts with "1" has no leading zero.
    ends_ = (((zeros & ~(zeros >> 1)) | (ones & ~(ones >> 1))) << 1) | (ones & 1);
    lastEnd_ = std::max(63 - std::countl_zero(ends_), 0);
  }

  std::int32_t Next() {
    // Past the last end every run is 0. (The sentinel spares countr_zero its test for 0.)
    const int end = std::min(std::countr_zero(ends_ | Sentinel), lastEnd_);
    const int run = end - previousEnd_;
    previousEnd_ = end;
    ends_ &= ends_ - 1;
    return run;
  }

 private:
  static constexpr std::uint64_t Sentinel = std::uint64_t{1} << 63;  // above every end
  std::uint64_t ends_;
  int lastEnd_;
  int previousEnd_ = 0;
};

// The same for a text of any length, character by character.
class TextRuns {
 public:
  TextRuns(const ByteString& text, std::size_t from) : text_(text), pos_(from) {}

  std::int32_t Next() {
    std::int32_t count = 0;
    while (pos_ < text_.size() && text_[pos_] == wanted_) {
      ++count;
      ++pos_;
    }
    wanted_ = wanted_ == '0' ? '1' : '0';
    return count;
  }

 private:
  const ByteString& text_;
  std::size_t pos_;
  char wanted_ = '0';
};

// The runs of a text of at most 62 characters, all "0" or "1", as LineEncoder::runStarts_,
// runLengths_ and runEnds_ describe them.
struct RunTable {
  std::uint8_t* starts;   // 63 + LookedPast + 1 entries
  std::int32_t* lengths;  // as many
  std::uint64_t* runEnds;
};
constexpr std::size_t LookedPast = 13;

// Fills `table` for a text of `size` (at most 62) characters "0" or "1", given by `ones`.
void TakeRunsOfMask(std::uint64_t ones, std::size_t size, const RunTable& table) {
  const std::uint64_t zeros = ~ones & ((std::uint64_t{1} << size) - 1);
  // As MaskRuns from index 0: bit i + 1 where the run holding character i ends, so bit i
  // where a run starts at i (bit 0 also for an empty leading zero run).
  const std::uint64_t ends = (((zeros & ~(zeros >> 1)) | (ones & ~(ones >> 1))) << 1) | (ones & 1);
  const auto length = static_cast<std::uint8_t>(size);
  table.starts[0] = 0;
  std::size_t run = 0;
  std::uint8_t start = 0;  // kept here: a byte store may alias anything, a reload would wait
  for (std::uint64_t rest = ends; rest != 0; rest &= rest - 1) {
    const auto end = static_cast<std::uint8_t>(std::countr_zero(rest));
    table.lengths[run] = end - start;
    table.starts[++run] = end;
    start = end;
  }
  // A scan looks at most 13 runs past the one that holds its position.
  std::fill_n(table.starts + run + 1, LookedPast, length);
  std::fill_n(table.lengths + run, LookedPast, 0);
  *table.runEnds = ends;
}

// Fills `table` for `text`; false (and nothing filled) for any other text.
bool TakeRuns(const ByteString& text, const RunTable& table) {
  std::uint64_t ones = 0;
  if (!OnesOfBitText(text, ones)) return false;
  TakeRunsOfMask(ones, text.size(), table);
  return true;
}

// The bits of a byte in the opposite order: bit i of the packet text mask stands for
// character i, and the text has each byte's most significant bit first.
constexpr std::array<std::uint8_t, 256> Reversed = [] {
  std::array<std::uint8_t, 256> all{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    all[v] = static_cast<std::uint8_t>(r);
  }
  return all;
}();
static_assert(Reversed[0x01] == 0x80 && Reversed[0x03] == 0xC0 && Reversed[0xF0] == 0x0F);

void CopyWithoutDeleteMarks(const ByteString& from, ByteString& to) {
  to = from;
  if (to.find(static_cast<char>(DeleteMark)) != ByteString::npos) {
    to.erase(std::remove(to.begin(), to.end(), static_cast<char>(DeleteMark)), to.end());
  }
}

}  // namespace

LineEncoder::LineEncoder() : LineEncoder(std::cout) {}

LineEncoder::LineEncoder(std::ostream& diagnostics) : diagnostics_(&diagnostics) {}

ByteString LineEncoder::EncodeMessage(const ByteString& message) {
  LineBytes.clear();
  MessageBytes = message;
  BuildPacketBits();
  EncodeBits();
  RefineLineBytes();
  return RefinedBytes;
}

ByteString LineEncoder::ByteToBitText(std::uint8_t value) {
  return ByteString(BitTexts[value].data(), 8);
}

void LineEncoder::BuildPacketBits() {
  if (MessageBytes.size() < 2) throw TooShortError(MessageBytes);
  // Two bytes, or the first three of three or more.
  const std::size_t count = MessageBytes.size() == 2 ? 2 : 3;
  // A "0" (packet start bit, then the data byte start bits) and eight bits for each byte and
  // for the error byte, then the end bit "1"; gathered here and set at once.
  std::array<char, 9 * 4 + 1> text;
  std::size_t at = 0;
  std::uint8_t errorByte = 0;
  auto put = [&text, &at](std::uint8_t byte) {
    text[at] = '0';
    std::memcpy(&text[at + 1], BitTexts[byte].data(), 8);
    at += 9;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<std::uint8_t>(MessageBytes[i]);
    errorByte ^= byte;
    put(byte);
  }
  put(errorByte);
  text[at++] = '1';
  PacketBits.assign(text.data(), at);
}

ByteString LineEncoder::LineOf(const ByteString& message) {
  if (message.size() < 2) throw TooShortError(message);
  MessageBytes = message;
  PacketBits.clear();
  // The packet text as BuildPacketBits writes it, as a mask: bit i set where character i
  // is "1". Byte k's eight characters start at index 1 + 9 k; the end bit "1" is last.
  const std::size_t count = message.size() == 2 ? 2 : 3;
  std::uint64_t ones = 0;
  std::uint8_t errorByte = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto byte = static_cast<std::uint8_t>(message[k]);
    errorByte ^= byte;
    ones |= std::uint64_t{Reversed[byte]} << (1 + 9 * k);
  }
  ones |= std::uint64_t{Reversed[errorByte]} << (1 + 9 * count);
  const std::size_t length = 9 * (count + 1) + 1;
  ones |= std::uint64_t{1} << (length - 1);
  TakeRunsOfMask(ones, length, {runStarts_.data(), runLengths_.data(), &runEnds_});
  runsLength_ = static_cast<std::int32_t>(length);
  runsValid_ = true;
  EncodeRuns();
  RefineLineBytes();
  return std::move(RefinedBytes);
}

void LineEncoder::EncodeBits() {
  runsValid_ = TakeRuns(PacketBits, {runStarts_.data(), runLengths_.data(), &runEnds_});
  runsLength_ = static_cast<std::int32_t>(PacketBits.size());
  // Ends: every iteration moves BitPos on by at least one bit, sets it to the end, or fails.
  if (!runsValid_) {
    LineBytes.assign(Preamble, 2);
    BitPos = 1;
    const std::int32_t end = PacketLength();
    do {
      ScanRuns();
      EmitLeadZeros();
      EmitPattern();
    } while (BitPos < end);
    return;
  }
  EncodeRuns();
}

// Flattened: the scan, the lead zeros and the table walk of each iteration are inlined
// here, so that the runs pass from one to the next in registers.
[[gnu::flatten]] void LineEncoder::EncodeRuns() {
  // The runs hold only while this runs: nothing else may take them for PacketBits.
  struct Invalidate {
    bool& valid;
    ~Invalidate() { valid = false; }
  } invalidate{runsValid_};
  BitPos = 1;
  const std::int32_t end = runsLength_;
  // A packet text: the line bytes are gathered in a buffer, written a word at a time without
  // a test of their number, and go to LineBytes once. Each line byte carries at least one
  // packet bit, so before an iteration at most 2 + BitPos - 1 bytes stand; the last one adds
  // at most the bits left (lead zeros) and seven leaf bytes: at most 2 + 62 + 7 bytes in
  // all, and a word reaches at most 8 bytes past the last one written.
  std::array<char, LineBufferSize> buffer;
  std::memcpy(buffer.data(), Preamble, 2);
  std::size_t used = 2;
  try {
    do {
      ScanRuns();
      const std::int32_t count = TakeLeadZeros();
      buffer[used] = static_cast<char>(LoneZero);  // kept when the count is odd
      used += static_cast<std::size_t>(count & 1);
      const auto pairs = static_cast<std::size_t>(count / 2);
      std::size_t written = 0;  // the first word is written whatever the count: no branch
      do {
        std::memcpy(&buffer[used + written], EightPairs, 8);
        written += 8;
      } while (written < pairs);
      used += pairs;
      const run_pattern::Leaf& leaf = TakePattern();
      std::memcpy(&buffer[used], leaf.bytes.data(), 8);
      used += leaf.byteCount;
    } while (BitPos < end);
  } catch (...) {
    LineBytes.assign(buffer.data(), used);  // what was encoded before the failure
    throw;
  }
  LineBytes.assign(buffer.data(), used);
}

void LineEncoder::ScanRuns() {
  // Z0 and O1, then Z1 .. O6 from `rest`.
  auto set = [this](std::int32_t z0, std::int32_t o1, const std::int32_t* rest) {
    Z0 = z0;
    O1 = o1;
    Z1 = rest[0];
    O2 = rest[1];
    Z2 = rest[2];
    O3 = rest[3];
    Z3 = rest[4];
    O4 = rest[5];
    Z4 = rest[6];
    O5 = rest[7];
    Z5 = rest[8];
    O6 = rest[9];
  };
  const auto length = static_cast<std::size_t>(PacketLength());
  // A BitPos before the text or past its end has nothing to measure: every run is 0.
  const bool inside = BitPos >= 1 && static_cast<std::size_t>(BitPos) <= length;
  const std::size_t from = inside ? static_cast<std::size_t>(BitPos) - 1 : length;
  if (runsValid_) {
    // From the zero run of the pair that holds index `from` (Z0 is 0 when `from` stands in
    // the ones); Z0 and O1 are cut at `from`, the runs after them are taken whole.
    // Run k holds index `from` when k runs start at or before it (from <= 62).
    const std::size_t first =
        BitCount(runEnds_ & ((std::uint64_t{2} << from) - 1)) & ~std::size_t{1};
    const auto at = static_cast<std::int32_t>(from);
    const std::int32_t onesStart = runStarts_[first + 1];
    set(std::max(onesStart - at, 0), runStarts_[first + 2] - std::max(onesStart, at),
        runLengths_.data() + first + 2);
  } else {
    std::array<std::int32_t, 12> runs{};
    auto take = [&runs](auto source) {
      for (std::int32_t& run : runs) run = source.Next();
    };
    if (length > BitMasks::MaxLength) {
      take(TextRuns(PacketBits, from));
    } else {
      take(MaskRuns(MasksOf(PacketBits), from));
    }
    set(runs[0], runs[1], runs.data() + 2);
  }
  // (& rather than &&: all operands are plain comparisons, and no branch is cheaper.)
  Even1 = (Z1 > 0) & (Z1 % 2 == 0);
  Even2 = (Z2 > 0) & (Z2 % 2 == 0);
  Even3 = (Z3 > 0) & (Z3 % 2 == 0);
  Even4 = (Z4 > 0) & (Z4 % 2 == 0);
  // From the last to the first: beyond O4 the next chain flag counts as clear.
  Chain4 = (O4 == 5) & !Even4;
  Chain3 = (O3 == 5) & (Even3 == Chain4);
  Chain2 = (O2 == 5) & (Even2 == Chain3);
  Chain1 = (O1 == 5) & (Even1 == Chain2);
}

std::int32_t LineEncoder::TakeLeadZeros() {
  // With Chain1 set all of Z0 is encoded here; otherwise all but its last zero, which the
  // table sends together with the ones after it.
  const std::int32_t count = Chain1 ? Z0 : std::max(Z0 - 1, 0);
  BitPos += count;
  LeadZerosDone = Chain1;
  return count;
}

void LineEncoder::EmitLeadZeros() {
  const std::int32_t count = TakeLeadZeros();
  // An odd count starts with 0xF0, the one byte that carries a single "0"; 0xC6 carries two.
  if (count % 2 != 0) LineBytes.push_back(static_cast<char>(LoneZero));
  LineBytes.append(static_cast<std::size_t>(count / 2), static_cast<char>(ZeroPair));
}

const run_pattern::Leaf& LineEncoder::TakePattern() {
  using run_pattern::Effect;
  run_pattern::RunView view;
  view.runs = {Z0, O1, Z1, O2, Z2, O3, Z3, O4, Z4, O5, Z5, O6};
  view.flags = {Even1, Even2, Chain2, Chain3, LeadZerosDone, false};
  const run_pattern::Decision decision = run_pattern::Decide(view);
  const run_pattern::Leaf* leaf = decision.leaf;
  switch (leaf == nullptr ? Effect::Nothing : leaf->effect) {
    case Effect::Encode:
      BitPos += leaf->advance;
      return *leaf;
    case Effect::EncodeToEnd:
      BitPos = PacketLength();
      return *leaf;
    case Effect::Continue:  // Decide never stops at one
    case Effect::Nothing:
      break;
    case Effect::Diagnostic:
      // Flushed, so that the line stands before anything the caller reports about it.
      *diagnostics_ << leaf->diagnostic << '\n' << std::flush;
      throw DiagnosticError(MessageBytes, BitPos, decision.node, leaf->diagnostic);
  }
  throw NoLeafError(MessageBytes, BitPos, decision.node);
}

void LineEncoder::EmitPattern() {
  const run_pattern::Leaf& leaf = TakePattern();
  LineBytes.append(reinterpret_cast<const char*>(leaf.bytes.data()), leaf.byteCount);
}

void LineEncoder::RefineLineBytes() {
  // Without F0 (which every rewrite needs) and without FF (which the compactions drop), every
  // step leaves the string as it is: both strings become copies of it.
  if (!ContainsEither(LineBytes, static_cast<char>(LoneZero), static_cast<char>(DeleteMark))) {
    RefinedBytes = LineBytes;
    return;
  }
  RefinedBytes.clear();                             // 1
  GroupPass(LineBytes);                             // 2
  WindowPass(LineBytes, refinement::MergeRows());   // 3
  WindowPass(LineBytes, refinement::BridgeRows());  // 4
  CopyWithoutDeleteMarks(LineBytes, RefinedBytes);  // 5
  if (RefinedBytes.size() >= 3 && At(RefinedBytes, 3) == LoneZero) {
    Put(RefinedBytes, 3, OneZero);  // 6: the packet start bit, preamble + 1
  }
  WindowPass(RefinedBytes, refinement::FinalMergeRows());  // 7
  LineBytes = RefinedBytes;                                // 8
  CopyWithoutDeleteMarks(LineBytes, RefinedBytes);
}

ByteString RefineLineBytes(const ByteString& lineBytes) {
  LineEncoder encoder;
  encoder.LineBytes = lineBytes;
  encoder.RefineLineBytes();
  return encoder.RefinedBytes;
}

}  // namespace dcc
