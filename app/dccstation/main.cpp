// dccstation: the command station. Opens its window, drives the serial port and runs
// the refresh cycle until the window is closed (or Ctrl+C / SIGTERM closes it). The
// command files are read from and written to the working directory. See --help.
// Without a display it runs offscreen, and there a start that fails ends the run
// (headless.h).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QPixmap>
#include <QTimer>

#include "app/dccstation/dccex_options.h"
#include "app/dccstation/headless.h"
#include "app/dccstation/line_printer.h"
#include "app/dccstation/quit_signals.h"
#include "serial/port_name.h"
#include "serial/simulated_line.h"
#include "extended_station/extended_options.h"
#include "station/main_window.h"
#include "station/signal_options.h"
#include "web/access_token.h"
#include "web/web_throttle.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr int kExitStartFailed = 3;  // without a window: the start sequence failed

// How long the station runs before --screenshot takes its picture: the start, a few
// cycles, and the mailbox shown.
constexpr int kScreenshotDelayMs = 1500;

constexpr const char* kDescription =
    "PC command station for model railways (NMRA DCC): the track signal on a serial\n"
    "port's transmit line at 19200 baud 8N1, driven by the command files in the\n"
    "working directory (mailbox aktuell.txt, LokNS.txt, LokNF.txt).\n"
    "Exit status: 0 after a clean end, 2 for a wrong command line, 3 when the start fails\n"
    "without a visible window (offscreen, or no display), 1 when the --capture file\n"
    "cannot be created.";

// --help and --version need no window system; every other run does.
bool OnlyAsksForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h" || word == "-?" || word == "--version" || word == "-v")
      return true;
  }
  return false;
}

void Fail(const std::string& message) { std::fprintf(stderr, "dccstation: %s\n", message.c_str()); }

// A whole number of decimal digits and nothing else, no larger than `most`.
std::optional<std::uint32_t> WholeNumber(const QString& text, std::uint32_t most) {
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok, 10);
  const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  if (!ok || !digits || value > most) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The signal options from the command line; a refusal is reported and gives nothing.
std::optional<dcc::SignalOptions> ReadSignalOptions(const QCommandLineParser& parser,
                                                    const QCommandLineOption& baud,
                                                    const QCommandLineOption& preamble,
                                                    const QCommandLineOption& resets,
                                                    const QCommandLineOption& quickCycle,
                                                    const QCommandLineOption& txReserve) {
  dcc::SignalOptions options;
  if (parser.isSet(baud)) {
    const std::optional<std::uint32_t> rate = WholeNumber(parser.value(baud), 100'000'000);
    if (!rate) {
      Fail("--baud " + parser.value(baud).toStdString() + ": not a rate in whole baud");
      return std::nullopt;
    }
    if (const std::string refusal = dcc::RateRefusal(*rate); !refusal.empty()) {
      Fail("--baud: " + refusal);
      return std::nullopt;
    }
    options.Baud = *rate;
  }
  if (parser.isSet(preamble)) {
    const std::optional<std::uint32_t> bits = WholeNumber(parser.value(preamble), 1000);
    const int wanted = bits ? static_cast<int>(*bits) : -1;
    if (const std::string refusal = dcc::PreambleRefusal(wanted); !refusal.empty()) {
      Fail("--preamble " + parser.value(preamble).toStdString() + ": " + refusal);
      return std::nullopt;
    }
    options.Preamble = wanted;
  }
  options.PowerOnResets = parser.isSet(resets);
  options.QuickCycle = parser.isSet(quickCycle);
  if (parser.isSet(txReserve)) {
    const std::optional<std::uint32_t> ms = WholeNumber(parser.value(txReserve), 100'000);
    const long long wanted = ms ? static_cast<long long>(*ms) : -1;
    if (const std::string refusal = dcc::TxReserveRefusal(wanted); !refusal.empty()) {
      Fail("--tx-reserve " + parser.value(txReserve).toStdString() + ": " + refusal);
      return std::nullopt;
    }
    options.TxReserve = std::chrono::milliseconds(wanted);
  }
  return options;
}

// The station runs for days: memory it frees goes back to the system rather than stay
// with the process. By default the C library raises both limits each time it frees a
// large block (a long mailbox laid out for display), and then keeps up to a few MB.
void KeepMemoryFlat() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

// The token file when --http-token-file is not given: in the user's configuration
// directory (~/.config/dccstation/web-token), out of the working directory that other
// programs write to.
std::string DefaultTokenFile() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return (dir + QStringLiteral("/web-token")).toStdString();
}

