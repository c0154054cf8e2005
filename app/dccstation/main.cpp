// SPDX-License-Identifier: GPL-3.0-or-later
// dccstation: the command station. Opens its window, drives the serial port and runs
// the refresh cycle until the window is closed (or Ctrl+C / SIGTERM closes it). The
// command files are read from and written to the working directory. See --help; the
// options and the configuration file are read by station_options.h.
// Without a display it runs offscreen, and there a start that fails ends the run
// (headless.h).
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QPixmap>
#include <QTimer>

#include "app/dccstation/example_files.h"
#include "app/dccstation/headless.h"
#include "app/dccstation/line_printer.h"
#include "app/dccstation/quit_signals.h"
#include "announce/announce_plan.h"
#include "announce/interface_of_address.h"
#include "announce/service_announcer.h"
#include "announce/station_name.h"
#include "app/dccstation/station_options.h"
#include "controller/station_controller.h"
#include "local_control/control_paths.h"
#include "local_control/control_server.h"
#include "net/server_thread.h"
#include "programming_port/programming_port.h"
#include "serial/port_name.h"
#include "serial/simulated_line.h"
#include "throttle/writer_thread.h"
#include "web/access_token.h"
#include "web/tls_identity.h"
#include "web/web_throttle.h"
#include "window/main_window.h"

namespace {

// Also returned when the web throttle's token file is refused, not just for malformed options.
constexpr int kExitUsage = 2;
// Returned when the simulated line or its printer cannot be set up, and when the web throttle or
// the DCC-EX server does not start.
constexpr int kExitFailed = 1;
constexpr int kExitStartFailed = 3;  // without a window: the start sequence failed

// How long the station runs before --screenshot takes its picture: the start, a few
// cycles, and the mailbox shown.
constexpr int kScreenshotDelayMs = 1500;

constexpr const char* kDescription =
    "PC command station for model railways (NMRA DCC): the track signal on a serial\n"
    "port's transmit line at 19200 baud 8N1, driven by the command files in the\n"
    "working directory (mailbox aktuell.txt, LokNS.txt, LokNF.txt). While it runs,\n"
    "dccthrottle --power, --stop-all and --status reach it through a control socket\n"
    "in $XDG_RUNTIME_DIR (see man dccstation, CONTROL SOCKET). With --prog-port it\n"
    "reads and writes decoders on a programming track of its own.\n"
    "Exit status: 0 after a clean end, 2 for a wrong command line or configuration\n"
    "file, 3 when the start fails without a visible window (offscreen, or no display),\n"
    "1 when a --http, --dccex or --withrottle listener cannot start, the --capture file cannot be\n"
    "created or --init cannot write its files.";

// --help, --version and --init need no window system; every other run does.
bool OnlyAsksForText(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h" || word == "-?" || word == "--version" || word == "-v" ||
        word == "--init" || word.starts_with("--init="))
      return true;
  }
  return false;
}

void Fail(const std::string& message) { std::fprintf(stderr, "dccstation: %s\n", message.c_str()); }

// A station started from the desktop (--user-config) has nobody reading its standard
// error: what ends it before its window opens is shown in a message box as well.
void ShowRefusal(const std::string& message, bool fromDesktop) {
  Fail(message);
  if (fromDesktop && !dcc::WindowUnseen())
    QMessageBox::critical(nullptr, QStringLiteral("dccstation"), QString::fromStdString(message));
}

// --init DIR: the example files, and how to start the station on them.
int WriteExamples(const QString& dir) {
  const std::filesystem::path where = dir.toStdString();
  if (const std::string failure = dcc::WriteExampleFiles(where); !failure.empty()) {
    Fail(failure);
    return kExitFailed;
  }
  std::printf("dccstation: wrote the example command files into %s; try them on the simulated line:\n"
              "  dccstation --directory %s --port sim --monitor\n",
              where.c_str(), where.c_str());
  return 0;
}

