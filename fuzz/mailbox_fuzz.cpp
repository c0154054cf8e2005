// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the command mailbox as a poll examines it, through the station core.
//
// Each input is the whole of "aktuell.txt". A fresh StationCore with doubles for the
// window's parts polls it in a scratch working directory that holds the files of
// locomotives 1 to 99, three of them faulty on purpose:
//   50  its function file is a directory            "Datei Lok50F.txt kann nicht geöffnet werden"
//   77  its speed line "+7x" has no number for speed "'7x' ist kein gültiger Integerwert"
//   99  it has no speed file                        "Datei Lok99S.txt kann nicht geöffnet werden"
//
// Promises held, checked against the mailbox rules applied to the plain reference lines:
//   - the emergency stop runs once per "Notaus" line examined (a lone "Notaus" too);
//   - ListedNow and EverListed hold exactly the numbers named before any failure;
//   - a line "L" whose number fails, or a faulty locomotive named, ends the poll with
//     the system's message and leaves the mailbox as it was;
//   - a poll that completes leaves the marker "Lok 3" CR LF in the mailbox, and a
//     TrackStream that decodes without a fault into valid packets, one per slot in use,
//     for exactly the locomotives named; the next poll, on the marker, builds the same
//     locomotives from their stored status.
// All of it with the extended side attached as --extended attaches it (its new lines
// are reported, never end a poll, and leave the rules above as they are).
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "monitor/decoded_line.h"
#include "extended_station/extended_station.h"
#include "station/emergency_stop.h"
#include "command_files/mailbox.h"
#include "station/station_core.h"
#include "command_files/station_error.h"
#include "station/text_boxes.h"