// --http: the web throttle, or the reason it cannot start (printed by the caller).
std::unique_ptr<dcc::web::WebThrottle> StartWebThrottle(dcc::TForm1& window,
                                                        const dcc::ListenAddress& where,
                                                        const std::string& tokenFile,
                                                        const std::string& token,
                                                        bool extended,
                                                        std::string& failure) {
  auto throttle = std::make_unique<dcc::web::WebThrottle>(
      window, dcc::web::WebThrottleSettings{.Where = where,
                                            .Token = token,
                                            .Directory = std::filesystem::current_path(),
                                            .Extended = extended});
  if (const std::string error = throttle->Start(); !error.empty()) {
    failure = "--http: " + error;
    return nullptr;
  }
  std::fprintf(stderr, "dccstation: web throttle at %s (token in %s)\n", throttle->Url().c_str(),
               tokenFile.c_str());
  if (!where.Address.isLoopback())
    std::fprintf(stderr,
                 "dccstation: the web throttle is reachable from the network over plain HTTP, "
                 "which is not encrypted\n");
  // The token only where a person reads it, never into a log.
  if (::isatty(STDERR_FILENO) == 1)
    std::fprintf(stderr, "dccstation: log in with %slogin#%s\n", throttle->Url().c_str(), token.c_str());
  return throttle;
}

}  // namespace

