// SPDX-License-Identifier: GPL-3.0-or-later
// The tty backend: a serial device through POSIX termios.
//
// OpenTtyDevice refuses consoles (console_guard.h) before anything is opened, then:
//   1. open the path read-write, without becoming its controlling terminal, non-blocking;
//   2. claim it: an exclusive non-blocking flock on the descriptor (holds against root
//      too) and the tty's exclusive mode (TIOCEXCL). A device held by another program
//      fails here with code 5, before its lines are touched;
//   3. set DTR and RTS as ControlDTR and ControlRTS say: Linux raises both whenever a tty
//      is opened, and the station needs them low (the brief pulse between the open and
//      this step cannot be avoided). A device without modem lines (a pseudo-terminal)
//      refuses this; the opening goes on, since there is nothing to set;
//   4. save the termios it found, and apply raw 8-bit mode with the line settings.
// A failure closes what was opened (restoring the saved termios) and throws OpenPort,
// or SetCommState for step 4.
//
// The device restores the saved termios and closes the descriptor exactly once when it
// is destroyed. Every call that can be interrupted is retried through RetryOnEintr.
//
// Rates: those termios names (B50 to B4000000) through tcsetattr; any other rate above
// zero through termios2 (tty_custom_rate.h) right after it, which the driver may refuse
// or round: SetCommState on refusal. At the opening the device is then closed; on an
// open port (ApplyLine) the settings the line had are set again, since tcsetattr has
// taken the rest with the speed found at opening before the driver refused the rate.
// After every setting the rate is read back through termios2 (AppliedRate): a driver
// that rounds reports there the rate it makes. Where it cannot be read back, the rate
// set is taken as applied.
// Flow control: OutCTSFlow is CRTSCTS, XonXoffOut IXON, XonXoffIn IXOFF; OutDSRFlow and
// the handshake and toggle modes of DTR and RTS do not exist on Linux and are refused.
//
// Output queue: TIOCOUTQ counts the bytes in the driver's buffer, not those already in
// the UART's FIFO, so it reaches 0 while the FIFO still holds its last bytes. No poll
// event says so; WaitQueueLow samples it, sleeping through the FIFO loads that must
// come first and then about once a frame (at most every 500 us). On a pseudo-terminal
// it is always 0 (a write lands in the other side's buffer at once).
//
// Modem inputs: TIOCMGET for the levels, TIOCGICOUNT (linux/serial.h) for the driver's
// edge counters, TIOCMIWAIT to wait for the next edge; each wait is timed with
// steady_clock as the ioctl returns. TIOCMIWAIT has no timeout: a thread of the device's
// own (started at the first wait) ends it with the signal SIGRTMIN + kModemWakeSignalOffset,
// whose handler, installed once without SA_RESTART, does nothing; that thread also makes
// the wait look at the counters again every 10 ms, since an edge that comes between
// reading them and entering the ioctl would otherwise wait for the next one. A stop or a
// deadline so ends a wait within about 1 ms. The program must not use that signal
// otherwise. A pseudo-terminal has none of these ioctls (ENOTTY: code 1). Edges in the
// driver's counters come from the UART's interrupt, so a 16550 counts a pulse however
// short; its time is only exact when the wait woke on that edge alone.
//
// Drain waits for TIOCOUTQ to reach 0 within the deadline and then calls tcdrain, which
// has no timeout of its own; with flow control off it returns once the UART's FIFO and
// shift register are empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <termios.h>

#include "serial/com_types.h"
#include "serial/port_device.h"
#include "serial/sys_calls.h"

namespace dcc {

// The modem waits' signal is SIGRTMIN plus this (see above).
inline constexpr int kModemWakeSignalOffset = 6;

std::unique_ptr<PortDevice> OpenTtyDevice(SysCalls& sys, const std::string& path, const LineSettings& settings,
                                          const std::vector<std::string>& consoles);

// The termios that ApplyLine sets: `found` in raw 8-bit mode with the settings (a rate
// termios has no constant for keeps the speed of `found`).
// Throws ComSystemError(SetCommState, EINVAL) for a setting Linux does not have.
struct termios RawTermios(const struct termios& found, const LineSettings& settings);

}  // namespace dcc
