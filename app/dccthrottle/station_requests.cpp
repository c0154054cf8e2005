// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccthrottle/station_requests.h"

#include <optional>
#include <thread>

#include "app/dccthrottle/exit_status.h"
#include "local_control/control_client.h"
#include "local_control/control_paths.h"
#include "local_control/control_protocol.h"
#include "local_control/prog_requests.h"
#include "local_control/request_pace.h"

namespace dcc::dccthrottle {
namespace {

namespace local = dcc::local_control;
using namespace std::chrono_literals;

// How long an answer may take at least: a "stop all" waits for the command writer, which
// may wait for another program's lock on a file.
constexpr auto kLeastPatience = 5s;
// A programming-track operation takes seconds (a long address read, retried, some 6 s),
// and up to four may wait before it.
constexpr auto kProgPatience = 60s;
// Between two looks at the signal while power changes: from 10 ms, doubled up to 100 ms,
// so that a quick change is seen soon and a slow one (a reset writes the whole first
// stream) costs at most 10 requests a second, well inside the socket's pace.
constexpr auto kFirstLook = 10ms;
// Also the pause in Ask before a request refused for its pace is sent again.
constexpr auto kLookInterval = 100ms;

// Raises a short --wait to the least patience: 1 s becomes 5 s, 20 s stays 20 s.
std::chrono::milliseconds Patience(std::chrono::milliseconds wait) { return std::max<std::chrono::milliseconds>(wait, kLeastPatience); }

// The directory as the user knows it, whatever --dir gave.
std::string Shown(const std::filesystem::path& dir) {
  // The error code keeps absolute() from throwing; a message about the station should not fail
  // over its path. On an error the path comes back empty and the directory is shown as given.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ignored);
  // Normalised by text alone, without looking at the disk: "../rail" from /srv/station is shown as
  // /srv/rail.
  return (absolute.empty() ? dir : absolute.lexically_normal()).string();
}

// Drops trailing zeros: 1250 ms gives "1.25 s".
std::string Seconds(std::chrono::milliseconds wait) {
  const auto whole = wait.count() / 1000, rest = wait.count() % 1000;
  std::string text = std::to_string(whole);
  if (rest != 0) {
    // The added 1000 keeps leading zeros: a rest of 50 becomes "050" and then "05".
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// One request and its answer, or the exit status and message of a station not reached.
struct Asked {
  // Empty when no answer came; the message is then already printed and `status` is what the
  // program should return. With an answer, `status` is kExitTaken and says nothing yet about what
  // the station answered.
  std::optional<local::Answer> answer;
  int status = kExitTaken;
};

// Finds the station's socket for the directory, sends one request and sorts the outcome. Callers
// test `answer` first and return `status` when it is empty.
Asked Ask(const std::filesystem::path& dir, std::string_view request, std::chrono::milliseconds patience,
          std::ostream& err) {
  const local::ControlPaths paths = local::FindControlPaths(local::RuntimeDirFromEnvironment(), dir);
  if (!paths.Failure.empty()) {
    err << "dccthrottle: " << paths.Failure << ": no running station can be asked\n";
    return {std::nullopt, kExitNoStation};
  }
  // A request the socket's pace refuses (other programs asking a lot) is asked again
  // within the patience: it was not carried out.
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  local::StationReply reply = local::AskStation(paths.Socket, request, patience);
  // Only the exact refusal for the pace is repeated; other refusals go to the caller at once. A
  // new pause starts only if it would end before giveUp, and each repeat is given the full
  // patience again.
  while (reply.Result == local::StationReply::Outcome::Answered &&
         reply.Line == std::string("refused ") + local::RequestPace::kRefusal &&
         std::chrono::steady_clock::now() + kLookInterval < giveUp) {
    std::this_thread::sleep_for(kLookInterval);
    reply = local::AskStation(paths.Socket, request, patience);
  }
  switch (reply.Result) {
    case local::StationReply::Outcome::NoStation:
      err << "dccthrottle: no station runs on " << Shown(dir) << " (nothing answers at " << paths.Socket.string()
          << ")\n";
      return {std::nullopt, kExitNoStation};
    // A station that was reached but failed to answer is kept apart from one that is not there:
    // status 3 here, 5 above.
    case local::StationReply::Outcome::Failed:
      err << "dccthrottle: the station on " << Shown(dir) << ": " << reply.Failure << '\n';
      return {std::nullopt, kExitFiles};
    case local::StationReply::Outcome::Answered:
      break;
  }
  // A refusal or failure by the station is still an answer, so it is passed on for the caller to
  // judge.
  return {local::AnswerOf(reply.Line), kExitTaken};
}

// Says what an answer other than the one wanted means; its exit status.
int Unwanted(const local::Answer& answer, std::ostream& err) {
  switch (answer.Kind) {
    case local::AnswerKind::Refused:
      err << "dccthrottle: the station refuses: " << answer.Rest << '\n';
      return kExitRefused;
    case local::AnswerKind::Failed:
      err << "dccthrottle: the station failed: " << answer.Rest << '\n';
      return kExitFiles;
    // Covers the remaining kinds, among them a valid kind that does not fit the request, such as
    // an ok where a status was asked for.
    default:
      err << "dccthrottle: the station's answer cannot be read: " << answer.Rest << '\n';
      return kExitFiles;
  }
}

// Asks for the status and parses it. On an empty result the message is printed and `status` holds
// the exit status, so callers just return it.
std::optional<local::StationStatus> StatusOf(const std::filesystem::path& dir, std::chrono::milliseconds patience,
                                             std::ostream& err, int& status) {
  const Asked asked = Ask(dir, local::kRequestStatus, patience, err);
  status = asked.status;
  if (!asked.answer) return std::nullopt;
  if (asked.answer->Kind == local::AnswerKind::Status) {
    // The answer was split into its kind and the rest, while ParseStatusLine reads the whole line,
    // so the first word is put back. A line that does not parse falls through to Unwanted and is
    // reported as unreadable.
    if (std::optional<local::StationStatus> read = local::ParseStatusLine("status " + asked.answer->Rest)) return read;
  }
  status = Unwanted(*asked.answer, err);
  return std::nullopt;
}

}  // namespace

// Looks at the signal, sends the request, then looks again until the signal has got there. The
// station's ok alone is not taken as success.
int AskPower(const std::filesystem::path& dir, bool on, std::chrono::milliseconds wait, std::ostream& out,
             std::ostream& err) {
  const std::string wanted = on ? "running" : "stopped";
  int status = kExitTaken;
  const std::optional<local::StationStatus> before = StatusOf(dir, Patience(wait), err, status);
  if (!before) return status;
  // Only power on ends early. Power off is sent even when the signal has stopped already.
  if (on && before->Signal == "running") {
    out << "power on: the signal runs already\n";
    return kExitTaken;
  }
  const Asked asked = Ask(dir, on ? local::kRequestPowerOn : local::kRequestPowerOff, Patience(wait), err);
  if (!asked.answer) return asked.status;
  if (asked.answer->Kind != local::AnswerKind::Ok) return Unwanted(*asked.answer, err);
  // The wait counts from the ok, not from the start of the call. It limits the looks at the
  // signal, while each look has its own patience of at least 5 s.
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  std::string signal = before->Signal;
  // The pauses run 10, 20, 40, 80 and then 100 ms, since twice 80 is cut to the limit.
  for (auto interval = std::chrono::milliseconds(kFirstLook);; interval = std::min<std::chrono::milliseconds>(2 * interval, kLookInterval)) {
    const std::optional<local::StationStatus> now = StatusOf(dir, Patience(wait), err, status);
    if (!now) return status;
    signal = now->Signal;
    // A port lost is power off as well: nothing goes to the track.
    if (signal == wanted || (!on && signal == "lost")) break;
    // Checked after the look, so even with a wait of 0 the signal is looked at once before giving
    // up.
    if (std::chrono::steady_clock::now() >= giveUp) {
      err << "dccthrottle: power " << (on ? "on" : "off") << " asked, but the signal is " << signal << " after "
          << Seconds(wait) << " (the station's window says why)\n";
      return kExitNotTaken;
    }
    std::this_thread::sleep_for(interval);
  }
  out << (on                  ? "power on: the signal runs\n"
          : signal == "lost" ? "power off: the signal is off (the port was lost)\n"
                             : "power off: the signal has stopped (Notaus)\n");
  return kExitTaken;
}

// The ok is the whole result: unlike AskPower, nothing is looked at afterwards.
int AskStopAll(const std::filesystem::path& dir, std::chrono::milliseconds wait, std::ostream& out,
               std::ostream& err) {
  const Asked asked = Ask(dir, local::kRequestStopAll, Patience(wait), err);
  if (!asked.answer) return asked.status;
  if (asked.answer->Kind != local::AnswerKind::Ok) return Unwanted(*asked.answer, err);
  out << "stop all: every locomotive is stopped on the line and in its files\n";
  return kExitTaken;
}

// Prints the parsed status as fixed lines for the user. It returns kExitTaken for a stopped signal
// too, because the status describes the question, not the signal.
int AskStatus(const std::filesystem::path& dir, std::chrono::milliseconds wait, std::ostream& out,
              std::ostream& err) {
  int status = kExitTaken;
  const std::optional<local::StationStatus> station = StatusOf(dir, Patience(wait), err, status);
  if (!station) return status;
  out << "station: process " << station->Pid << " on " << Shown(dir) << '\n'
      << "signal: " << station->Signal << (station->PowerOnAllowed ? " (power on allowed)" : "") << '\n'
      << "extended commands: " << (station->Extended ? "taken (--extended)" : "not taken") << '\n'
      << "cycle: " << (station->QuickCycle ? "quick" : "standard") << '\n';
  out << "servers:";
  if (station->Servers.empty()) out << " none";
  for (std::size_t i = 0; i < station->Servers.size(); ++i)
    out << (i == 0 ? " " : ", ") << station->Servers[i].first << " " << station->Servers[i].second;
  out << '\n';
  return kExitTaken;
}

// Sends one programming request and waits for its final answer; there is no polling in between.
int AskProg(const std::filesystem::path& dir, const programming::ProgRequest& request,
            std::chrono::milliseconds wait, std::ostream& out, std::ostream& err) {
  using programming::OpKind;
  // A shorter --wait does not cut an operation off: 5 s becomes 60 s, while 90 s stays 90 s.
  const Asked asked = Ask(dir, local::ProgRequestLine(request), std::max<std::chrono::milliseconds>(wait, kProgPatience), err);
  if (!asked.answer) return asked.status;
  switch (asked.answer->Kind) {
    case local::AnswerKind::Ok:
      break;
    // Handled here instead of in Unwanted, which would give kExitFiles: on this track a failure
    // means the operation itself and has its own status 7.
    case local::AnswerKind::Failed:
      err << "dccthrottle: the programming track: " << asked.answer->Rest << '\n';
      return kExitProgFailed;
    default:
      return Unwanted(*asked.answer, err);
  }
  // The request is passed along because it determines how the rest of the answer is to be read.
  const std::optional<local::ProgAnswer> answer = local::ReadProgAnswer(request, asked.answer->Rest);
  if (!answer) {
    err << "dccthrottle: the station's answer cannot be read: " << asked.answer->Rest << '\n';
    return kExitFiles;
  }
  switch (request.kind) {
    case OpKind::ReadCv:
      out << "CV " << answer->Cv << " = " << answer->Value << '\n';
      break;
    case OpKind::WriteCv:
      out << "CV " << answer->Cv << " = " << answer->Value << ": written and verified\n";
      break;
    case OpKind::ReadAddress:
      out << "address " << answer->Value << (answer->LongAddress ? " (long)" : " (short)") << '\n';
      break;
    // What remains after the two CV operations and the address read is the writing of an address.
    default:
      out << "address " << answer->Value << (answer->LongAddress ? " (long)" : " (short)")
          << ": written and verified\n";
      break;
  }
  return kExitTaken;
}

// Returns the reason for refusing extended commands, or an empty string when they may be written.
// Only a station that answers and says it runs without --extended leads to a refusal.
std::string ExtendedRefusal(const std::filesystem::path& dir) {
  const local::ControlPaths paths = local::FindControlPaths(local::RuntimeDirFromEnvironment(), dir);
  if (!paths.Failure.empty()) return "";
  const local::StationReply reply = local::AskStation(paths.Socket, local::kRequestStatus, kLeastPatience);
  // No station and a failed request both count as no refusal, without a message; the caller then
  // writes the files.
  if (reply.Result != local::StationReply::Outcome::Answered) return "";
  const std::optional<local::StationStatus> status = local::ParseStatusLine(reply.Line);
  // An unreadable status is treated like no answer, so the doubt does not keep the command from
  // being written.
  if (!status || status->Extended) return "";
  return "the station running on " + Shown(dir) + " (process " + std::to_string(status->Pid) +
         ") was started without --extended and takes no extended locomotives, turnouts, signals or CV writes: "
         "nothing was written";
}

}  // namespace dcc::dccthrottle
