// SPDX-License-Identifier: GPL-3.0-or-later
// The capture file of the simulated line, written on a thread of its own.
//
// The line records its events while holding the lock that its port's writes and waits
// need too. Writing to the disk there would let one slow write (a busy disk, a full pipe)
// hold up the station's next stream and idle the line. So Append only adds the text to
// a buffer in memory; the writer's thread moves it to the file at least every
// kCaptureFlushInterval, and at once when asked (a close, so that a reader sees it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace dcc {

class CaptureWriter {
 public:
  // The file is written at least this often, so that a reader following it (or the
  // remains of a program that is killed) sees the line nearly live.
  static constexpr std::chrono::milliseconds kCaptureFlushInterval{500};

  // Creates (truncates) the file; throws std::system_error when it cannot.
  explicit CaptureWriter(const std::filesystem::path& file);
  ~CaptureWriter();  // writes what is still pending, then closes the file
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Adds one line (the newline is added here). Never touches the file.
  void Append(std::string_view line);
  // Asks for what is pending to be written now rather than at the next interval.
  void WriteSoon();

 private:
  void Loop(std::stop_token stop);

  std::FILE* file_;  // owned; the writer's thread only, once started
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::string pending_;  // guarded by mutex_
  bool soon_ = false;    // guarded by mutex_
  std::jthread thread_;  // last: started after everything it uses
};

}  // namespace dcc
