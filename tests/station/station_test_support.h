// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for the station core: the shared scratch working directory and file
// helpers (tests/support/work_dir.h), and doubles for the window's parts.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_string.h"
#include "station/emergency_stop.h"
#include "station/text_boxes.h"
#include "tests/support/work_dir.h"

namespace dcc::test {

// The window's text boxes: keeps what the core shows, supplies the marker box.
class FakeTextBoxes : public TextBoxes {
 public:
  void LoadInputMemo(const ByteString& file_bytes) override {
    input_memo = file_bytes;
    // The poll has read the mailbox and not yet rewritten it: the other program's turn.
    if (between_read_and_rewrite) between_read_and_rewrite();
  }
  void LoadLokSMemo(const ByteString& file_bytes) override {
    loks_memo_loads.push_back(file_bytes);
  }
  TextLines LeerMemoLines() const override { return leer_memo; }

  ByteString input_memo = "Memo1";
  std::vector<ByteString> loks_memo_loads;  // every text loaded, in order
  TextLines leer_memo = {"leerMemo"};
  std::function<void()> between_read_and_rewrite;
};

class RecordingStopper : public EmergencyStopper {
 public:
  void EmergencyStop() override {
    ++calls;
    if (on_stop) on_stop();
  }
  int calls = 0;
  std::function<void()> on_stop;
};

}  // namespace dcc::test
