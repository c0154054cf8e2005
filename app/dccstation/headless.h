// SPDX-License-Identifier: GPL-3.0-or-later
// Running without a visible window: on a machine with no display, or with Qt's offscreen
// platform (`-platform offscreen`).
//
//   PickPlatformWithoutDisplay   before the application object exists: with no display
//                                named (DISPLAY, WAYLAND_DISPLAY) and no platform chosen
//                                (-platform, QT_QPA_PLATFORM), chooses the offscreen
//                                platform, where Qt would otherwise end the program at
//                                its first call to the window system (abort, status 134)
//   WindowUnseen                 once it exists: the platform shows no window
//   EndRunIfStartFails           ends the event loop with `status` once the start
//                                sequence has run, if it failed
//
// Why the last one: without a window nobody sees an error box and nobody can click
// "Notaus-Reset", so a station whose start failed (the port cannot be opened, no
// aktuell.txt, a "Notaus" in the first mailbox) would stay as a process that drives
// nothing. The start failed when an error box has been opened by the time the start
// sequence (the window's construction and first activation) is over; its message is on
// standard error already. Failures after the start leave the run going, as they do
// with a window. The caller does not watch when a network throttle is served: there
// the reset can be clicked.
#pragma once

namespace dcc {

class TForm1;

// True when it chose the offscreen platform (by setting QT_QPA_PLATFORM).
bool PickPlatformWithoutDisplay(int argc, char** argv);

bool WindowUnseen();

// Watches `form` (which owns the watch) from now on; call before the event loop runs.
void EndRunIfStartFails(TForm1& form, int status);

}  // namespace dcc
