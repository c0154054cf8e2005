// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the window's tests: the station as dccstation builds it (the controller
// on its line thread, the window as its view), on top of the station's line helpers.
#pragma once

#include <memory>
#include <utility>

#include <QApplication>

#include "controller/station_controller.h"
#include "tests/support/station_line.h"
#include "window/main_window.h"

namespace dcc::test {

// The controller on its line thread and its window. Destroyed in reverse: the window
// first, then the controller, which closes the port on its line thread.
struct WindowedStation {
  explicit WindowedStation(ControllerSettings settings, WindowSettings window = {.ErrorLog = nullptr})
      : station(std::move(settings)), form(station, window) {}

  // Shows the window; its first activation asks for the start sequence, which has run
  // once this returns true.
  bool Start() {
    form.ShowAndActivate();
    return PumpUntil([&] { return station.State().Started; }) && Settle(station);
  }

  StationController station;
  TForm1 form;
};

}  // namespace dcc::test