int main(int argc, char** argv) {
  KeepMemoryFlat();
  dcc::BlockQuitSignals();  // before any thread exists

  std::unique_ptr<QCoreApplication> app;
  if (OnlyAsksForText(argc, argv)) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    if (dcc::PickPlatformWithoutDisplay(argc, argv))
      std::fputs("dccstation: no display (DISPLAY and WAYLAND_DISPLAY are not set): running "
                 "offscreen, without a window\n",
                 stderr);
    app =
        std::make_unique<QApplication>(argc, argv);  // takes Qt's own options, -platform among them
  }
  QCoreApplication::setApplicationName(QStringLiteral("dccstation"));
  QCoreApplication::setApplicationVersion(QStringLiteral(DCC_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral(
          "The serial port: COM1 (= /dev/ttyS0), COM2, ..., a device such as /dev/ttyUSB0 "
          "or /dev/ttyACM0, or sim for the simulated line. Default: COM1."),
      QStringLiteral("NAME"), QStringLiteral("COM1"));
  const QCommandLineOption capture(
      QStringLiteral("capture"),
      QStringLiteral("Record the simulated line into FILE: one line per event, "
                     "\"<microseconds> TX <hex byte>\", OPEN, CLOSE, BAUD, DTR, RTS."),
      QStringLiteral("FILE"));
  const QCommandLineOption monitor(
      QStringLiteral("monitor"),
      QStringLiteral("Print every packet of the simulated line on standard output, decoded, "
                     "one line each with its time and meaning."));
  QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a picture of the window after a moment, then close it."),
      QStringLiteral("FILE"));
  screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
  const QCommandLineOption baud(
      QStringLiteral("baud"),
      QStringLiteral(
          "The line rate in baud. Default: 19200, the standard line (a \"1\" half-bit of "
          "52.08 us, inside the decoder band 52-64 us of NMRA S-9.1, outside its "
          "command-station band 55-61 us). 16457 (a 16550 UART's divisor 7: 60.76 us) or "
          "17241 (58.0 us, for adapters that take any rate) put the \"1\" halves inside the "
          "command-station band. Rates whose half-bits leave the decoder band are refused."),
      QStringLiteral("N"));
  const QCommandLineOption preamble(
      QStringLiteral("preamble"),
      QStringLiteral("Give every packet at least N preamble bits, N from 14 to 30 (NMRA "
                     "S-9.2 asks command stations for 14). Default: as encoded, 10 or 11."),
      QStringLiteral("N"));
  const QCommandLineOption powerOnResets(
      QStringLiteral("power-on-resets"),
      QStringLiteral("When the signal starts (program start, Notaus-Reset), send 20 reset "
                     "packets and then 10 idle packets before the first locomotive packets."));
  const QCommandLineOption http(
      QStringLiteral("http"),
      QStringLiteral("Serve the web throttle on [ADDRESS:]PORT: loopback unless an address is "
                     "given, IPv6 as [::1]:PORT, port 0 picks a free one (printed). Off by default."),
      QStringLiteral("ADDRESS"));
  const QCommandLineOption httpTokenFile(
      QStringLiteral("http-token-file"),
      QStringLiteral("The web throttle's access token, created (mode 0600) if missing; refused "
                     "if group or others may read it. Default: ~/.config/dccstation/web-token."),
      QStringLiteral("FILE"));
  const QCommandLineOption quickCycle(
      QStringLiteral("quick-cycle"),
      QStringLiteral("Refresh in small pieces (three packets) and poll the command files "
                     "before each piece, so that a command reaches the track within about a "
                     "tenth of a second whatever the number of locomotives."));
  const QCommandLineOption txReserve(
      QStringLiteral("tx-reserve"),
      QStringLiteral("Ask for the next stream or piece while MS milliseconds of line time "
                     "are still queued, MS from 5 to 50. Default: 50."),
      QStringLiteral("MS"));
  parser.addOptions({port, capture, monitor, screenshot, baud, preamble, powerOnResets,
                     quickCycle, txReserve, http, httpTokenFile});
  const QCommandLineOption dccex(
      QStringLiteral("dccex"),
      QStringLiteral("Serve the DCC-EX native text protocol (JMRI's DCC++ network connection, "
                     "phone throttles in DCC-EX mode) on [ADDRESS:]PORT, e.g. 2560; loopback "
                     "unless an address is given; port 0 picks a free port."),
      QStringLiteral("[ADDRESS:]PORT"));
  const QCommandLineOption dccexAllow(
      QStringLiteral("dccex-allow"),
      QStringLiteral("Only these networks may connect to --dccex, e.g. 192.168.1.0/24,::1/128; "
                     "needed for any address beyond loopback."),
      QStringLiteral("NET[,NET...]"));
  parser.addOptions({dccex, dccexAllow});
  const QCommandLineOption extended(
      QStringLiteral("extended"),
      QStringLiteral("Also take the extended command files: mailbox lines Dcc N, Weiche, Signal, "
                     "CV and the files DccN.txt (long addresses, 28/128 steps, F0-F28, "
                     "accessories, configuration writes on the main). Off by default."));
  const QCommandLineOption accessoryPulse(
      QStringLiteral("accessory-pulse"),
      QStringLiteral("With --extended: a turnout's output stays on MS milliseconds, 20 to 1000. "
                     "Default: 100."),
      QStringLiteral("MS"));
  parser.addOptions({extended, accessoryPulse});
  if (!app->inherits("QApplication")) {
    // Qt's own options (-platform ...) are unknown without the window system; help and
    // version are all that is asked for.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(version)) parser.showVersion();
    parser.showHelp(0);
  }
  // A wrong command line ends the run with kExitUsage (QCommandLineParser::process
  // would exit with 1); process() then answers --help, --help-all and --version.
  if (!parser.parse(QCoreApplication::arguments())) {
    Fail(parser.errorText().toStdString() + " (try --help)");
    return kExitUsage;
  }
  parser.process(*app);

  if (!parser.positionalArguments().isEmpty()) {
    Fail("unexpected argument '" + parser.positionalArguments().first().toStdString() +
         "' (try --help)");
    return kExitUsage;
  }
  // Refused before any port is opened.
  const std::optional<dcc::SignalOptions> signal =
      ReadSignalOptions(parser, baud, preamble, powerOnResets, quickCycle, txReserve);
  if (!signal) return kExitUsage;
  dcc::DccExOptions dccexOptions = dcc::ReadDccExOptions(parser, dccex, dccexAllow);
  if (!dccexOptions.Error.empty()) {
    Fail(dccexOptions.Error);
    return kExitUsage;
  }
  dcc::ExtendedOptions extendedOptions{.On = parser.isSet(extended)};
  if (parser.isSet(accessoryPulse)) {
    const std::optional<std::uint32_t> ms = WholeNumber(parser.value(accessoryPulse), 100'000);
    const long long wanted = ms ? static_cast<long long>(*ms) : -1;
    if (!extendedOptions.On) {
      Fail("--accessory-pulse belongs to --extended");
      return kExitUsage;
    }
    if (const std::string refusal = dcc::AccessoryPulseRefusal(wanted); !refusal.empty()) {
      Fail("--accessory-pulse " + parser.value(accessoryPulse).toStdString() + ": " + refusal);
      return kExitUsage;
    }
    extendedOptions.AccessoryPulse = std::chrono::milliseconds(wanted);
  }
  const std::string portName = parser.value(port).toStdString();
  const bool simulated = dcc::ResolvePortName(portName).What == dcc::PortTarget::Kind::Simulated;
  if (!simulated && (parser.isSet(capture) || parser.isSet(monitor))) {
    Fail("--capture and --monitor watch the simulated line: use them with --port sim");
    return kExitUsage;
  }

  std::optional<dcc::ListenAddress> httpAddress;
  std::string tokenFile, token;
  if (parser.isSet(http)) {
    const dcc::ListenAddressParse parsed = dcc::ParseListenAddress(parser.value(http).toStdString());
    if (!parsed.Result) {
      Fail("--http " + parsed.Error);
      return kExitUsage;
    }
    httpAddress = parsed.Result;
    tokenFile = parser.isSet(httpTokenFile) ? parser.value(httpTokenFile).toStdString()
                                            : DefaultTokenFile();
    try {
      token = dcc::web::LoadOrCreateToken(tokenFile);
    } catch (const dcc::web::TokenFileError& e) {
      Fail(std::string("--http: ") + e.what());
      return kExitUsage;
    }
  } else if (parser.isSet(httpTokenFile)) {
    Fail("--http-token-file belongs to --http");
    return kExitUsage;
  }

  // Destroyed in reverse: the window (closing the port) before the line, the line
  // (its last events) before the printer.
  std::unique_ptr<dcc::LinePrinter> printer;
  std::unique_ptr<dcc::SimulatedLine> line;
  try {
    if (parser.isSet(monitor)) printer = std::make_unique<dcc::LinePrinter>(stdout);
    if (simulated) {
      line = std::make_unique<dcc::SimulatedLine>(
          dcc::SimulatedLine::Options{.CaptureFile = parser.value(capture).toStdString()});
      if (printer) line->SetObserver([p = printer.get()](const dcc::LineEvent& e) { p->Take(e); });
    }
  } catch (const std::exception& e) {
    Fail(e.what());
    return kExitFailed;
  }

  dcc::TForm1 Form1(dcc::StationWindowSettings{
      .Port = portName, .Backends = {.Sim = line.get()}, .Signal = *signal, .Extended = extendedOptions});
  std::unique_ptr<dcc::QuitSignals> quit;
  try {
    quit = std::make_unique<dcc::QuitSignals>([&Form1] { Form1.close(); });
  } catch (const std::exception& e) {
    Fail(std::string(e.what()) + ": Ctrl+C will not close the window");
  }
  std::unique_ptr<dcc::web::WebThrottle> webThrottle;  // destroyed before the window
  if (httpAddress) {
    std::string failure;
    webThrottle = StartWebThrottle(Form1, *httpAddress, tokenFile, token, extendedOptions.On, failure);
    if (!webThrottle) {
      Fail(failure);
      return kExitFailed;
    }
  }
  std::unique_ptr<dcc::dccex::DccExServer> dccexServer;
  if (dccexOptions.Settings) {
    dccexOptions.Settings->Directory = std::filesystem::current_path();
    dccexOptions.Settings->Version = DCC_VERSION;
    dccexOptions.Settings->Extended = extendedOptions.On;
    dccexServer = std::make_unique<dcc::dccex::DccExServer>(Form1, *dccexOptions.Settings);
    if (const std::string refusal = dccexServer->Start(); !refusal.empty()) {
      Fail("--dccex: " + refusal);
      return kExitFailed;
    }
    std::fprintf(stderr, "dccstation: DCC-EX protocol on %s\n", dccexServer->Address().c_str());
  }
  // A network throttle can reset a stop or retry the port, so a station that serves one
  // stays up after a failed start even without a window.
  if (dcc::WindowUnseen() && !webThrottle && !dccexServer) {
    dcc::EndRunIfStartFails(Form1, kExitStartFailed);
  }
  Form1.ShowAndActivate();

  if (parser.isSet(screenshot)) {
    const QString file = parser.value(screenshot);
    QTimer::singleShot(kScreenshotDelayMs, &Form1, [&Form1, file] {
      if (!Form1.grab().save(file)) Fail("cannot save the picture " + file.toStdString());
      Form1.close();
    });
  }
  return QCoreApplication::exec();
}
