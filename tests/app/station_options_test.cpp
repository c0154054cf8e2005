// SPDX-License-Identifier: GPL-3.0-or-later
// dccstation's option table: the command line and the configuration file through the
// same rows, the command line winning, and every refusal's message.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <QCommandLineParser>
#include <QStringList>

#include "app/dccstation/station_options.h"

namespace dcc {
namespace {

using namespace std::chrono_literals;

// Builds the entries a configuration file would yield, without a file on disk. Each pair stands
// for one line, counted from 1 in the order given, so the refusals expected below follow the
// position in the list: the second pair is the one reported as "s.conf:2:". Putting a pair in
// front of another shifts those numbers.
std::vector<ConfigEntry> File(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::vector<ConfigEntry> entries;
  int line = 0;
  for (const auto& [name, value] : lines) entries.push_back({name, value, ++line});
  return entries;
}

// The command line "dccstation WORDS..." parsed as main() parses it.
StationOptionsRead FromCommandLine(const QStringList& words, const std::string& userConfig = "user.conf") {
  // The parser lives only for this call, so no option set by one case can leak into the next.
  QCommandLineParser parser;
  AddStationOptions(parser);
  // Qt's parser knows options with a value and options without one, but none whose value may be
  // left out, as with --realtime. The words are therefore split before Qt sees them, and the split
  // result goes to ReadStationOptions as well as to the parser. The program name is put in front
  // because parse() takes the first word as that name and not as an option.
  const CommandLineWords split = WithOptionalValues(QStringList{QStringLiteral("dccstation")} + words);
  // parse() reports a bad command line by returning false, where process() would print the error
  // and end the test program. Qt's own message becomes the refusal, so a case sees it the same way
  // as a refusal from the table.
  if (!parser.parse(split.Arguments)) return {.Options = std::nullopt, .Refusal = parser.errorText().toStdString(), .ConfigFile = {}};
  return ReadStationOptions(parser, split, userConfig);
}

// With no option and no configuration file the port falls back to COM1. The preamble of 0 lies
// outside the 14 to 30 that --preamble accepts, so it can only mean that none was given. The
// optional parts (Http, DccEx, Realtime) stay empty and hold no default values.
TEST(StationOptionsTest, WithoutOptionsTheStationRunsAsAlwaysOnCom1) {
  const StationOptionsRead read = FromCommandLine({});
  ASSERT_TRUE(read.Options) << read.Refusal;
  const StationOptions& o = *read.Options;
  EXPECT_EQ(o.Port, "COM1");
  EXPECT_EQ(o.Signal.Baud, kStandardBaud);
  EXPECT_EQ(o.Signal.Preamble, 0);
  EXPECT_FALSE(o.Signal.QuickCycle);
  EXPECT_EQ(o.Signal.TxReserve, kDefaultTxReserve);
  EXPECT_FALSE(o.Extended.On);
  EXPECT_FALSE(o.Http);
  EXPECT_FALSE(o.DccEx);
  EXPECT_FALSE(o.Realtime);
  EXPECT_EQ(o.Directory, "");
  // The helper passes "user.conf", yet no file is reported as read: that path counts only when
  // --user-config is among the words.
  EXPECT_EQ(read.ConfigFile, "");
}

TEST(StationOptionsTest, TheCommandLineWinsOverTheFile) {
  const std::vector<ConfigEntry> file =
      File({{"port", "/dev/ttyUSB0"}, {"tx-reserve", "30"}, {"quick-cycle", "yes"}, {"extended", "no"},
            {"preamble", "16"}, {"directory", "/srv/layout"}});
  // The two sources are merged option by option, not one replacing the other: tx-reserve becomes
  // 20 ms although the file says 30, while preamble 16, named only in the file, stays. A flag from
  // the command line arrives with an empty value and means "on"; in a file it needs yes or no.
  const StationOptionsRead read = MergeStationOptions(
      {{"port", "sim", ""}, {"tx-reserve", "20", ""}, {"extended", "", ""}}, file, "station.conf");
  ASSERT_TRUE(read.Options) << read.Refusal;
  const StationOptions& o = *read.Options;
  EXPECT_EQ(o.Port, "sim");
  EXPECT_EQ(o.Signal.TxReserve, 20ms);
  EXPECT_TRUE(o.Signal.QuickCycle) << "a flag set in the file";
  EXPECT_TRUE(o.Extended.On) << "a flag the file leaves off, set on the command line";
  EXPECT_EQ(o.Signal.Preamble, 16);
  EXPECT_EQ(o.Directory, "/srv/layout");
  EXPECT_EQ(read.ConfigFile, "station.conf");
}

// Every option but the command line's own actions can stand in a file: a row added to
// the table without a value here fails this test.
TEST(StationOptionsTest, EveryOptionOfTheCommandLineCanStandInAFile) {
  const std::map<std::string, std::string> sample = {
      {"port", "sim"},           {"capture", "capture.txt"},   {"monitor", "yes"},
      {"baud", "16457"},         {"preamble", "14"},           {"power-on-resets", "yes"},
      {"quick-cycle", "yes"},    {"tx-reserve", "20"},         {"http", "127.0.0.1:0"},
      {"http-token-file", "t"},  {"http-cert", "c.pem"},      {"http-key", "k.pem"},
      {"dccex", "0.0.0.0:2560"},    {"dccex-allow", "192.168.1.0/24"},
      {"withrottle", "0.0.0.0:12090"}, {"withrottle-allow", "192.168.1.0/24"},
      {"extended", "yes"},       {"accessory-pulse", "250"},   {"realtime", "30"},
      {"directory", "/srv/layout"}, {"announce", "yes"},         {"name", "Anlage"},
      {"no-modem-lines", "yes"},
      {"prog-port", "sim"},      {"prog-ack", "dsr"},          {"prog-ack-invert", "yes"},
      {"prog-capture", "prog.txt"}, {"prog-monitor", "yes"},
  };
  std::vector<std::pair<std::string, std::string>> lines;
  for (const StationOption& row : StationOptionTable()) {
    // Rows with any other place are left out because a file may not hold all of them: config, init
    // and screenshot, for example, are refused there as belonging on the command line.
    if (row.Place != OptionPlace::Everywhere) continue;
    const auto it = sample.find(std::string(row.Name));
    // This has to be an ASSERT: the next line dereferences the iterator, which must not happen at
    // end().
    ASSERT_NE(it, sample.end()) << row.Name << " has no sample value here";
    lines.emplace_back(it->first, it->second);
  }
  // The loop finds rows without a sample; this finds the reverse, a sample whose row was renamed,
  // removed or moved to another place.
  EXPECT_EQ(lines.size(), sample.size());
  const StationOptionsRead read = MergeStationOptions({}, File(lines), "all.conf");
  ASSERT_TRUE(read.Options) << read.Refusal;
  const StationOptions& o = *read.Options;
  EXPECT_EQ(o.Port, "sim");
  EXPECT_EQ(o.Capture, "capture.txt");
  EXPECT_TRUE(o.Monitor);
  EXPECT_EQ(o.Signal.Baud, 16457u);
  EXPECT_EQ(o.Signal.Preamble, 14);
  EXPECT_TRUE(o.Signal.PowerOnResets);
  EXPECT_TRUE(o.NoModemLines);
  EXPECT_TRUE(o.Signal.QuickCycle);
  EXPECT_EQ(o.Signal.TxReserve, 20ms);
  ASSERT_TRUE(o.Http);
  EXPECT_EQ(o.Http->Port, 0);
  EXPECT_EQ(o.HttpTokenFile, "t");
  EXPECT_EQ(o.HttpCert, "c.pem");
  EXPECT_EQ(o.HttpKey, "k.pem");
  ASSERT_TRUE(o.DccEx);
  EXPECT_EQ(o.DccEx->Where.Port, 2560);
  ASSERT_TRUE(o.DccEx->Allow);
  EXPECT_TRUE(o.DccEx->Allow->Allows(QHostAddress(QStringLiteral("192.168.1.20"))));
  EXPECT_TRUE(o.Extended.On);
  EXPECT_EQ(o.Extended.AccessoryPulse, 250ms);
  EXPECT_EQ(o.Realtime, 30);
  EXPECT_EQ(o.Directory, "/srv/layout");
  EXPECT_TRUE(o.Announce);
  EXPECT_EQ(o.Name, "Anlage");
  ASSERT_TRUE(o.Programming);
  EXPECT_EQ(o.Programming->Port, "sim");
  // The sample is written "dsr" in lower case, so this also holds the input's name to be read
  // regardless of case.
  EXPECT_EQ(o.Programming->Ack, ModemInput::Dsr);
  EXPECT_TRUE(o.Programming->InvertAck);
  EXPECT_EQ(o.Programming->Capture, "prog.txt");
  EXPECT_TRUE(o.Programming->Monitor);
}

TEST(StationOptionsTest, TheProgrammingTrackAndWhatBelongsToIt) {
  struct Case {
    QStringList words;
    ModemInput ack;
    bool invert;
    sim::Behaviour decoder;
  };
  // The first case fixes what --prog-port alone gives: CTS as the acknowledge input, not inverted,
  // and a normal simulated decoder. Each later case changes one or two of these and expects the
  // others to keep their defaults. "DCD" and "cts" cover both spellings.
  const Case cases[] = {
      {{"--port", "sim", "--prog-port", "sim"}, ModemInput::Cts, false, sim::Behaviour::Normal},
      {{"--port", "sim", "--prog-port", "/dev/ttyUSB1", "--prog-ack", "DCD"}, ModemInput::Dcd, false, sim::Behaviour::Normal},
      {{"--port", "sim", "--prog-port", "sim", "--prog-ack", "cts", "--prog-ack-invert"}, ModemInput::Cts, true, sim::Behaviour::Normal},
      {{"--port", "sim", "--prog-port", "sim", "--prog-sim-decoder", "stuck"}, ModemInput::Cts, false, sim::Behaviour::StuckDetector},
      {{"--port", "sim", "--prog-port", "sim", "--prog-sim-decoder", "silent"}, ModemInput::Cts, false, sim::Behaviour::NeverAcknowledges},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(QLatin1Char(' ')).toStdString());
    const StationOptionsRead read = FromCommandLine(c.words, "/nonexistent/user.conf");
    ASSERT_TRUE(read.Options) << read.Refusal;
    ASSERT_TRUE(read.Options->Programming);
    EXPECT_EQ(read.Options->Programming->Ack, c.ack);
    EXPECT_EQ(read.Options->Programming->InvertAck, c.invert);
    EXPECT_EQ(read.Options->Programming->Decoder, c.decoder);
  }
  // Without --prog-port the whole Programming part is absent, so code that uses it must test for
  // it before reading its fields.
  const StationOptionsRead none = FromCommandLine({"--port", "sim"}, "/nonexistent/user.conf");
  ASSERT_TRUE(none.Options);
  EXPECT_FALSE(none.Options->Programming) << "a programming track without --prog-port";
}

TEST(StationOptionsTest, RealtimeTakesAnOptionalPriority) {
  struct Case {
    QStringList words;
    // Empty both when real-time was not asked for and when the case is refused; the refusal text
    // tells the two apart.
    std::optional<int> priority;
    const char* refusal;
    const char* capture;
  };
  const Case cases[] = {
      {{"--realtime"}, kDefaultRealtimePriority, "", ""},
      {{"--realtime=50"}, 50, "", ""},
      {{"--realtime=1"}, 1, "", ""},
      {{"--realtime=99"}, 99, "", ""},
      {{"--realtime=0"}, std::nullopt, "--realtime=0: the real-time priority takes 1 to 99", ""},
      {{"--realtime=100"}, std::nullopt, "--realtime=100: the real-time priority takes 1 to 99", ""},
      {{"--realtime=high"}, std::nullopt, "--realtime=high: the real-time priority takes 1 to 99", ""},
      // The priority goes with "=": a word after it is an argument, which main() refuses.
      {{"--realtime", "7"}, kDefaultRealtimePriority, "", ""},
      // The value of another option is never taken apart, nor anything after "--".
      {{"--capture", "--realtime=5"}, std::nullopt, "", "--realtime=5"},
      {{"--", "--realtime=5"}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(QLatin1Char(' ')).toStdString());
    // The simulated port goes in front of every case because one of them sets --capture, which is
    // refused on any other port.
    const StationOptionsRead read = FromCommandLine(QStringList{"--port", "sim"} + c.words);
    EXPECT_EQ(read.Refusal, c.refusal);
    // A refused case has no options to look into. A case refused by mistake does not slip through
    // here, since the comparison above has already failed against its empty text.
    if (!read.Options) continue;
    EXPECT_EQ(read.Options->Realtime, c.priority);
    EXPECT_EQ(read.Options->Capture, c.capture);
  }
}

TEST(StationOptionsTest, RealtimeInAFile) {
  struct Case {
    const char* value;
    std::optional<int> priority;
    const char* refusal;
  };
  // The value is a flag or a number: yes gives the default priority, no gives none, and 45 is
  // taken as the priority itself. The two refusals differ: "0" is read as a number and fails the
  // range, while an empty value is no number and gets the yes-or-no message.
  const Case cases[] = {
      {"yes", kDefaultRealtimePriority, ""},
      {"no", std::nullopt, ""},
      {"45", 45, ""},
      {"0", std::nullopt, "r.conf:2: --realtime=0: the real-time priority takes 1 to 99"},
      {"", std::nullopt, "r.conf:2: realtime takes yes or no, not ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const StationOptionsRead read = MergeStationOptions({}, File({{"port", "sim"}, {"realtime", c.value}}), "r.conf");
    EXPECT_EQ(read.Refusal, c.refusal);
    if (read.Options) {
      EXPECT_EQ(read.Options->Realtime, c.priority);
    }
  }
}

// The command line's refusals, as the station has always given them.
TEST(StationOptionsTest, CommandLineRefusals) {
  struct Case {
    QStringList words;
    const char* refusal;
  };
  // A "1" half-bit lasts one bit time of the serial line: 1,000,000 / 9600 = 104.17 µs. The limits
  // follow the same way, 15625 baud giving 64 µs and 19230 baud 52 µs. The order of the checks
  // shows as well: --accessory-pulse 19 without --extended is told that it belongs to --extended,
  // not that 19 is out of range.
  const Case cases[] = {
      {{"--port", "sim", "--baud", "9600"},
       "--baud: 9600 baud makes a \"1\" half-bit of 104.17 µs, outside the decoder band 52–64 µs; the "
       "line code needs 15625 to 19230 baud"},
      {{"--port", "sim", "--baud", "0"}, "--baud: 0 baud is no rate; the line code needs 15625 to 19230 baud"},
      {{"--port", "sim", "--baud", "16457x"}, "--baud 16457x: not a rate in whole baud"},
      {{"--port", "sim", "--baud", "100000001"}, "--baud 100000001: not a rate in whole baud"},
      {{"--port", "sim", "--preamble", "13"}, "--preamble 13: the preamble takes 14 to 30 \"1\" bits"},
      {{"--port", "sim", "--preamble", "-14"}, "--preamble -14: the preamble takes 14 to 30 \"1\" bits"},
      {{"--port", "sim", "--tx-reserve", "51"}, "--tx-reserve 51: the transmit reserve takes 5 to 50 ms"},
      {{"--port", "sim", "--tx-reserve", "20ms"}, "--tx-reserve 20ms: the transmit reserve takes 5 to 50 ms"},
      {{"--port", "sim", "--extended", "--accessory-pulse", "1001"},
       "--accessory-pulse 1001: the accessory pulse takes 20 to 1000 ms"},
      {{"--port", "sim", "--accessory-pulse", "100"}, "--accessory-pulse belongs to --extended"},
      {{"--port", "sim", "--accessory-pulse", "19"}, "--accessory-pulse belongs to --extended"},
      {{"--port", "sim", "--http-token-file", "x"}, "--http-token-file belongs to --http"},
      {{"--port", "sim", "--http-cert", "c.pem", "--http-key", "k.pem"}, "--http-cert belongs to --http"},
      {{"--port", "sim", "--http", "0", "--http-cert", "c.pem"},
       "--http-cert and --http-key go together: give both, or neither for plain HTTP"},
      {{"--port", "sim", "--http", "0", "--http-key", "k.pem"},
       "--http-cert and --http-key go together: give both, or neither for plain HTTP"},
      {{"--port", "sim", "--dccex-allow", "10.0.0.0/8"}, "--dccex-allow needs --dccex"},
      {{"--port", "sim", "--withrottle-allow", "10.0.0.0/8"}, "--withrottle-allow needs --withrottle"},
      {{"--port", "sim", "--withrottle", "0.0.0.0:12090"},
       "--withrottle 0.0.0.0:12090: the WiThrottle protocol has no login, so a listener beyond loopback "
       "needs --withrottle-allow NET[,NET...] naming the networks that may drive the locomotives (e.g. "
       "--withrottle-allow 192.168.1.0/24)"},
      {{"--port", "sim", "--dccex", "0.0.0.0:2560"},
       "--dccex 0.0.0.0:2560: the DCC-EX protocol has no login, so a listener beyond loopback needs "
       "--dccex-allow NET[,NET...] naming the networks that may drive the locomotives (e.g. "
       "--dccex-allow 192.168.1.0/24)"},
      {{"--port", "/dev/ttyUSB9", "--monitor"}, "--capture and --monitor watch the simulated line: use them with --port sim"},
      {{"--capture", "c.txt"}, "--capture and --monitor watch the simulated line: use them with --port sim"},
      {{"--port", "sim", "--prog-ack", "DSR"}, "--prog-ack belongs to --prog-port"},
      {{"--port", "sim", "--prog-ack-invert"}, "--prog-ack-invert belongs to --prog-port"},
      {{"--port", "sim", "--prog-capture", "p.txt"}, "--prog-capture belongs to --prog-port"},
      {{"--port", "sim", "--prog-port", "sim", "--prog-ack", "RI"},
       "--prog-ack RI: the detector goes to CTS, DSR or DCD (RI reports only its trailing edge)"},
      {{"--port", "sim", "--prog-port", "sim", "--prog-sim-decoder", "asleep"},
       "--prog-sim-decoder asleep: normal, absent, silent, stuck, slow or motor"},
      {{"--port", "sim", "--prog-port", "/dev/ttyUSB1", "--prog-capture", "p.txt"},
       "--prog-capture, --prog-monitor and --prog-sim-decoder watch the simulated programming track: use them "
       "with --prog-port sim"},
      {{"--port", "/dev/ttyUSB1", "--prog-port", "/dev/ttyUSB1"},
       "--prog-port /dev/ttyUSB1: the programming track needs a port of its own, not the main line's"},
      {{"--config", "a.conf", "--user-config"}, "--config and --user-config name two files: give one"},
      {{"--config", "/nonexistent/a.conf"}, "cannot read /nonexistent/a.conf: No such file or directory"},
      {{"--user-config"},
       "no serial port is set: name one in /nonexistent/user.conf as \"port = /dev/ttyUSB0\" (COM1, ..., "
       "or sim for the simulated line), or give --port NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.join(QLatin1Char(' ')).toStdString());
    // The missing path matters for the --user-config cases. A missing user file counts as empty,
    // whereas a missing file named by --config is refused. The last case then fails for want of a
    // port, and its message names this path.
    const StationOptionsRead read = FromCommandLine(c.words, "/nonexistent/user.conf");
    EXPECT_FALSE(read.Options);
    EXPECT_EQ(read.Refusal, c.refusal);
  }
  EXPECT_TRUE(FromCommandLine({"--port", "sim", "--user-config"}, "/nonexistent/user.conf").Options)
      << "a missing user file holds nothing; the command line names the port";
}

// From a file the same messages, after the file and the line; and what only a file can get wrong.
TEST(StationOptionsTest, FileRefusals) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> lines;
    const char* refusal;
  };
  // Once a file is in play the COM1 default no longer applies: a file holding only "monitor = yes"
  // is refused for naming no port. That message carries no line number, as no single line is at
  // fault. A repeated option is refused at its second line and points back to the first.
  const Case cases[] = {
      {{{"port", "sim"}, {"preamble", "31"}}, "s.conf:2: --preamble 31: the preamble takes 14 to 30 \"1\" bits"},
      {{{"prot", "sim"}}, "s.conf:1: unknown option 'prot' (the options of --help, without the dashes)"},
      {{{"port", "sim"}, {"config", "other.conf"}}, "s.conf:2: config belongs on the command line"},
      {{{"init", "/tmp/x"}}, "s.conf:1: init belongs on the command line"},
      {{{"screenshot", "a.png"}}, "s.conf:1: screenshot belongs on the command line"},
      {{{"port", "sim"}, {"port", "COM2"}}, "s.conf:2: port is set on line 1 already"},
      {{{"port", ""}}, "s.conf:1: port needs a value"},
      {{{"port", "sim"}, {"monitor", "maybe"}}, "s.conf:2: monitor takes yes or no, not 'maybe'"},
      {{{"monitor", "yes"}}, "no serial port is set: name one in s.conf as \"port = /dev/ttyUSB0\" (COM1, ..., "
                              "or sim for the simulated line), or give --port NAME"},
      {{{"port", "sim"}, {"dccex", "0.0.0.0:2560"}},
       "s.conf:2: --dccex 0.0.0.0:2560: the DCC-EX protocol has no login, so a listener beyond loopback "
       "needs --dccex-allow NET[,NET...] naming the networks that may drive the locomotives (e.g. "
       "--dccex-allow 192.168.1.0/24)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    const StationOptionsRead read = MergeStationOptions({}, File(c.lines), "s.conf");
    EXPECT_FALSE(read.Options);
    EXPECT_EQ(read.Refusal, c.refusal);
  }
}

// In a file an option may wait for the one it belongs to: the service's file names the
// token file whether or not the web throttle is on.
TEST(StationOptionsTest, InAFileAnOptionWaitsForTheOneItBelongsTo) {
  // The pulse of 19 ms is out of range on purpose. It is accepted as long as --extended is off, so
  // the value of a waiting option is not checked. On the command line the same option without
  // --extended is refused.
  const std::vector<ConfigEntry> file =
      File({{"port", "sim"}, {"http-token-file", "/var/lib/dccstation/web-token"}, {"accessory-pulse", "19"},
            {"dccex-allow", "192.168.1.0/24"}});
  const StationOptionsRead off = MergeStationOptions({}, file, "s.conf");
  ASSERT_TRUE(off.Options) << off.Refusal;
  EXPECT_FALSE(off.Options->Http);
  EXPECT_FALSE(off.Options->DccEx);

  const StationOptionsRead on =
      MergeStationOptions({{"http", "0", ""}, {"dccex", "0.0.0.0:0", ""}}, file, "s.conf");
  ASSERT_TRUE(on.Options) << on.Refusal;
  EXPECT_EQ(on.Options->HttpTokenFile, "/var/lib/dccstation/web-token");
  ASSERT_TRUE(on.Options->DccEx);
  EXPECT_TRUE(on.Options->DccEx->Allow);

  const StationOptionsRead extended = MergeStationOptions({{"extended", "", ""}}, file, "s.conf");
  EXPECT_EQ(extended.Refusal, "s.conf:3: --accessory-pulse 19: the accessory pulse takes 20 to 1000 ms");
}

// The table is what --help shows: every row but the hidden one, with its value's name.
TEST(StationOptionsTest, HelpShowsEveryRowButTheHiddenOne) {
  QCommandLineParser parser;
  AddStationOptions(parser);
  const QString help = parser.helpText();
  std::set<std::string> names;
  for (const StationOption& row : StationOptionTable()) {
    SCOPED_TRACE(row.Name);
    // insert() returns false in second for a name already seen, so two rows with the same name
    // fail here.
    EXPECT_TRUE(names.insert(std::string(row.Name)).second);
    EXPECT_FALSE(row.Help.empty());
    std::string shown = "--" + std::string(row.Name);
    if (row.Value == OptionValue::Required) shown += " <" + std::string(row.ValueName) + ">";
    // The trailing space keeps a name from matching a longer one: without it "--http" would be
    // found in "--http-cert" even if its own row were missing. Comparing with the place checks
    // both directions, so a hidden row that appears in the help fails too.
    EXPECT_EQ(help.contains(QString::fromStdString(shown + " ")), row.Place != OptionPlace::Hidden) << shown;
    // Addresses are compared, not contents: the lookup must return the table's own row, and the
    // table must stay in the same storage from call to call.
    EXPECT_EQ(FindStationOption(row.Name), &row);
  }
  EXPECT_EQ(FindStationOption("no-such-option"), nullptr);
}

}  // namespace
}  // namespace dcc