namespace {

using namespace dcc;

constexpr int kFunctionFileIsDirectory = 50;
constexpr int kSpeedNotANumber = 77;
constexpr int kNoSpeedFile = 99;
constexpr int kLocomotives = 100;  // numbers a mailbox line can name: 0 to 99

class Boxes : public TextBoxes {
 public:
  void LoadInputMemo(const ByteString& file_bytes) override { input_memo = file_bytes; }
  void LoadLokSMemo(const ByteString&) override {}
  TextLines LeerMemoLines() const override { return {"leerMemo"}; }
  ByteString input_memo;
};

class Stopper : public EmergencyStopper {
 public:
  void EmergencyStop() override { ++calls; }
  int calls = 0;
};

// Speed and function files of locomotives 1 to 99, in the working directory.
void MakeLocomotiveFiles() {
  for (int n = 1; n < kLocomotives; ++n) {
    const std::string number = std::to_string(n);
    // Forward and reverse, speeds 0 to 19 (above 15 is held to 15), and "+5" of two characters.
    std::string speed = n % 3 == 0 ? "-" : "+";
    speed += std::to_string(10 + n % 20).substr(1);
    if (n % 10 == 3) speed = "+5";
    if (n == kSpeedNotANumber) speed = "+7x";
    if (n != kNoSpeedFile) fuzz::WriteFile("Lok" + number + "S.txt", speed + "\r\n");

    std::string functions;
    for (int k = 0; k < 9; ++k) functions += ((n >> (k % 7)) & 1) != 0 ? "1\r\n" : "0\r\n";
    if (n == kFunctionFileIsDirectory) {
      std::filesystem::create_directory("Lok" + number + "F.txt");
    } else {
      fuzz::WriteFile("Lok" + number + "F.txt", functions);
    }
  }
}

struct Expected {
  bool fresh = false;  // two or more lines: examined line by line
  int stops = 0;
  std::bitset<kLocomotives> named;  // before any failure
  std::optional<std::string> failure;
};

Expected Expect(std::string_view mailbox) {
  Expected e;
  const std::vector<std::string> lines = fuzz::ReferenceLines(mailbox);
  if (lines.size() < 2) {
    e.stops = lines.size() == 1 && lines[0] == "Notaus" ? 1 : 0;
    return e;
  }
  e.fresh = true;
  for (const std::string& line : lines) {
    if (line == "Notaus") {
      ++e.stops;
    } else if (fuzz::ReferenceChar(line, 1) == 'L') {
      const std::string field = {fuzz::ReferenceChar(line, 4), fuzz::ReferenceChar(line, 5)};
      const std::optional<std::int32_t> number = fuzz::ReferenceNumber(field);
      if (!number) {
        e.failure = StationMessage(StationError::Kind::NotAnInteger, field);
        return e;
      }
      if (*number >= 0) e.named.set(static_cast<std::size_t>(*number));
    }
  }
  // Read in ascending order, then composed.
  if (e.named[kFunctionFileIsDirectory]) {
    e.failure = StationMessage(StationError::Kind::CannotOpen, "Lok50F.txt");
  } else if (e.named[kNoSpeedFile]) {
    e.failure = StationMessage(StationError::Kind::CannotOpen, "Lok99S.txt");
  } else if (e.named[kSpeedNotANumber]) {
    e.failure = StationMessage(StationError::Kind::NotAnInteger, "7x");
  }
  return e;
}

// The stream of a completed poll: every slot in use holds one whole, valid packet; the
// addresses other than the idle packet's are the locomotives built.
void CheckStream(const StationCore& core, const std::bitset<kLocomotives>& built,
                 const std::string& shown) {
  const int count = static_cast<int>(built.count() - (built[0] ? 1 : 0));  // 0 is never read
  const int last_first_slot = count == 0 ? 0 : 9 * ((count - 1) / 3) + (count - 1) % 3 + 1;
  const int slots = std::max(9, count == 0 ? 0 : last_first_slot + 6);
  FUZZ_CHECK(core.SlotCount == slots, shown + ": slot count " + std::to_string(core.SlotCount) +
                                          ", expected " + std::to_string(slots));

  const DecodedLine line = DecodeLine(core.TrackStream);
  FUZZ_CHECK(line.faults.empty(), shown + ": the stream has faults");
  FUZZ_CHECK(line.packets.size() == static_cast<std::size_t>(slots),
             shown + ": " + std::to_string(line.packets.size()) + " packets in the stream");
  std::set<int> addresses;
  for (const Packet& packet : line.packets) {
    FUZZ_CHECK(packet.valid && packet.bytes.size() == 3,
               shown + ": packet '" + fuzz::Shown(packet.bytes) + "'");
    const int address = static_cast<unsigned char>(packet.bytes[0]);
    if (address != 0xFF) addresses.insert(address);
  }
  for (int n = 1; n < kLocomotives; ++n) {
    FUZZ_CHECK(addresses.count(n) == (built[static_cast<std::size_t>(n)] ? 1u : 0u),
               shown + ": packets of locomotive " + std::to_string(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDirectory scratch;
  static const bool files_made = (MakeLocomotiveFiles(), true);
  (void)files_made;

  const std::string mailbox(kMailboxName);
  const std::string_view bytes = fuzz::AsText(data, size);
  const std::string shown = "mailbox '" + fuzz::Shown(bytes) + "'";
  fuzz::WriteFile(mailbox, bytes);

  Boxes boxes;
  Stopper stopper;
  StationCore core(boxes, stopper);
  ExtendedStation extended(boxes, core.EverListed, {}, [](const std::string&) {});
  core.SetMailboxOrders(&extended);
  core.PresetForStart();
  const Expected expected = Expect(bytes);

  try {
    core.PollCommands();
    FUZZ_CHECK(!expected.failure,
               shown + ": the poll completed; expected " + expected.failure.value_or(""));
  } catch (const StationError& e) {
    FUZZ_CHECK(expected.failure && e.what() == *expected.failure, shown + ": " + e.what());
  }

  FUZZ_CHECK(boxes.input_memo == bytes, shown + ": InputMemo does not show the mailbox as read");
  FUZZ_CHECK(stopper.calls == expected.stops,
             shown + ": " + std::to_string(stopper.calls) + " emergency stops");
  for (std::size_t n = 0; n < core.ListedNow.size(); ++n) {
    const bool named = n < kLocomotives && expected.named[n];
    FUZZ_CHECK(core.ListedNow[n] == (named ? 1 : 0) && core.EverListed[n] == core.ListedNow[n],
               shown + ": flags of " + std::to_string(n));
  }

  const ByteString after = fuzz::ReadFile(mailbox);
  if (expected.failure) {
    FUZZ_CHECK(after == bytes, shown + ": the mailbox was changed by a failed poll");
    return 0;
  }
  FUZZ_CHECK(after == "Lok 3\r\n", shown + ": the mailbox holds '" + fuzz::Shown(after) + "'");
  CheckStream(core, expected.named, shown);

  // The next poll meets the marker and builds from the stored status.
  core.PollCommands();
  FUZZ_CHECK(stopper.calls == expected.stops && fuzz::ReadFile(mailbox) == "Lok 3\r\n",
             shown + ": second poll");
  CheckStream(core, expected.named, shown + ", second poll");
  return 0;
}
