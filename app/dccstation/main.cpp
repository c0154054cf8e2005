// dccstation: the command station. Opens its window, drives the serial port and runs
// the refresh cycle until the window is closed (or Ctrl+C / SIGTERM closes it). The
// command files are read from and written to the working directory. See --help.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>

#include "app/dccstation/line_printer.h"
#include "app/dccstation/quit_signals.h"
#include "serial/port_name.h"
#include "serial/simulated_line.h"
#include "station/main_window.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

// How long the station runs before --screenshot takes its picture: the start, a few
// cycles, and the mailbox shown.
constexpr int kScreenshotDelayMs = 1500;

constexpr const char* kDescription =
    "PC command station for model railways (NMRA DCC): the track signal on a serial\n"
    "port's transmit line at 19200 baud 8N1, driven by the command files in the\n"
    "working directory (mailbox aktuell.txt, LokNS.txt, LokNF.txt).";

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

}  // namespace

int main(int argc, char** argv) {
  dcc::BlockQuitSignals();  // before any thread exists

  std::unique_ptr<QCoreApplication> app;
  if (OnlyAsksForText(argc, argv))
    app = std::make_unique<QCoreApplication>(argc, argv);
  else
    app =
        std::make_unique<QApplication>(argc, argv);  // takes Qt's own options, -platform among them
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
  parser.addOptions({port, capture, monitor, screenshot});
  if (!app->inherits("QApplication")) {
    // Qt's own options (-platform ...) are unknown without the window system; help and
    // version are all that is asked for.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(version)) parser.showVersion();
    parser.showHelp(0);
  }
  parser.process(*app);  // --help-all ends here, and so does an unknown option

  if (!parser.positionalArguments().isEmpty()) {
    Fail("unexpected argument '" + parser.positionalArguments().first().toStdString() +
         "' (try --help)");
    return kExitUsage;
  }
  const std::string portName = parser.value(port).toStdString();
  const bool simulated = dcc::ResolvePortName(portName).What == dcc::PortTarget::Kind::Simulated;
  if (!simulated && (parser.isSet(capture) || parser.isSet(monitor))) {
    Fail("--capture and --monitor watch the simulated line: use them with --port sim");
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

  dcc::TForm1 Form1(dcc::StationWindowSettings{.Port = portName, .Backends = {.Sim = line.get()}});
  std::unique_ptr<dcc::QuitSignals> quit;
  try {
    quit = std::make_unique<dcc::QuitSignals>([&Form1] { Form1.close(); });
  } catch (const std::exception& e) {
    Fail(std::string(e.what()) + ": Ctrl+C will not close the window");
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
