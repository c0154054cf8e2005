// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended_station/extended_fleet.h"

#include <exception>
#include <utility>

#include "encoder/fixed_lines.h"
#include "extended/extended_limits.h"
#include "extended/line_packet.h"
#include "command_files/loco_status.h"
#include "station/slot_layout.h"
#include "command_files/text_file.h"

namespace dcc {
namespace {

using packets::FunctionGroup;

// Keeps the packet lines of the extended locomotives ready for sending. Name reads and encodes a
// file, and only full success replaces the entry in locos_; a conflict, or a refusal in
// HoldSpeeds, removes one. RefreshLines and RefreshOwners walk the map in the same steps, so their
// results match index by index as long as the map does not change between the two calls.
// HoldSpeeds swaps speed packets for emergency stops, and holdsOpen_ makes Name do the same for
// files read meanwhile.
constexpr int kEmergencyStopCode = 1;  // speed code: emergency stop (loco_file.h)

// The index is both the place in ExtendedLoco::high and the round modulo 3 in RefreshLines, so
// this order decides which group goes out in which round.
constexpr std::array<FunctionGroup, kHighFunctionGroups> kHighGroups = {
    FunctionGroup::F9ToF12, FunctionGroup::F13ToF20, FunctionGroup::F21ToF28};

// The packet lines of `file`, or the first refusal.
struct Encoded {
  std::string refusal;
  ExtendedLoco loco;
};

// `held`: the speed packet is the emergency stop, whatever the file's speed.
Encoded Encode(const extended::LocoFile& file, int minPreamble, bool held) {
  Encoded out;
  out.loco.file = file;
  out.loco.speedHeld = held;
  const packets::LocoAddress address{file.number, file.form};
  const auto line = [&](const packets::PacketRequest& request, ByteString& into) {
    // After the first refusal the remaining requests are skipped and the packets stay incomplete,
    // so callers have to check refusal before using them.
    if (!out.refusal.empty()) return;
    extended::LinePacket packet = extended::EncodeForLine(request, minPreamble);
    if (packet.ok()) {
      into = packet.line();
    } else {
      out.refusal = packet.error();
    }
  };
  // In 14 steps the headlight (F0) rides in the speed instruction; in 28 and 128 in group one.
  const bool headlight = file.steps == packets::SpeedSteps::Fourteen && (file.functions & 1u) != 0;
  const int speedCode = held ? kEmergencyStopCode : file.speedCode;
  line(packets::SpeedRequest{address, file.steps, file.forward, speedCode, headlight}, out.loco.packets.speed);
  line(packets::FunctionRequest{address, FunctionGroup::F0ToF4, file.functions}, out.loco.packets.group_one);
  line(packets::FunctionRequest{address, FunctionGroup::F5ToF8, file.functions}, out.loco.packets.group_two);
  for (std::size_t g = 0; g < kHighGroups.size(); ++g)
    line(packets::FunctionRequest{address, kHighGroups[g], file.functions}, out.loco.high[g]);
  return out;
}

}  // namespace

std::string ConflictMessage(int number) {
  const std::string n = std::to_string(number);
  return "Dcc " + n + " wird nicht gesendet: die kurze Adresse " + n + " gehört Lok " + n + " (Lok" + n +
         "S.txt, Lok" + n + "F.txt)";
}

ExtendedFleet::ExtendedFleet(TextBoxes& boxes, int minPreamble, Report report)
    : boxes_(boxes), minPreamble_(minPreamble), report_(std::move(report)) {}

bool ExtendedFleet::Conflicts(const extended::LocoFile& file, const Specified& specified) const {
  // A long address of the same number is a different address on the line, so a "lang" 3 does not
  // conflict with specified locomotive 3.
  return file.form == packets::AddressForm::Short && specified(file.number);
}

bool ExtendedFleet::Name(int number, const Specified& specified, std::vector<ByteString>& immediate) {
  const bool known = locos_.contains(number);
  // A known locomotive can be read again when the fleet is full, since it takes no new place.
  if (!known && locos_.size() >= static_cast<std::size_t>(extended::kMaxExtendedLocos)) {
    report_("Dcc " + std::to_string(number) + " wird nicht gesendet: der Datenstrom hält höchstens " +
            std::to_string(extended::kMaxExtendedLocos) + " Dcc-Loks");
    return false;
  }
  TextFile text;
  try {
    text = ReadTextFile(extended::LocoFileName(number), kLocoFileLimit);
  } catch (const std::exception& e) {  // StationError: missing, locked, too large
    report_(e.what());
    return false;
  }
  // Comes before the parsing, so the text of a malformed file is handed over too.
  boxes_.LoadLokSMemo(text.bytes);
  const extended::ReadFile read = extended::ReadLocoFile(number, text.bytes);
  if (!read.ok) {
    report_(read.message);
    return false;
  }
  if (Conflicts(read.file, specified)) {
    // Unlike the other refusals, this one also drops the state from an earlier read.
    locos_.erase(number);
    report_(ConflictMessage(number));
    return false;
  }
  Encoded encoded = Encode(read.file, minPreamble_, holdsOpen_ > 0);
  if (!encoded.refusal.empty()) {
    report_("Dcc " + std::to_string(number) + " wird nicht gesendet: " + encoded.refusal);
    return false;
  }
  for (std::size_t g = 0; g < kHighGroups.size(); ++g) {
    // Has to run before the entry is replaced below, as it compares with the old packets; !known
    // is tested first because at() throws for a missing number. If only F10 changed, just the
    // F9-F12 packet goes out at once.
    if (!known || locos_.at(number).high[g] != encoded.loco.high[g]) immediate.push_back(encoded.loco.high[g]);
  }
  locos_[number] = std::move(encoded.loco);
  return true;
}

void ExtendedFleet::Sweep(const Specified& specified) {
  for (auto it = locos_.begin(); it != locos_.end();) {
    if (Conflicts(it->second.file, specified)) {
      report_(ConflictMessage(it->first));
      it = locos_.erase(it);
    } else {
      ++it;
    }
  }
}

// The pointer leads into the map: it stays valid while other locomotives come and go, but not once
// this one is taken out. A later Name or HoldSpeeds changes what it points to.
const ExtendedLoco* ExtendedFleet::Find(int number) const {
  const auto it = locos_.find(number);
  return it == locos_.end() ? nullptr : &it->second;
}

std::vector<ByteString> ExtendedFleet::RefreshLines(unsigned long long round) const {
  const std::size_t high = round % kHighFunctionGroups;
  std::vector<ByteString> lines;
  lines.reserve((locos_.size() + 1) / 2 * kExtendedGroupLines);
  for (auto a = locos_.begin(); a != locos_.end();) {
    const ExtendedLoco& first = a->second;
    // ++a steps to the partner; a++ hands it over and moves on to the next group. Locomotives 3, 7
    // and 12 give 3 with 7, then 12 with idle packets.
    const ExtendedLoco* second = ++a == locos_.end() ? nullptr : &(a++)->second;
    const auto pair = [&](const ByteString& mine, const ByteString* other) {
      lines.push_back(mine);
      lines.push_back(other != nullptr ? *other : IdlePacketLine);
    };
    pair(first.packets.speed, second ? &second->packets.speed : nullptr);
    pair(first.packets.group_one, second ? &second->packets.group_one : nullptr);
    pair(first.packets.group_two, second ? &second->packets.group_two : nullptr);
    pair(first.high[high], second ? &second->high[high] : nullptr);
    lines.emplace_back();  // the ninth slot: nothing on the line
  }
  return lines;
}

void ExtendedFleet::HoldSpeeds() {
  ++holdsOpen_;
  for (auto it = locos_.begin(); it != locos_.end();) {
    ExtendedLoco& loco = it->second;
    if (!loco.speedHeld) {
      // Encodes all packets, but only the speed packet is taken over below; the function packets
      // stay as they were.
      Encoded held = Encode(loco.file, minPreamble_, true);
      if (!held.refusal.empty()) {  // it went out framed before; a stopped one must not go on moving
        report_("Dcc " + std::to_string(it->first) + " wird nicht gesendet: " + held.refusal);
        it = locos_.erase(it);
        continue;
      }
      loco.packets.speed = std::move(held.loco.packets.speed);
      loco.speedHeld = true;
    }
    ++it;
  }
}

void ExtendedFleet::EndHold() {
  // Only counts; no packet is restored here. After two HoldSpeeds and one EndHold, Name still
  // encodes emergency stops, and once the last hold has ended a held locomotive gets its speed
  // back when Name next reads its file.
  if (holdsOpen_ > 0) --holdsOpen_;
}

std::vector<int> ExtendedFleet::RefreshOwners() const {
  std::vector<int> owners;
  owners.reserve((locos_.size() + 1) / 2 * kExtendedGroupLines);
  for (auto a = locos_.begin(); a != locos_.end();) {
    const int first = a->first;
    const int second = ++a == locos_.end() ? kNoOwner : (a++)->first;
    // 9 / 2 is 4 in integer division: speed, F0-F4, F5-F8 and the high group. The entry after the
    // loop stands for the empty line and makes nine.
    for (std::size_t pair = 0; pair < kExtendedGroupLines / 2; ++pair) owners.insert(owners.end(), {first, second});
    owners.push_back(kNoOwner);
  }
  return owners;
}

}  // namespace dcc
