// Fuzz target: the command writer's judgement of a mailbox (throttle/mailbox_check.h)
// against the station's own poll, and the clearing of a mailbox the station refuses.
//
// Each input is the whole of "aktuell.txt", in a scratch working directory that holds
// the files of locomotives 1 to 99, some faulty on purpose:
//   40  its speed file is larger than 4096 bytes   "Datei Lok40S.txt ist größer als 4096 Bytes"
//   50  its function file is a directory           "Datei Lok50F.txt kann nicht geöffnet werden"
//   60  it has no function file                    "Datei Lok60F.txt kann nicht geöffnet werden"
//   77  its speed line "+7x" has no number          "'7x' ist kein gültiger Integerwert"
//   99  it has no speed file                       "Datei Lok99S.txt kann nicht geöffnet werden"
//
// Promises held:
//   - for a mailbox of two or more lines, the station's poll fails exactly when the
//     writer finds refused lines, and the station's message stands in one of their
//     reasons; each refused line is the line at its number;
//   - clearing leaves a mailbox without refused lines as it is; otherwise it keeps
//     every other line in order (a lone one doubled, or an order with an empty line),
//     the station's poll takes what is left, and the side file holds every moved line.
// The station core runs with the extended side attached, as --extended attaches it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command_files/mailbox.h"
#include "command_files/station_error.h"
#include "command_files/text_lines.h"
#include "extended_station/extended_station.h"
#include "fuzz/fuzz_support.h"
#include "station/emergency_stop.h"
#include "station/station_core.h"
#include "station/text_boxes.h"
#include "throttle/command_writer.h"
#include "throttle/mailbox_check.h"
#include "throttle/mailbox_text.h"

namespace {

using namespace dcc;

constexpr int kSpeedFileTooLarge = 40;
constexpr int kFunctionFileIsDirectory = 50;
constexpr int kNoFunctionFile = 60;
constexpr int kSpeedNotANumber = 77;
constexpr int kNoSpeedFile = 99;

class Boxes : public TextBoxes {
 public:
  void LoadInputMemo(const ByteString&) override {}
  void LoadLokSMemo(const ByteString&) override {}
  TextLines LeerMemoLines() const override { return {"leerMemo"}; }
};

class Stopper : public EmergencyStopper {
 public:
  void EmergencyStop() override {}
};

void MakeLocomotiveFiles() {
  for (int n = 1; n < 100; ++n) {
    const std::string number = std::to_string(n);
    std::string speed = n == kSpeedNotANumber ? "+7x\r\n" : "+05\r\n";
    if (n == kSpeedFileTooLarge) speed += std::string(5000, ' ');
    if (n != kNoSpeedFile) fuzz::WriteFile("Lok" + number + "S.txt", speed);
    if (n == kFunctionFileIsDirectory) {
      std::filesystem::create_directory("Lok" + number + "F.txt");
    } else if (n != kNoFunctionFile) {
      fuzz::WriteFile("Lok" + number + "F.txt", "1\r\n0\r\n1\r\n");
    }
  }
}

// The station's poll of the mailbox in place: empty when it took it, else its message.
std::string Poll() {
  Boxes boxes;
  Stopper stopper;
  StationCore core(boxes, stopper);
  ExtendedStation extended(boxes, core.EverListed, {}, [](const std::string&) {});
  core.SetMailboxOrders(&extended);
  core.PresetForStart();
  try {
    core.PollCommands();
  } catch (const StationError& e) {
    return e.what();
  }
  return {};
}

// The station's message as a reason quotes it: a subject that did not convert with
// its bytes other than printable ASCII as "?".
std::string AsQuoted(const std::string& message) {
  const std::string suffix = "' ist kein gültiger Integerwert";
  if (message.size() < suffix.size() + 1 || message.front() != '\'' || !message.ends_with(suffix)) return message;
  std::string quoted = "'";
  for (const char c : message.substr(1, message.size() - 1 - suffix.size())) quoted += c >= ' ' && c <= '~' ? c : '?';
  return quoted + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDirectory scratch;
  static const bool files_made = (MakeLocomotiveFiles(), true);
  (void)files_made;

  const std::string mailbox(kMailboxName);
  const std::string_view bytes = fuzz::AsText(data, size);
  if (bytes.size() > kMailboxLimit) return 0;  // refused whole by both: not this target's
  const std::string shown = "mailbox '" + fuzz::Shown(bytes) + "'";
  const TextLines lines = SplitLines(bytes);
  const TextLines pending = throttle::PendingLines(bytes);

  fuzz::WriteFile(mailbox, bytes);
  const std::vector<throttle::RefusedLine> refused = throttle::RefusedLines(pending, ".");
  for (const throttle::RefusedLine& line : refused) {
    FUZZ_CHECK(line.number >= 1 && line.number <= pending.size() && pending[line.number - 1] == line.line,
               shown + ": refused line " + std::to_string(line.number));
    FUZZ_CHECK(!line.reason.empty(), shown + ": a refusal without a reason");
  }
  const std::string failure = Poll();
  if (lines.size() >= 2) {
    FUZZ_CHECK(failure.empty() == refused.empty(),
               shown + ": the station says '" + failure + "', the writer finds " + std::to_string(refused.size()));
    if (!failure.empty()) {
      const bool named = std::any_of(refused.begin(), refused.end(), [&](const throttle::RefusedLine& line) {
        return line.reason.find(AsQuoted(failure)) != std::string::npos;
      });
      FUZZ_CHECK(named, shown + ": the station's message '" + failure + "' is in no reason");
    }
  }

  // Clearing, on the mailbox as written.
  fuzz::WriteFile(mailbox, bytes);
  std::filesystem::remove(std::string(throttle::kRefusedLinesName));
  throttle::CommandWriter writer(".", {.extended = true});
  const throttle::ClearedMailbox cleared = writer.ClearMailbox();
  const std::string after = fuzz::ReadFile(mailbox);
  FUZZ_CHECK(cleared.moved == refused, shown + ": clearing moved other lines than those refused");
  if (refused.empty()) {
    FUZZ_CHECK(after == bytes, shown + ": a mailbox the station takes was changed");
    FUZZ_CHECK(!std::filesystem::exists(std::string(throttle::kRefusedLinesName)), shown + ": a side file");
    return 0;
  }
  std::vector<std::size_t> numbers;
  for (const throttle::RefusedLine& line : refused) numbers.push_back(line.number);
  FUZZ_CHECK(after == throttle::MailboxText(throttle::WithoutLines(pending, numbers)),
             shown + ": left '" + fuzz::Shown(after) + "'");
  const std::string aside = fuzz::ReadFile(std::string(throttle::kRefusedLinesName));
  for (const throttle::RefusedLine& line : refused)
    FUZZ_CHECK(aside.find("\r\n" + line.line + "\r\n") != std::string::npos, shown + ": not in the side file");
  const std::string left = Poll();
  FUZZ_CHECK(left.empty(), shown + ": the station refuses what clearing left: " + left);
  return 0;
}
