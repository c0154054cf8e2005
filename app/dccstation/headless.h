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
// nothing. The start failed when the controller has reported a failure by the time its
// start sequence (the port's opening and the first activation's FormActivate) has run;
// its message is on standard error already. The watch follows the controller's own
// events (ErrorShown, and StateChanged for the end of the start), not the window.
// Failures after the start leave the run going, as they do with a window. The caller
// does not watch when a network throttle is served: there the reset can be clicked.
#pragma once

namespace dcc {

class StationController;

// True when it chose the offscreen platform (by setting QT_QPA_PLATFORM).
bool PickPlatformWithoutDisplay(int argc, char** argv);

bool WindowUnseen();

// Watches `station` from now on (the watch belongs to the application object); call it
// before the station is asked to start. Failures it reported before the call count too.
void EndRunIfStartFails(StationController& station, int status);

}  // namespace dcc
