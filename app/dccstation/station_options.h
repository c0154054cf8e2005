// SPDX-License-Identifier: GPL-3.0-or-later
// dccstation's options as one table, read by the command line, by --help, by the check
// of the manual page against --help, and by the configuration file (--config FILE).
//
// Each row names an option (--NAME on the command line, NAME in a configuration file),
// its value (none: a flag; "--realtime[=PRIO]" takes one optionally), the bounds of a
// number, its help text, where it may be given, the option it belongs to, and the
// function that takes its value or says why the value is refused. Every refusal ends
// the run with exit status 2 before any port is opened, with the message as the
// station has always given it ("--preamble 13: the preamble takes 14 to 30 \"1\"
// bits"); from a configuration file the message starts with the file and the line.
//
// Configuration files (config_file.h for their lines). A file holds the settings of the
// command line: every row but --config, --user-config, --init and --screenshot, by the
// same NAME, with VALUE as on the command line and yes or no for a flag (and for
// --realtime, which also takes a priority). The command line wins over the file; a flag
// set in either is set. An option that belongs to another (accessory-pulse to
// extended, http-token-file, http-cert and http-key to http, dccex-allow to dccex) may stand in a file without
// it, for when it is switched on; on the command line it is refused. With a
// configuration file there is no default port: the file or the command line must name
// one, and the refusal says where (never COM1 by chance, the console on many machines).
// --user-config reads the user's file, $XDG_CONFIG_HOME/dccstation/dccstation.conf
// (~/.config/...), as the desktop entry starts the station; a missing user file holds
// nothing.
//
// Interface summary
//   StationOptionTable    the rows, in the order of --help
//   AddStationOptions     registers the rows with a QCommandLineParser
//   WithOptionalValues    the command line with "--realtime=PRIO" taken apart, before it
//                         is parsed: QCommandLineParser knows no optional values
//   ReadStationOptions    the options of a parsed command line and its configuration file
//   MergeStationOptions   the same from plain entries (the rows' work; for the tests)
//
// Threads: the main thread, before the station starts. Failures: returned as text.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

#include "app/dccstation/config_file.h"
#include "dccex/dccex_server.h"
#include "withrottle/withrottle_server.h"
#include "extended_station/extended_options.h"
#include "net/listen_address.h"
#include "serial/modem_inputs.h"
#include "sim_decoder/service_decoder.h"
#include "station/signal_options.h"

class QCommandLineParser;

namespace dcc {

// The real-time priority of --realtime without a value, and the bounds of one.
inline constexpr int kDefaultRealtimePriority = 20;
inline constexpr int kLeastRealtimePriority = 1;
inline constexpr int kMostRealtimePriority = 99;

inline constexpr std::string_view kDefaultPort = "COM1";

// --stall-window MS/PERIOD_MS: every Period the window thread sleeps Sleep.
struct WindowStall {
  std::chrono::milliseconds Sleep{0}, Period{0};
};

// --prog-port and what belongs to it: the programming track on a port of its own.
struct ProgrammingOptions {
  std::string Port;                 // a device, COMn, or sim
  ModemInput Ack = ModemInput::Cts;  // --prog-ack
  bool InvertAck = false;           // --prog-ack-invert
  std::string Capture;              // --prog-capture FILE (sim only); empty: none
  bool Monitor = false;             // --prog-monitor (sim only)
  sim::Behaviour Decoder = sim::Behaviour::Normal;  // --prog-sim-decoder (hidden, for tests)
};

struct StationOptions {
  std::string Port;      // as named; kDefaultPort when no configuration file is read
  std::string Capture;   // empty: none
  bool Monitor = false;
  std::string Screenshot;  // empty: none
  SignalOptions Signal;
  bool NoModemLines = false;  // --no-modem-lines: a port without modem lines still gets the signal
  ExtendedOptions Extended;
  std::optional<ListenAddress> Http;
  std::string HttpTokenFile;  // empty: the default, in the user's configuration directory
  std::string HttpCert, HttpKey;  // both or neither: empty, plain HTTP
  std::optional<dccex::DccExSettings> DccEx;  // its directory and version are the caller's
  std::optional<withrottle::WiThrottleSettings> WiThrottle;  // its directory and web port are the caller's
  std::optional<int> Realtime;  // SCHED_FIFO priority of the line's threads, where granted
  std::string Directory;        // the working directory; empty: the current one
  std::optional<WindowStall> StallWindow;  // for soaks: the window thread held up now and then
  bool Announce = false;  // --announce: the listeners beyond loopback on the local network
  std::string Name;       // --name: the name announced; empty: the host's name
  std::optional<ProgrammingOptions> Programming;  // none: no programming track
};

struct StationOptionsRead {
  std::optional<StationOptions> Options;
  std::string Refusal;     // when there are no options: the message, for exit status 2
  std::string ConfigFile;  // the configuration file read, if any
};

// How a row takes its value.
enum class OptionValue { None, Required, Optional };
// Where a row may be given.
enum class OptionPlace { Everywhere, CommandLineOnly, Hidden };

struct NumberBounds {
  long long Least = 0;
  long long Most = -1;  // below Least: the value is no number
  constexpr bool IsNumber() const { return Most >= Least; }
};

struct StationOption {
  std::string_view Name;
  OptionValue Value = OptionValue::None;
  std::string_view ValueName;  // in --help: --NAME <VALUENAME>
  NumberBounds Bounds;
  OptionPlace Place = OptionPlace::Everywhere;
  std::string_view Needs;         // the option this one belongs to, or empty
  std::string_view NeedsRefusal;  // the message when it is given without it
  std::string_view Help;
  // Takes `value` (empty for a flag, and for an optional value not given) into
  // `options`; empty, or the refusal. Null for the rows that main() acts on itself.
  std::string (*Take)(const StationOption& row, const std::string& value, StationOptions& options) = nullptr;
};

std::span<const StationOption> StationOptionTable();
const StationOption* FindStationOption(std::string_view name);

void AddStationOptions(QCommandLineParser& parser);

struct CommandLineWords {
  QStringList Arguments;                         // for QCommandLineParser
  std::map<std::string, std::string> Optional;  // NAME to the value given with "="
};
CommandLineWords WithOptionalValues(const QStringList& arguments);

// One option as given: from the command line (no place) or from a configuration file.
struct GivenOption {
  std::string Name;
  std::string Value;
  std::string Place;  // "FILE:LINE", or empty for the command line
};

// `config` is the file's name, or empty when no file is read.
StationOptionsRead MergeStationOptions(const std::vector<GivenOption>& commandLine,
                                       const std::vector<ConfigEntry>& fileEntries,
                                       const std::string& config);

// After AddStationOptions and a successful parse of words.Arguments. Reads the file of
// --config or --user-config; `userConfig` is that of --user-config.
StationOptionsRead ReadStationOptions(const QCommandLineParser& parser, const CommandLineWords& words,
                                      const std::string& userConfig);

}  // namespace dcc