// The user's configuration file, as --user-config and the desktop entry read it.
std::string UserConfigFile() {
  return (QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
          QStringLiteral("/dccstation.conf"))
      .toStdString();
}

// Paths given relative to where the station was started, for use after --directory.
void MakePathsAbsolute(dcc::StationOptions& options) {
  for (std::string* path : {&options.Capture, &options.HttpTokenFile, &options.HttpCert, &options.HttpKey, &options.Screenshot})
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  if (options.Programming && !options.Programming->Capture.empty())
    options.Programming->Capture = std::filesystem::absolute(options.Programming->Capture).string();
}

// The station runs for days: memory it frees goes back to the system rather than stay
// with the process. By default the C library raises both limits each time it frees a
// large block (a long mailbox laid out for display), and then keeps up to a few MB.
void KeepMemoryFlat() {
#if defined(__GLIBC__)
  // Blocks of 131072 bytes or more that no free chunk can serve come from mmap, and free returns
  // such a block to the system at once. Setting the value explicitly also turns off glibc's own
  // adjustment of the thresholds.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // This one is for the ordinary heap: free gives memory back once more than 128 KiB lies unused
  // at its top end.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

// The token file when --http-token-file is not given: in the user's configuration
// directory (~/.config/dccstation/web-token), out of the working directory that other
// programs write to.
std::string DefaultTokenFile() {
  // The path contains the application name, so main must have called setApplicationName before
  // this runs.
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(dir);
  // Asks for mode 0700; the execute bit is what lets the owner enter the directory. This is done
  // on each call, so a directory that already exists is narrowed too.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return (dir + QStringLiteral("/web-token")).toStdString();
}

// --stall-window: every Period the window thread sleeps Sleep, for soaks that show the
// line does not wait for the window.
void StallWindow(const dcc::WindowStall& stall, QObject& window) {
  auto* timer = new QTimer(&window);
  QObject::connect(timer, &QTimer::timeout, [sleep = stall.Sleep] { std::this_thread::sleep_for(sleep); });
  timer->start(stall.Period);
}

// The network servers (--http, --dccex, --withrottle), on one thread of their own and sharing one
// command writer. Destroyed in reverse: the servers, on their thread, before the writer
// whose answers they take.
struct Servers {
  std::unique_ptr<dcc::throttle::WriterThread> writer;
  std::unique_ptr<dcc::ServerThread> thread;
  dcc::web::WebThrottle* web = nullptr;      // lives on `thread`
  dcc::dccex::DccExServer* dccex = nullptr;  // lives on `thread`
  // One pace of resets for every server: together at most 2 reopenings a second.
  std::shared_ptr<dcc::ResetPace> resets = std::make_shared<dcc::ResetPace>();
  dcc::withrottle::WiThrottleServer* withrottle = nullptr;  // lives on `thread`
  dcc::local_control::ControlServer* control = nullptr;      // lives on `thread`

  void Open(bool extended) {
    // New extended locomotives and one-shot orders from the network are bounded
    // (throttle/new_loco_budget.h, throttle/order_pace.h).
    writer = std::make_unique<dcc::throttle::WriterThread>(
        std::filesystem::current_path(),
        dcc::throttle::WriterOptions{.extended = extended,
                                     .new_locos = std::make_shared<dcc::throttle::NewLocoBudget>(),
                                     .order_pace = std::make_shared<dcc::throttle::OrderPace>()});
    thread = std::make_unique<dcc::ServerThread>();
  }
};

// --http: the web throttle on the servers' thread, or the reason it cannot start
// (printed by the caller).
bool StartWebThrottle(Servers& servers, dcc::StationControl& station, const dcc::ListenAddress& where,
                      const std::string& tokenFile, const std::string& token, bool extended,
                      const std::optional<QSslConfiguration>& tls, dcc::programming::ProgrammingThread* programming,
                      std::string& failure) {
  dcc::web::WebThrottleSettings settings;
  settings.Where = where;
  settings.Token = token;
  settings.Extended = extended;
  settings.Resets = servers.resets;
  settings.Tls = tls;
  settings.Programming = programming;
  dcc::web::WebThrottle& throttle =
      servers.thread->Make<dcc::web::WebThrottle>(station, *servers.writer, std::move(settings));
  if (const std::string error = servers.thread->Call([&] { return throttle.Start(); }); !error.empty()) {
    failure = "--http: " + error;
    return false;
  }
  servers.web = &throttle;
  const std::string url = servers.thread->Call([&] { return throttle.Url(); });
  std::fprintf(stderr, "dccstation: web throttle at %s (token in %s)\n", url.c_str(), tokenFile.c_str());
  if (!where.Address.isLoopback() && !tls)
    std::fprintf(stderr,
                 "dccstation: the web throttle is reachable from the network over plain HTTP, "
                 "which is not encrypted: the token and the session travel in the clear "
                 "(--http-cert and --http-key serve it over TLS)\n");
  // The token only where a person reads it, never into a log.
  if (::isatty(STDERR_FILENO) == 1)
    std::fprintf(stderr, "dccstation: log in with %slogin#%s\n", url.c_str(), token.c_str());
  return true;
}

// --dccex: the DCC-EX server on the servers' thread, or the reason it cannot start.
bool StartDccExServer(Servers& servers, dcc::StationControl& station, const dcc::dccex::DccExSettings& settings,
                      std::string& failure) {
  dcc::dccex::DccExSettings paced = settings;
  paced.Resets = servers.resets;
  dcc::dccex::DccExServer& server = servers.thread->Make<dcc::dccex::DccExServer>(station, *servers.writer, paced);
  if (const std::string refusal = servers.thread->Call([&] { return server.Start(); }); !refusal.empty()) {
    failure = "--dccex: " + refusal;
    return false;
  }
  servers.dccex = &server;
  const std::string address = servers.thread->Call([&] { return server.Address(); });
  std::fprintf(stderr, "dccstation: DCC-EX protocol on %s\n", address.c_str());
  return true;
}

// --withrottle: the WiThrottle server on the servers' thread, or the reason it cannot start.
bool StartWiThrottleServer(Servers& servers, dcc::StationControl& station,
                           const dcc::withrottle::WiThrottleSettings& settings, std::string& failure) {
  dcc::withrottle::WiThrottleServer& server =
      servers.thread->Make<dcc::withrottle::WiThrottleServer>(station, *servers.writer, settings);
  if (const std::string refusal = servers.thread->Call([&] { return server.Start(); }); !refusal.empty()) {
    failure = "--withrottle: " + refusal;
    return false;
  }
  servers.withrottle = &server;
  const std::string address = servers.thread->Call([&] { return server.Address(); });
  std::fprintf(stderr, "dccstation: WiThrottle protocol on %s\n", address.c_str());
  return true;
}

// The control socket for the local programs of this user (dccthrottle --power,
// --stop-all, --status), on the servers' thread, after the servers it names; without
// it (no XDG_RUNTIME_DIR, another station on this directory) the station runs on and
// says so once.
void StartControlSocket(Servers& servers, dcc::StationControl& station, const dcc::StationOptions& options,
                        dcc::programming::ProgrammingThread* programming) {
  namespace local = dcc::local_control;
  const local::ControlPaths paths =
      local::FindControlPaths(local::RuntimeDirFromEnvironment(), std::filesystem::current_path());
  if (!paths.Failure.empty()) {
    Fail(paths.Failure + ": dccthrottle --power, --stop-all and --status cannot reach this station");
    return;
  }
  local::ControlSettings settings;
  settings.Socket = paths.Socket;
  settings.Lock = paths.Lock;
  settings.Extended = options.Extended.On;
  settings.QuickCycle = options.Signal.QuickCycle;
  settings.Resets = servers.resets;
  settings.Programming = programming;
  if (servers.web) settings.Servers.emplace_back("http", servers.thread->Call([&] { return servers.web->Url(); }));
  if (servers.dccex)
    settings.Servers.emplace_back("dccex", servers.thread->Call([&] { return servers.dccex->Address(); }));
  if (servers.withrottle)
    settings.Servers.emplace_back("withrottle", servers.thread->Call([&] { return servers.withrottle->Address(); }));
  local::ControlServer& server = servers.thread->Make<local::ControlServer>(station, *servers.writer, settings);
  const local::ControlStart start = servers.thread->Call([&] { return server.Start(); });
  if (start.Result != local::ControlStart::Outcome::Listening) {
    Fail(start.Message);
    return;
  }
  servers.control = &server;
}

// --announce: the listeners beyond loopback on the local network, through avahi-daemon on
// its own thread; what is left out and what happens there is said on standard error.
std::unique_ptr<dcc::announce::ServiceAnnouncer> Announce(Servers& servers, const std::string& name, bool tls) {
  std::vector<dcc::announce::Listener> listeners;
  if (servers.web) {
    const auto [address, port] = servers.thread->Call([&] {
      return std::pair(servers.web->Server().Address().toString().toStdString(), servers.web->Server().Port());
    });
    listeners.push_back(
        {tls ? dcc::announce::ListenerKind::SecureWebThrottle : dcc::announce::ListenerKind::WebThrottle, address, port});
  }
  if (servers.withrottle) {
    const auto [address, port] = servers.thread->Call([&] {
      return std::pair(servers.withrottle->ListenedAddress().toString().toStdString(), servers.withrottle->Port());
    });
    listeners.push_back({dcc::announce::ListenerKind::WiThrottle, address, port});
  }
  dcc::announce::AnnouncePlan plan = dcc::announce::PlanAnnouncements(
      listeners, name.empty() ? dcc::announce::DefaultStationName() : name, dcc::announce::InterfaceOfAddress);
  for (const std::string& line : plan.Skipped) std::fprintf(stderr, "%s\n", line.c_str());
  if (plan.Services.empty()) return nullptr;
  return std::make_unique<dcc::announce::ServiceAnnouncer>(
      std::move(plan.Services),
      [](const dcc::announce::AnnounceReport& report) { std::fprintf(stderr, "%s\n", report.Line.c_str()); });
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
    QGuiApplication::setDesktopFileName(QStringLiteral("dccstation"));  // its icon, on Wayland
  }
  QCoreApplication::setApplicationName(QStringLiteral("dccstation"));
  QCoreApplication::setApplicationVersion(QStringLiteral(DCC_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  dcc::AddStationOptions(parser);
  const dcc::CommandLineWords words = dcc::WithOptionalValues(QCoreApplication::arguments());
  if (!app->inherits("QApplication")) {
    // Qt's own options (-platform ...) are unknown without the window system; help,
    // version and --init are all that is asked for.
    const bool parsed = parser.parse(words.Arguments);
    if (parser.isSet(version)) parser.showVersion();
    if (parser.isSet(help)) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("init"))) return WriteExamples(parser.value(QStringLiteral("init")));
    if (!parsed) {
      Fail(parser.errorText().toStdString() + " (try --help)");
      return kExitUsage;
    }
    parser.showHelp(0);
  }
  const bool fromDesktop = words.Arguments.contains(QStringLiteral("--user-config"));
  const auto Refuse = [fromDesktop](const std::string& message) { ShowRefusal(message, fromDesktop); };
  // A wrong command line ends the run with kExitUsage (QCommandLineParser::process
  // would exit with 1); process() then answers --help, --help-all and --version.
  if (!parser.parse(words.Arguments)) {
    Refuse(parser.errorText().toStdString() + " (try --help)");
    return kExitUsage;
  }
  parser.process(words.Arguments);

  if (!parser.positionalArguments().isEmpty()) {
    Refuse("unexpected argument '" + parser.positionalArguments().first().toStdString() + "' (try --help)");
    return kExitUsage;
  }
  // Refused before any port is opened.
  const dcc::StationOptionsRead read = dcc::ReadStationOptions(parser, words, UserConfigFile());
  if (!read.Options) {
    Refuse(read.Refusal);
    return kExitUsage;
  }
  dcc::StationOptions options = *read.Options;
  if (!options.Directory.empty()) {
    MakePathsAbsolute(options);
    std::error_code error;
    std::filesystem::current_path(options.Directory, error);
    if (error) {
      Refuse("--directory " + options.Directory + ": " + error.message());
      return kExitUsage;
    }
  }
  const bool simulated = dcc::ResolvePortName(options.Port).What == dcc::PortTarget::Kind::Simulated;

  std::string tokenFile, token;
  std::optional<QSslConfiguration> tls;
  if (options.Http && !options.HttpCert.empty()) {
    dcc::web::TlsIdentityRead identity = dcc::web::LoadTlsIdentity(options.HttpCert, options.HttpKey);
    if (!identity.Configuration) {
      Refuse(identity.Refusal);
      return kExitUsage;
    }
    for (const std::string& warning : identity.Warnings) Fail("--http-cert: " + warning);
    tls = std::move(identity.Configuration);
  }
  if (options.Http) {
    tokenFile = options.HttpTokenFile.empty() ? DefaultTokenFile() : options.HttpTokenFile;
    try {
      token = dcc::web::LoadOrCreateToken(tokenFile);
    } catch (const dcc::web::TokenFileError& e) {
      Refuse(std::string("--http: ") + e.what());
      return kExitUsage;
    }
  }
  // The start's own error box says that the mailbox cannot be opened; this says what to do.
  std::error_code noMailbox;
  if (!std::filesystem::exists("aktuell.txt", noMailbox))
    Fail(dcc::MissingMailboxHint(std::filesystem::current_path()));

  // Destroyed in reverse: the servers, the window, then the station (closing the port on
  // its line thread) before the line, the line (its last events) before the printer.
  std::unique_ptr<dcc::LinePrinter> printer;
  std::unique_ptr<dcc::SimulatedLine> line;
  try {
    if (options.Monitor) printer = std::make_unique<dcc::LinePrinter>(stdout);
    if (simulated) {
      line = std::make_unique<dcc::SimulatedLine>(dcc::SimulatedLine::Options{.CaptureFile = options.Capture});
      if (printer) line->SetObserver([p = printer.get()](const dcc::LineEvent& e) { p->Take(e); });
    }
  } catch (const std::exception& e) {
    Refuse(e.what());
    return kExitFailed;
  }

  // The line thread runs the station; the window is its view.
  dcc::StationController station(dcc::ControllerSettings{.Port = options.Port,
                                                         .Backends = {.Sim = line.get()},
                                                         .Signal = options.Signal,
                                                         .Extended = options.Extended,
                                                         .Realtime = options.Realtime,
                                                         .NoModemLines = options.NoModemLines,
                                                         .Notice = [](const std::string& message) { Fail(message); }});
  if (!station.RealtimeRefusal().empty())
    Fail("--realtime: real-time priority " + std::to_string(*options.Realtime) + " is not granted here (" +
         station.RealtimeRefusal() +
         "; it needs root, CAP_SYS_NICE or RLIMIT_RTPRIO, e.g. LimitRTPRIO=): running at normal priority");
  dcc::TForm1 Form1(station);
  if (options.StallWindow) StallWindow(*options.StallWindow, Form1);
  std::unique_ptr<dcc::QuitSignals> quit;
  try {
    quit = std::make_unique<dcc::QuitSignals>([&Form1] { Form1.close(); });
  } catch (const std::exception& e) {
    Fail(std::string(e.what()) + ": Ctrl+C will not close the window");
  }
  // --prog-port: the programming track, on a port and a thread of its own; the servers
  // that submit to it go before it, its printer after it.
  std::unique_ptr<dcc::LinePrinter> progPrinter;
  std::unique_ptr<dcc::programming_port::ProgrammingPort> programming;
  if (options.Programming) {
    const dcc::ProgrammingOptions& prog = *options.Programming;
    try {
      if (prog.Monitor) progPrinter = std::make_unique<dcc::LinePrinter>(stdout, "prog ");
      dcc::programming_port::ProgrammingPortSettings settings;
      settings.Port = prog.Port;
      settings.BaudRate = dcc::TBaudRate{options.Signal.Baud};
      settings.Ack = prog.Ack;
      settings.InvertAck = prog.InvertAck;
      settings.Capture = prog.Capture;
      if (progPrinter) settings.Monitor = [p = progPrinter.get()](const dcc::LineEvent& e) { p->Take(e); };
      settings.Decoder = prog.Decoder;
      programming = std::make_unique<dcc::programming_port::ProgrammingPort>(std::move(settings));
    } catch (const std::exception& e) {
      Refuse("--prog-capture: " + std::string(e.what()));
      return kExitFailed;
    }
    std::fprintf(stderr, "dccstation: programming track on %s, the detector on %s%s, DTR high = track powered\n",
                 prog.Port.c_str(), std::string(dcc::ModemInputName(prog.Ack)).c_str(),
                 prog.InvertAck ? " (inverted)" : "");
  }
  Servers servers;  // destroyed before the window and the station they see
  servers.Open(options.Extended.On);  // the control socket is always there
  std::string failure;
  if (options.Http &&
      !StartWebThrottle(servers, station, *options.Http, tokenFile, token, options.Extended.On, tls,
                        programming ? &programming->Thread() : nullptr, failure)) {
    Refuse(failure);
    return kExitFailed;
  }
  if (options.DccEx) {
    options.DccEx->Directory = std::filesystem::current_path();
    options.DccEx->Version = DCC_VERSION;
    options.DccEx->Extended = options.Extended.On;
    options.DccEx->Programming = programming ? &programming->Thread() : nullptr;
    if (!StartDccExServer(servers, station, *options.DccEx, failure)) {
      Refuse(failure);
      return kExitFailed;
    }
  }
  if (options.WiThrottle) {
    options.WiThrottle->Directory = std::filesystem::current_path();
    options.WiThrottle->Extended = options.Extended.On;
    options.WiThrottle->Resets = servers.resets;
    if (servers.web) options.WiThrottle->WebPort = servers.thread->Call([&] { return int(servers.web->Server().Port()); });
    if (!StartWiThrottleServer(servers, station, *options.WiThrottle, failure)) {
      Refuse(failure);
      return kExitFailed;
    }
  }
  StartControlSocket(servers, station, options, programming ? &programming->Thread() : nullptr);
  // Withdrawn before the servers close.
  const std::unique_ptr<dcc::announce::ServiceAnnouncer> announcer =
      options.Announce ? Announce(servers, options.Name, !options.HttpCert.empty()) : nullptr;
  // A network throttle can reset a stop or retry the port, so a station that serves one
  // stays up after a failed start even without a window.
  if (dcc::WindowUnseen() && !servers.web && !servers.dccex && !servers.withrottle) {
    dcc::EndRunIfStartFails(station, kExitStartFailed);
  }
  Form1.ShowAndActivate();

  if (!options.Screenshot.empty()) {
    const QString file = QString::fromStdString(options.Screenshot);
    QTimer::singleShot(kScreenshotDelayMs, &Form1, [&Form1, file] {
      if (!Form1.grab().save(file)) Fail("cannot save the picture " + file.toStdString());
      Form1.close();
    });
  }
  return QCoreApplication::exec();
}
