// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/station_options.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "announce/station_name.h"
#include "serial/port_name.h"

namespace dcc {
namespace {

using Row = StationOption;

// The value as a whole number of decimal digits within the row's bounds; none otherwise.
std::optional<long long> NumberOf(const Row& row, const std::string& text) {
  constexpr std::size_t kMostDigits = 12;  // far above every bound, far below overflow
  // Only the digits 0 to 9 pass, so a sign, a space or a unit refuses the whole text: "-5", " 20"
  // and "20ms" give no number. Leading zeros are accepted: "0020" reads as 20.
  if (text.empty() || text.size() > kMostDigits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // stoll cannot throw here: there is at least one digit, and twelve nines still fit a long long.
  const long long value = std::stoll(text);
  // Both bounds are included. A caller cannot tell malformed text from a number out of range, so
  // its refusal has to fit both.
  if (value < row.Bounds.Least || value > row.Bounds.Most) return std::nullopt;
  return value;
}

// Opens a refusal with the option as it is typed on the command line, for example "--baud fast".
// The Take functions below return such a text, or an empty string once the value is stored.
std::string Named(const Row& row, const std::string& value) {
  return "--" + std::string(row.Name) + " " + value;
}

// All Take functions share this signature, because kRows holds a pointer to each; parameters
// without a use stay unnamed. The port name is kept as given, and MergeStationOptions resolves it
// once the rows have been taken.
std::string TakePort(const Row&, const std::string& value, StationOptions& o) {
  o.Port = value;
  return {};
}

std::string TakeCapture(const Row&, const std::string& value, StationOptions& o) {
  o.Capture = value;
  return {};
}

// A flag's Take runs only when the flag is on, so there is no value to look at: a "no" in a
// configuration file is dropped in MergeStationOptions before it gets here.
std::string TakeMonitor(const Row&, const std::string&, StationOptions& o) {
  o.Monitor = true;
  return {};
}

// emplace creates the programming track's options afresh, and their presence is what switches the
// track on. The other prog- functions write through o.Programming without testing it. They may,
// because kRows lists them after this row and MergeStationOptions does not call them when
// prog-port was not chosen.
std::string TakeProgPort(const Row&, const std::string& value, StationOptions& o) {
  o.Programming.emplace().Port = value;
  return {};
}

// The name becomes a ModemInput here, so one that ParseModemInput does not know ends the merge
// with the list of accepted names.
std::string TakeProgAck(const Row& row, const std::string& value, StationOptions& o) {
  const std::optional<ModemInput> input = ParseModemInput(value);
  if (!input) return Named(row, value) + ": the detector goes to CTS, DSR or DCD (RI reports only its trailing edge)";
  o.Programming->Ack = *input;
  return {};
}

std::string TakeProgAckInvert(const Row&, const std::string&, StationOptions& o) {
  o.Programming->InvertAck = true;
  return {};
}

// Stored whatever kind of port the programming track has; MergeStationOptions refuses the
// combination with a real port afterwards, when the rows have all been taken.
std::string TakeProgCapture(const Row&, const std::string& value, StationOptions& o) {
  o.Programming->Capture = value;
  return {};
}

std::string TakeProgMonitor(const Row&, const std::string&, StationOptions& o) {
  o.Programming->Monitor = true;
  return {};
}

std::string TakeProgSimDecoder(const Row& row, const std::string& value, StationOptions& o) {
  using sim::Behaviour;
  // The names must match exactly, in lower case. A new behaviour needs its pair here, its word in
  // the refusal below and a mention in kProgSimDecoderHelp.
  static constexpr std::pair<std::string_view, Behaviour> kNames[] = {
      {"normal", Behaviour::Normal}, {"absent", Behaviour::Absent}, {"silent", Behaviour::NeverAcknowledges},
      {"stuck", Behaviour::StuckDetector}, {"slow", Behaviour::Slow}, {"motor", Behaviour::Motor}};
  for (const auto& [name, behaviour] : kNames) {
    if (value == name) {
      o.Programming->Decoder = behaviour;
      return {};
    }
  }
  return Named(row, value) + ": normal, absent, silent, stuck, slow or motor";
}

std::string TakeScreenshot(const Row&, const std::string& value, StationOptions& o) {
  o.Screenshot = value;
  return {};
}

// Two checks in turn: NumberOf demands digits and a value up to 100,000,000, then RateRefusal
// judges the rate itself. "9600x" fails at the first; a whole number that makes no usable rate
// fails at the second, with its own reason.
std::string TakeBaud(const Row& row, const std::string& value, StationOptions& o) {
  const std::optional<long long> rate = NumberOf(row, value);
  if (!rate) return Named(row, value) + ": not a rate in whole baud";
  // The cast loses nothing: kBaudBounds ends at 100,000,000, well below 2^32.
  const auto baud = static_cast<std::uint32_t>(*rate);
  if (const std::string refusal = RateRefusal(baud); !refusal.empty()) return "--baud: " + refusal;
  o.Signal.Baud = baud;
  return {};
}

std::string TakePreamble(const Row& row, const std::string& value, StationOptions& o) {
  const std::optional<long long> bits = NumberOf(row, value);
  // There may be no number to report, as with "abc", so -1 stands in for it and PreambleRefusal
  // supplies the wording. TakeTxReserve and TakeAccessoryPulse do the same with their own
  // refusals.
  if (!bits) return Named(row, value) + ": " + PreambleRefusal(-1);
  o.Signal.Preamble = static_cast<int>(*bits);
  return {};
}

std::string TakePowerOnResets(const Row&, const std::string&, StationOptions& o) {
  o.Signal.PowerOnResets = true;
  return {};
}

std::string TakeNoModemLines(const Row&, const std::string&, StationOptions& o) {
  o.NoModemLines = true;
  return {};
}

std::string TakeQuickCycle(const Row&, const std::string&, StationOptions& o) {
  o.Signal.QuickCycle = true;
  return {};
}

// The limits come from the row, so this function follows a change of kLeastTxReserve or
// kMostTxReserve by itself; the numbers in kTxReserveHelp do not.
std::string TakeTxReserve(const Row& row, const std::string& value, StationOptions& o) {
  const std::optional<long long> ms = NumberOf(row, value);
  if (!ms) return Named(row, value) + ": " + TxReserveRefusal(-1);
  o.Signal.TxReserve = std::chrono::milliseconds(*ms);
  return {};
}

// o.Http stays empty unless the address parses, and its presence is what later counts as the web
// throttle being on.
std::string TakeHttp(const Row&, const std::string& value, StationOptions& o) {
  const ListenAddressParse parsed = ParseListenAddress(value);
  if (!parsed.Result) return "--http " + parsed.Error;
  o.Http = parsed.Result;
  return {};
}

// This and the next two functions only record paths and open nothing. Whether certificate and key
// were given together can be judged only after both rows, so MergeStationOptions does it.
std::string TakeHttpTokenFile(const Row&, const std::string& value, StationOptions& o) {
  o.HttpTokenFile = value;
  return {};
}

std::string TakeHttpCert(const Row&, const std::string& value, StationOptions& o) {
  o.HttpCert = value;
  return {};
}

std::string TakeHttpKey(const Row&, const std::string& value, StationOptions& o) {
  o.HttpKey = value;
  return {};
}

std::string TakeDccEx(const Row& row, const std::string& value, StationOptions& o) {
  const ListenAddressParse where = ParseListenAddress(value);
  if (!where.Result) return Named(row, value) + ": " + where.Error;
  // Starts from fresh defaults. The allow list is filled by TakeDccExAllow alone, and
  // MergeStationOptions refuses an address beyond loopback while it is unset.
  o.DccEx.emplace();
  o.DccEx->Where = *where.Result;
  return {};
}

// After TakeDccEx: the row belongs to dccex, which comes first in the table.
std::string TakeDccExAllow(const Row&, const std::string& value, StationOptions& o) {
  dccex::AllowList::Parse list = dccex::AllowList::FromText(value);
  if (!list.Result) return "--dccex-allow: " + list.Error;
  // The whole optional is moved in, so Allow counts as set from here on. That is what lets an
  // address beyond loopback pass the check in MergeStationOptions.
  o.DccEx->Allow = std::move(list.Result);
  return {};
}

// The same steps as TakeDccEx, but with an address and an allow list of its own: a network
// admitted to one protocol is not thereby admitted to the other.
std::string TakeWiThrottle(const Row& row, const std::string& value, StationOptions& o) {
  const ListenAddressParse where = ParseListenAddress(value);
  if (!where.Result) return Named(row, value) + ": " + where.Error;
  o.WiThrottle.emplace();
  o.WiThrottle->Where = *where.Result;
  return {};
}

// After TakeWiThrottle: the row belongs to withrottle, which comes first in the table.
std::string TakeWiThrottleAllow(const Row&, const std::string& value, StationOptions& o) {
  dccex::AllowList::Parse list = dccex::AllowList::FromText(value);
  if (!list.Result) return "--withrottle-allow: " + list.Error;
  o.WiThrottle->Allow = std::move(list.Result);
  return {};
}

std::string TakeExtended(const Row&, const std::string&, StationOptions& o) {
  o.Extended.On = true;
  return {};
}

// Extended is a plain member, not an optional one, so nothing in this function depends on
// TakeExtended having run. The tie to --extended is the Needs column of the table alone.
std::string TakeAccessoryPulse(const Row& row, const std::string& value, StationOptions& o) {
  const std::optional<long long> ms = NumberOf(row, value);
  if (!ms) return Named(row, value) + ": " + AccessoryPulseRefusal(-1);
  o.Extended.AccessoryPulse = std::chrono::milliseconds(*ms);
  return {};
}

std::string TakeRealtime(const Row& row, const std::string& value, StationOptions& o) {
  // Empty means that no priority was named: a bare "--realtime", "--realtime=", or "realtime =
  // yes" in a file. All three take the default.
  if (value.empty()) {
    o.Realtime = kDefaultRealtimePriority;
    return {};
  }
  const std::optional<long long> priority = NumberOf(row, value);
  // The message keeps the "=" form because a priority on the command line is read only behind an
  // equals sign. In "--realtime 50" the 50 is a separate word, not the option's value.
  if (!priority)
    return "--realtime=" + value + ": the real-time priority takes " + std::to_string(row.Bounds.Least) +
           " to " + std::to_string(row.Bounds.Most);
  o.Realtime = static_cast<int>(*priority);
  return {};
}

// MS/PERIOD_MS: whole milliseconds, the sleep up to a minute, the period from 1 ms to an
// hour.
std::string TakeStallWindow(const Row& row, const std::string& value, StationOptions& o) {
  // Splits at the first slash. A second one ends up in the period's text and fails the digit test
  // there, so "5/10/15" is refused.
  const std::size_t slash = value.find('/');
  // NumberOf does not fit here, since a row holds one pair of bounds and these two numbers have
  // different limits. At most nine digits are let through, so stoll cannot overflow.
  const auto whole = [](std::string_view text, long long most) -> std::optional<long long> {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    const long long n = std::stoll(std::string(text));
    if (n > most) return std::nullopt;
    return n;
  };
  // The slash is tested before any splitting. Without one, slash + 1 would wrap from npos to 0,
  // and the whole text would be read as the period.
  const std::optional<long long> sleep =
      slash == std::string::npos ? std::nullopt : whole(std::string_view(value).substr(0, slash), 60'000);
  const std::optional<long long> period =
      slash == std::string::npos ? std::nullopt : whole(std::string_view(value).substr(slash + 1), 3'600'000);
  // A sleep of 0 is accepted, a period of 0 is not. "50/1000" means 50 ms of sleep every 1000 ms,
  // while "50/0", "50" and "/1000" are refused.
  if (!sleep || !period || *period == 0) return Named(row, value) + ": not MS/PERIOD_MS";
  o.StallWindow = WindowStall{std::chrono::milliseconds(*sleep), std::chrono::milliseconds(*period)};
  return {};
}

std::string TakeAnnounce(const Row&, const std::string&, StationOptions& o) {
  o.Announce = true;
  return {};
}

// StationNameProblem answers with an empty text for a usable name; any other answer becomes the
// end of the refusal, and o.Name stays as it was.
std::string TakeName(const Row& row, const std::string& value, StationOptions& o) {
  if (const std::string problem = announce::StationNameProblem(value); !problem.empty())
    return Named(row, value) + ": " + problem;
  o.Name = value;
  return {};
}

std::string TakeDirectory(const Row&, const std::string& value, StationOptions& o) {
  o.Directory = value;
  return {};
}

constexpr NumberBounds kBaudBounds{0, 100'000'000};  // the rate's own check refuses the rest
// These bounds are what NumberOf enforces for a row. They are built from named constants, so the
// accepted range changes with those constants.
constexpr NumberBounds kPreambleBounds{kLongPreambleLeast, kLongPreambleMost};
// NumberBounds holds plain numbers, hence count(). TakeTxReserve and TakeAccessoryPulse read the
// accepted number as milliseconds, so the constants must be in milliseconds too.
constexpr NumberBounds kTxReserveBounds{kLeastTxReserve.count(), kMostTxReserve.count()};
constexpr NumberBounds kAccessoryPulseBounds{kLeastAccessoryPulse.count(), kMostAccessoryPulse.count()};
// TakeRealtime prints these bounds in its refusal as well, so the message and the check cannot
// drift apart.
constexpr NumberBounds kRealtimeBounds{kLeastRealtimePriority, kMostRealtimePriority};

// The help texts, as --help shows them.
constexpr std::string_view kPortHelp =
    "The serial port: COM1 (= /dev/ttyS0), COM2, ..., a device such as /dev/ttyUSB0 or "
    "/dev/ttyACM0, or sim for the simulated line. Default: COM1; none with a "
    "configuration file, which must name one.";
constexpr std::string_view kCaptureHelp =
    "Record the simulated line into FILE: one line per event, "
    "\"<microseconds> TX <hex byte>\", OPEN, CLOSE, BAUD, DTR, RTS.";
constexpr std::string_view kMonitorHelp =
    "Print every packet of the simulated line on standard output, decoded, one line "
    "each with its time and meaning.";
constexpr std::string_view kProgPortHelp =
    "The programming track's own serial port (its booster and current detector), as "
    "--port names one, or sim for a simulated programming track with a decoder on it. "
    "Opened at the main port's rate while an operation runs; DTR high powers the track. "
    "Off by default: no programming track.";
constexpr std::string_view kProgAckHelp =
    "The modem input the current detector drives: CTS, DSR or DCD. Default: CTS, high "
    "(asserted) while the decoder draws its acknowledgement current.";
constexpr std::string_view kProgAckInvertHelp =
    "The detector pulls its input low (not asserted) on current.";
constexpr std::string_view kProgCaptureHelp =
    "Record the simulated programming line into FILE, as --capture does for the main line.";
constexpr std::string_view kProgMonitorHelp =
    "Print every packet of the simulated programming line on standard output, decoded, "
    "each line starting with \"prog\".";
// The row is Hidden, so --help leaves this text out. "normal" is accepted too, although only the
// misbehaviours are listed.
constexpr std::string_view kProgSimDecoderHelp =
    "The simulated decoder misbehaves, for tests: absent, silent (never acknowledges), "
    "stuck (the detector), slow (the acknowledgement), motor (current for 100 ms).";
constexpr std::string_view kScreenshotHelp =
    "Save a picture of the window after a moment, then close it.";
// A bit lasts 1,000,000 / N microseconds at N baud: 1,000,000 / 19200 = 52.08, / 16457 = 60.76 and
// / 17241 = 58.0. The bands quoted here are text only; the decision to refuse a rate lies with
// RateRefusal.
constexpr std::string_view kBaudHelp =
    "The line rate in baud. Default: 19200, the standard line (a \"1\" half-bit of "
    "52.08 us, inside the decoder band 52-64 us of NMRA S-9.1, outside its "
    "command-station band 55-61 us). 16457 (a 16550 UART's divisor 7: 60.76 us) or "
    "17241 (58.0 us, for adapters that take any rate) put the \"1\" halves inside the "
    "command-station band. Rates whose half-bits leave the decoder band are refused.";
// The 14 and 30 are written out and not taken from kPreambleBounds, so a change of the bounds
// needs a change here. The same goes for the ranges in the texts of tx-reserve, accessory-pulse
// and realtime.
constexpr std::string_view kPreambleHelp =
    "Give every packet at least N preamble bits, N from 14 to 30 (NMRA S-9.2 asks "
    "command stations for 14). Default: as encoded, 10 or 11.";
constexpr std::string_view kPowerOnResetsHelp =
    "When the signal starts (program start, Notaus-Reset), send 20 reset packets and "
    "then 10 idle packets before the first locomotive packets.";
constexpr std::string_view kNoModemLinesHelp =
    "On a port without modem lines (a pseudo-terminal, a network bridge such as ser2net "
    "or socat, a Bluetooth serial link) skip setting DTR and RTS, say so once, and send "
    "the signal. Without it such a port fails the start. The transmit reserve then "
    "measures the local queue, not the far UART's.";
constexpr std::string_view kQuickCycleHelp =
    "Refresh in small pieces (three packets) and poll the command files before each "
    "piece, so that a command reaches the track within about a tenth of a second "
    "whatever the number of locomotives.";
constexpr std::string_view kTxReserveHelp =
    "Ask for the next stream or piece while MS milliseconds of line time are still "
    "queued, MS from 5 to 50. Default: 10.";
constexpr std::string_view kHttpHelp =
    "Serve the web throttle on [ADDRESS:]PORT: loopback unless an address is given, "
    "IPv6 as [::1]:PORT, port 0 picks a free one (printed). Off by default.";
constexpr std::string_view kHttpTokenFileHelp =
    "The web throttle's access token, created (mode 0600) if missing; refused if group "
    "or others may read it. Default: ~/.config/dccstation/web-token.";
// "With --http-key" is enforced in MergeStationOptions, in both directions, as long as --http is
// on.
constexpr std::string_view kHttpCertHelp =
    "Serve the web throttle over TLS (HTTPS and WSS) with the PEM certificate chain in "
    "FILE, the station's own certificate first; with --http-key. Needed for a phone's "
    "home-screen install and wake lock, and keeps the token off the network in the clear.";
constexpr std::string_view kHttpKeyHelp =
    "The PEM private key of --http-cert's certificate (RSA or EC, without passphrase).";
constexpr std::string_view kDccexHelp =
    "Serve the DCC-EX native text protocol (JMRI's DCC++ network connection, phone "
    "throttles in DCC-EX mode) on [ADDRESS:]PORT, e.g. 2560; loopback unless an address "
    "is given; port 0 picks a free port.";
// The rule for addresses beyond loopback is enforced in MergeStationOptions, which looks at the
// parsed address and at whether an allow list was set.
constexpr std::string_view kDccexAllowHelp =
    "Only these networks may connect to --dccex, e.g. 192.168.1.0/24,::1/128; needed "
    "for any address beyond loopback.";
constexpr std::string_view kWithrottleHelp =
    "Serve the WiThrottle protocol (Engine Driver, WiThrottle and hand-held throttles) on "
    "[ADDRESS:]PORT, e.g. 12090; loopback unless an address is given; port 0 picks a free "
    "port.";
constexpr std::string_view kWithrottleAllowHelp =
    "Only these networks may connect to --withrottle, e.g. 192.168.1.0/24; needed for "
    "any address beyond loopback.";
constexpr std::string_view kExtendedHelp =
    "Also take the extended command files: mailbox lines Dcc N, Weiche, Signal, CV and "
    "the files DccN.txt (long addresses, 28/128 steps, F0-F28, accessories, "
    "configuration writes on the main). Off by default.";
constexpr std::string_view kAccessoryPulseHelp =
    "With --extended: a turnout's output stays on MS milliseconds, 20 to 1000. "
    "Default: 100.";
// The "[=PRIO]" form is spelled out because AddStationOptions registers this option without a
// value name, so the parser's own option list shows only "--realtime".
constexpr std::string_view kRealtimeHelp =
    "As --realtime[=PRIO]: run the line's thread and the port's event thread at the "
    "real-time priority PRIO (SCHED_FIFO), 1 to 99, where the system grants it "
    "(root, CAP_SYS_NICE, or RLIMIT_RTPRIO, as the service's LimitRTPRIO=); where it "
    "does not, says so once and runs at normal priority. Without PRIO: 20.";
// A Hidden row: left out of --help and refused in a configuration file.
constexpr std::string_view kStallWindowHelp =
    "For soaks: every PERIOD_MS the window thread sleeps MS.";
constexpr std::string_view kAnnounceHelp =
    "Announce the listeners bound beyond loopback on the local network through "
    "avahi-daemon: the web throttle as _http._tcp. Off by default: an announcement "
    "tells every device on the network that the station is there.";
constexpr std::string_view kNameHelp =
    "With --announce: the name the station is announced under, 1 to 63 bytes. Default: "
    "the host's name.";
constexpr std::string_view kDirectoryHelp =
    "The working directory, where the command files are: the station changes into DIR "
    "first. Default: the current directory.";
// The port may also come from --port. What MergeStationOptions demands is that one of the two
// sources names it, and that the default is not used silently.
constexpr std::string_view kConfigHelp =
    "Read the options from FILE, one NAME = VALUE per line (man dccstation); the command "
    "line wins over it. A configuration file must name the port.";
// A user file that does not exist is no error by itself: ReadStationOptions goes on with no
// entries, and the port then has to come from the command line.
constexpr std::string_view kUserConfigHelp =
    "Read the options from the user's configuration file, "
    "~/.config/dccstation/dccstation.conf, as the desktop entry does; a refusal is "
    "shown in a message box too.";
constexpr std::string_view kInitHelp =
    "Write the example command files (the mailbox aktuell.txt naming locomotives 7 and "
    "12, their speed and function files) into DIR, made if missing, and end. Nothing "
    "that is there already is overwritten.";

using enum OptionValue;
using enum OptionPlace;
// For rows whose Take does not call NumberOf. stall-window is one of them, as it checks its two
// numbers itself.
constexpr NumberBounds kNoNumber{};

// clang-format off
constexpr Row kRows[] = {
//  name                value      value name         bounds                  place             belongs to   refused without it                          help                  takes its value
  {"port",             Required,  "NAME",            kNoNumber,              Everywhere,       "",          "",                                         kPortHelp,            TakePort},
  {"capture",          Required,  "FILE",            kNoNumber,              Everywhere,       "",          "",                                         kCaptureHelp,         TakeCapture},
  {"monitor",          None,      "",                kNoNumber,              Everywhere,       "",          "",                                         kMonitorHelp,         TakeMonitor},
  {"prog-port",        Required,  "NAME",            kNoNumber,              Everywhere,       "",          "",                                         kProgPortHelp,        TakeProgPort},
  {"prog-ack",         Required,  "CTS|DSR|DCD",     kNoNumber,              Everywhere,       "prog-port", "--prog-ack belongs to --prog-port",        kProgAckHelp,         TakeProgAck},
  {"prog-ack-invert",  None,      "",                kNoNumber,              Everywhere,       "prog-port", "--prog-ack-invert belongs to --prog-port", kProgAckInvertHelp,   TakeProgAckInvert},
  {"prog-capture",     Required,  "FILE",            kNoNumber,              Everywhere,       "prog-port", "--prog-capture belongs to --prog-port",    kProgCaptureHelp,     TakeProgCapture},
  {"prog-monitor",     None,      "",                kNoNumber,              Everywhere,       "prog-port", "--prog-monitor belongs to --prog-port",    kProgMonitorHelp,     TakeProgMonitor},
  {"prog-sim-decoder", Required,  "BEHAVIOUR",       kNoNumber,              Hidden,           "prog-port", "--prog-sim-decoder belongs to --prog-port", kProgSimDecoderHelp, TakeProgSimDecoder},
  {"screenshot",       Required,  "FILE",            kNoNumber,              Hidden,           "",          "",                                         kScreenshotHelp,      TakeScreenshot},
  {"baud",             Required,  "N",               kBaudBounds,            Everywhere,       "",          "",                                         kBaudHelp,            TakeBaud},
  {"preamble",         Required,  "N",               kPreambleBounds,        Everywhere,       "",          "",                                         kPreambleHelp,        TakePreamble},
  {"power-on-resets",  None,      "",                kNoNumber,              Everywhere,       "",          "",                                         kPowerOnResetsHelp,   TakePowerOnResets},
  {"no-modem-lines",   None,      "",                kNoNumber,              Everywhere,       "",          "",                                         kNoModemLinesHelp,    TakeNoModemLines},
  {"quick-cycle",      None,      "",                kNoNumber,              Everywhere,       "",          "",                                         kQuickCycleHelp,      TakeQuickCycle},
  {"tx-reserve",       Required,  "MS",              kTxReserveBounds,       Everywhere,       "",          "",                                         kTxReserveHelp,       TakeTxReserve},
  {"http",             Required,  "ADDRESS",         kNoNumber,              Everywhere,       "",          "",                                         kHttpHelp,            TakeHttp},
  {"http-token-file",  Required,  "FILE",            kNoNumber,              Everywhere,       "http",      "--http-token-file belongs to --http",      kHttpTokenFileHelp,   TakeHttpTokenFile},
  {"http-cert",        Required,  "FILE",            kNoNumber,              Everywhere,       "http",      "--http-cert belongs to --http",            kHttpCertHelp,        TakeHttpCert},
  {"http-key",         Required,  "FILE",            kNoNumber,              Everywhere,       "http",      "--http-key belongs to --http",             kHttpKeyHelp,         TakeHttpKey},
  {"dccex",            Required,  "[ADDRESS:]PORT",  kNoNumber,              Everywhere,       "",          "",                                         kDccexHelp,           TakeDccEx},
  {"dccex-allow",      Required,  "NET[,NET...]",    kNoNumber,              Everywhere,       "dccex",     "--dccex-allow needs --dccex",              kDccexAllowHelp,      TakeDccExAllow},
  {"withrottle",       Required,  "[ADDRESS:]PORT",  kNoNumber,              Everywhere,       "",          "",                                         kWithrottleHelp,      TakeWiThrottle},
  {"withrottle-allow", Required,  "NET[,NET...]",    kNoNumber,              Everywhere,       "withrottle", "--withrottle-allow needs --withrottle",   kWithrottleAllowHelp, TakeWiThrottleAllow},
  {"extended",         None,      "",                kNoNumber,              Everywhere,       "",          "",                                         kExtendedHelp,        TakeExtended},
  {"accessory-pulse",  Required,  "MS",              kAccessoryPulseBounds,  Everywhere,       "extended",  "--accessory-pulse belongs to --extended",  kAccessoryPulseHelp,  TakeAccessoryPulse},
  {"realtime",         Optional,  "PRIO",            kRealtimeBounds,        Everywhere,       "",          "",                                         kRealtimeHelp,        TakeRealtime},
  {"announce",         None,      "",                kNoNumber,              Everywhere,       "",          "",                                         kAnnounceHelp,        TakeAnnounce},
  {"name",             Required,  "NAME",            kNoNumber,              Everywhere,       "announce",  "--name belongs to --announce",             kNameHelp,            TakeName},
  {"stall-window",     Required,  "MS/PERIOD_MS",    kNoNumber,              Hidden,           "",          "",                                         kStallWindowHelp,     TakeStallWindow},
  {"directory",        Required,  "DIR",             kNoNumber,              Everywhere,       "",          "",                                         kDirectoryHelp,       TakeDirectory},
  {"config",           Required,  "FILE",            kNoNumber,              CommandLineOnly,  "",          "",                                         kConfigHelp,          nullptr},
  {"user-config",      None,      "",                kNoNumber,              CommandLineOnly,  "",          "",                                         kUserConfigHelp,      nullptr},
  {"init",             Required,  "DIR",             kNoNumber,              CommandLineOnly,  "",          "",                                         kInitHelp,            nullptr},
};
// clang-format on

constexpr bool NamesAreUnique() {
  // Compares each pair of rows once. FindStationOption returns the first match and the merge is
  // keyed by name, so a second row of the same name could never be found by it.
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    for (std::size_t j = i + 1; j < std::size(kRows); ++j)
      if (kRows[i].Name == kRows[j].Name) return false;
  return true;
}
static_assert(NamesAreUnique());

// An option that belongs to another comes after it: its Take finds the other's value.
constexpr bool NeedsComeFirst() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    // An empty Needs means that the option stands alone.
    if (kRows[i].Needs.empty()) continue;
    bool found = false;
    // Only the rows before i are searched, so a needed option that is missing and one that comes
    // too late both fail. For prog-ack, row 4 counted from 0, the search covers rows 0 to 3 and
    // finds prog-port in row 3.
    for (std::size_t j = 0; j < i; ++j) found = found || kRows[j].Name == kRows[i].Needs;
    // The refusal text is required as well, because MergeStationOptions shows it as the whole
    // message. An empty one would look like no refusal at all.
    if (!found || kRows[i].NeedsRefusal.empty()) return false;
  }
  return true;
}
static_assert(NeedsComeFirst());

// Returns an empty string when the word is understood, and only then is `set` written. The words
// are matched in lower case only: "Yes" is not understood.
std::string FromFlagWord(const std::string& word, bool& set) {
  if (word == "yes" || word == "true" || word == "on") {
    set = true;
    return {};
  }
  if (word == "no" || word == "false" || word == "off") {
    set = false;
    return {};
  }
  // Has no subject, because the caller puts the file position and the option's name in front.
  return "takes yes or no, not '" + word + "'";
}

// Passes the length explicitly, since a string_view need not end in a zero byte.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole run.
std::span<const StationOption> StationOptionTable() { return kRows; }

// Takes the name without its dashes and needs it in full. An unknown name gives a null pointer,
// which callers have to test.
const StationOption* FindStationOption(std::string_view name) {
  for (const Row& row : kRows)
    if (row.Name == name) return &row;
  return nullptr;
}

// Declares every row to the parser, including those without a Take function. ReadStationOptions
// later asks for the same names, so both must walk the same table.
void AddStationOptions(QCommandLineParser& parser) {
  for (const Row& row : kRows) {
    // An empty value name makes the option a plain switch for Qt. Optional rows are declared that
    // way too, which works only if WithOptionalValues has removed their "=value" before the parser
    // sees the arguments.
    QCommandLineOption option(Text(row.Name), Text(row.Help),
                              row.Value == OptionValue::Required ? Text(row.ValueName) : QString());
    if (row.Place == OptionPlace::Hidden) option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

// Prepares the arguments for a parser that knows options with a value and options without, but
// none where it may be left out. "--realtime=5" becomes "--realtime" in Arguments plus "5" in
// Optional; other words pass unchanged and in order. ReadStationOptions needs both halves of the
// result.
CommandLineWords WithOptionalValues(const QStringList& arguments) {
  CommandLineWords words;
  bool options = true;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    // Word 0 is the program's name. It, the words after "--" and words without two leading dashes
    // are copied as they are.
    if (i == 0 || !options || !word.startsWith(QLatin1String("--"))) {
      words.Arguments << word;
      continue;
    }
    // A bare "--" ends the options, so a later "--realtime=5" is an ordinary argument and keeps
    // its value.
    if (word == QLatin1String("--")) {
      options = false;
      words.Arguments << word;
      continue;
    }
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    // In "--realtime=5" the equals sign is at index 10, so 8 characters from index 2 give
    // "realtime". Without an equals sign, -1 takes the rest of the word.
    const std::string name = word.mid(2, equals < 0 ? -1 : equals - 2).toStdString();
    const Row* row = FindStationOption(name);
    if (row != nullptr && row->Value == OptionValue::Optional && equals >= 0) {
      // A repeated option overwrites the earlier value, so the last one with an equals sign
      // counts. "--realtime=" stores an empty text, which TakeRealtime reads as the default.
      words.Optional[name] = word.mid(equals + 1).toStdString();
      words.Arguments << QStringLiteral("--") + QString::fromStdString(name);
      continue;
    }
    words.Arguments << word;
    // "--port --realtime=5" names a port "--realtime=5": the value is never an option.
    if (row != nullptr && row->Value == OptionValue::Required && equals < 0 && i + 1 < arguments.size())
      words.Arguments << arguments[++i];
  }
  return words;
}

// Brings file and command line together in four steps: file entries go into `chosen`, the command
// line overwrites them, the rows are taken in table order, and then the checks that involve
// several options run. The first problem ends the merge with a refusal. With "baud = 17241" in the
// file and --baud 16457, only 16457 reaches TakeBaud. An empty `config` means that no file is in
// use.
StationOptionsRead MergeStationOptions(const std::vector<GivenOption>& commandLine,
                                       const std::vector<ConfigEntry>& fileEntries,
                                       const std::string& config) {
  // A refusal carries no options, so a caller cannot go on with half-merged ones. The file's name
  // is still returned.
  const auto refuse = [&config](std::string message) {
    return StationOptionsRead{.Options = std::nullopt, .Refusal = std::move(message), .ConfigFile = config};
  };
  struct Chosen {
    std::string Value;
    std::string Place;  // empty: the command line
  };
  // Keyed by the row's own name, which is a literal in kRows and outlives both maps. At most one
  // value is kept per option.
  std::map<std::string_view, Chosen> chosen;
  // Kept apart from `chosen`, because an entry switched off with "no" leaves no value there but
  // still counts as set when it appears twice.
  std::map<std::string_view, int> lineOf;
  for (const ConfigEntry& entry : fileEntries) {
    const std::string place = EntryPlace(config, entry);
    const Row* row = FindStationOption(entry.Name);
    if (row == nullptr)
      return refuse(place + ": unknown option '" + entry.Name + "' (the options of --help, without the dashes)");
    // Refuses both the CommandLineOnly and the Hidden rows in a file.
    if (row->Place != OptionPlace::Everywhere)
      return refuse(place + ": " + entry.Name + " belongs on the command line");
    if (const auto seen = lineOf.find(row->Name); seen != lineOf.end())
      return refuse(place + ": " + entry.Name + " is set on line " + std::to_string(seen->second) + " already");
    lineOf[row->Name] = entry.Line;
    std::string value = entry.Value;
    // A required value is only tested for being present here; its content is judged by the row's
    // Take.
    if (row->Value == OptionValue::Required) {
      if (value.empty()) return refuse(place + ": " + entry.Name + " needs a value");
    } else {
      // In a file, flags and optional values are written as words. "monitor = yes" becomes a
      // chosen flag with an empty value, just as the command line gives it.
      bool set = false;
      const std::string wrong = FromFlagWord(value, set);
      if (wrong.empty()) {
        // Switched off is the same as not given, so nothing is chosen. An option that needs this
        // one then finds it missing too.
        if (!set) continue;
        value.clear();
      } else if (row->Value == OptionValue::None || value.empty()) {
        // A flag has to be yes or no. An optional value may be something else, such as "realtime =
        // 50", but not empty: "realtime =" ends here.
        return refuse(place + ": " + entry.Name + " " + wrong);
      }
      // Else an optional value other than yes or no: the row's Take judges it.
    }
    chosen[row->Name] = {std::move(value), place};
  }
  // Runs after the file, so that its values replace the file's, Place included. A flag cannot be
  // switched off from here: there is no entry that removes one the file has set.
  for (const GivenOption& given : commandLine) {
    const Row* row = FindStationOption(given.Name);
    if (row != nullptr) chosen[row->Name] = {given.Value, given.Place};
  }

  StationOptions options;
  // The default port applies only without a file. With one, the check after the loop demands a
  // port that was named.
  if (config.empty()) options.Port = kDefaultPort;
  // Goes in the table's order, not in the order the options were given, so --prog-ack may stand
  // before --prog-port on the command line and is still taken after it.
  for (const Row& row : kRows) {
    const auto it = chosen.find(row.Name);
    // config, user-config and init have no Take function: they are not settings of the station and
    // are passed over here.
    if (it == chosen.end() || row.Take == nullptr) continue;
    const Chosen& given = it->second;
    // Looks one level up only, which is enough while no needed row has a need of its own. On the
    // command line a lone --name is refused. In a file it is left aside without its value being
    // looked at, until announce is set in either place.
    if (!row.Needs.empty() && !chosen.contains(row.Needs)) {
      if (given.Place.empty()) return refuse(std::string(row.NeedsRefusal));
      continue;  // in a file, kept for when the option it belongs to is set
    }
    // A refusal for a file entry begins with its place in the file; one for the command line
    // stands alone.
    if (const std::string refusal = row.Take(row, given.Value, options); !refusal.empty())
      return refuse(given.Place.empty() ? refusal : given.Place + ": " + refusal);
  }

  if (!config.empty() && !chosen.contains("port"))
    return refuse("no serial port is set: name one in " + config +
                  " as \"port = /dev/ttyUSB0\" (COM1, ..., or sim for the simulated line), or give --port NAME");
  // This check and those below run after the loop because they compare options whose final values
  // are known only now.
  const bool simulated = ResolvePortName(options.Port).What == PortTarget::Kind::Simulated;
  // Asks `chosen`, not the options, so it covers a capture from the file combined with a real port
  // from the command line.
  if (!simulated && (chosen.contains("capture") || chosen.contains("monitor")))
    return refuse("--capture and --monitor watch the simulated line: use them with --port sim");
  if (options.Programming) {
    // The programming track is judged by its own port: a simulated track may run beside a real
    // main line, and the other way round.
    const bool simulatedTrack = ResolvePortName(options.Programming->Port).What == PortTarget::Kind::Simulated;
    if (!simulatedTrack && (chosen.contains("prog-capture") || chosen.contains("prog-monitor") ||
                            chosen.contains("prog-sim-decoder")))
      return refuse("--prog-capture, --prog-monitor and --prog-sim-decoder watch the simulated programming "
                    "track: use them with --prog-port sim");
    const PortTarget track = ResolvePortName(options.Programming->Port);
    // Compares the resolved paths, not the names, so that two names for one device count as the
    // same port. Two simulated ports are allowed, since only a Tty is compared.
    if (track.What == PortTarget::Kind::Tty && track.Path == ResolvePortName(options.Port).Path)
      return refuse("--prog-port " + options.Programming->Port +
                    ": the programming track needs a port of its own, not the main line's");
  }
  // True when exactly one of the two is set. Without --http the pair is not looked at.
  if (options.Http && options.HttpCert.empty() != options.HttpKey.empty())
    return refuse("--http-cert and --http-key go together: give both, or neither for plain HTTP");
  // A missing allow list is accepted on loopback only: "2560" passes without one, an address on
  // the local network does not.
  if (options.DccEx && !options.DccEx->Allow && !options.DccEx->Where.Address.isLoopback()) {
    // at() finds the entry: DccEx is filled by TakeDccEx, and that runs only for a chosen "dccex".
    // The entry supplies the value as the user wrote it and the place to point to.
    const Chosen& dccex = chosen.at("dccex");
    return refuse((dccex.Place.empty() ? "" : dccex.Place + ": ") + "--dccex " + dccex.Value +
                  ": the DCC-EX protocol has no login, so a listener beyond loopback needs "
                  "--dccex-allow NET[,NET...] naming the networks that may drive the "
                  "locomotives (e.g. --dccex-allow 192.168.1.0/24)");
  }
  // The rule for --dccex again, with this listener's own list: a list given for --dccex does not
  // count here.
  if (options.WiThrottle && !options.WiThrottle->Allow && !options.WiThrottle->Where.Address.isLoopback()) {
    const Chosen& withrottle = chosen.at("withrottle");
    return refuse((withrottle.Place.empty() ? "" : withrottle.Place + ": ") + "--withrottle " + withrottle.Value +
                  ": the WiThrottle protocol has no login, so a listener beyond loopback needs "
                  "--withrottle-allow NET[,NET...] naming the networks that may drive the "
                  "locomotives (e.g. --withrottle-allow 192.168.1.0/24)");
  }
  return {.Options = std::move(options), .Refusal = {}, .ConfigFile = config};
}

// Finds the configuration file, collects what the parser has seen and leaves the judging to
// MergeStationOptions. The parser must have processed words.Arguments, because the values of
// optional options are found only in words.Optional.
StationOptionsRead ReadStationOptions(const QCommandLineParser& parser, const CommandLineWords& words,
                                      const std::string& userConfig) {
  const bool fromFile = parser.isSet(QStringLiteral("config"));
  const bool fromUserFile = parser.isSet(QStringLiteral("user-config"));
  if (fromFile && fromUserFile)
    return {.Options = std::nullopt, .Refusal = "--config and --user-config name two files: give one", .ConfigFile = {}};
  std::string config;
  // Stays empty when no file is read, so the error test and the merge below work the same with and
  // without one.
  ConfigRead read;
  if (fromFile) {
    config = parser.value(QStringLiteral("config")).toStdString();
    read = ReadConfigFile(config);
  } else if (fromUserFile) {
    // Set even if the file turns out not to exist. The merge then still asks for a port and names
    // this path as the place to put it.
    config = userConfig;
    // With an error_code, exists() does not throw; a failed lookup gives false and counts as a
    // missing file. A file named with --config gets no such test and goes straight to
    // ReadConfigFile.
    std::error_code error;
    if (std::filesystem::exists(config, error)) read = ReadConfigFile(config);
  }
  if (!read.Error.empty()) return {.Options = std::nullopt, .Refusal = read.Error, .ConfigFile = config};

  std::vector<GivenOption> given;
  // Only rows that were given become entries, at most one for each. The order is the table's,
  // which does not matter since the merge sorts by name.
  for (const Row& row : kRows) {
    const QString name = Text(row.Name);
    if (!parser.isSet(name)) continue;
    std::string value;
    if (row.Value == OptionValue::Required) {
      // For an option given several times the parser returns the last value, so "--baud 19200
      // --baud 17241" means 17241.
      value = parser.value(name).toStdString();
    } else if (row.Value == OptionValue::Optional) {
      const auto it = words.Optional.find(std::string(row.Name));
      // Not found means a bare "--realtime": the value stays empty and the row's Take puts in the
      // default.
      if (it != words.Optional.end()) value = it->second;
    }
    // The empty Place marks the command line. It decides how a refusal is worded and whether an
    // option without the one it needs is refused or left aside.
    given.push_back({.Name = std::string(row.Name), .Value = std::move(value), .Place = {}});
  }
  return MergeStationOptions(given, read.Entries, config);
}

}  // namespace dcc
