// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/capture_writer.h"

#include <cerrno>
#include <system_error>

namespace dcc {

// Collects lines in memory and writes them to the file from one background thread. Append and
// WriteSoon hold the mutex only briefly; Loop swaps the buffer out under it and writes unlocked,
// so they do not wait for the disk.
CaptureWriter::CaptureWriter(const std::filesystem::path& file) : file_(std::fopen(file.c_str(), "w")) {
  if (file_ == nullptr)
    throw std::system_error(errno, std::system_category(), "cannot create capture file " + file.string());
  thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

CaptureWriter::~CaptureWriter() {
  thread_.request_stop();
  thread_.join();  // its last round writes what is pending
  std::fclose(file_);
}

void CaptureWriter::Append(std::string_view line) {
  std::lock_guard lock(mutex_);
  pending_.append(line);
  pending_.push_back('\n');
}

void CaptureWriter::WriteSoon() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a request made while Loop is writing is seen by its next wait.
    soon_ = true;
  }
  wake_.notify_one();
}

void CaptureWriter::Loop(std::stop_token stop) {
  std::string writing;  // swapped with pending_, so both keep their capacity
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, stop, kCaptureFlushInterval, [this] { return soon_; });
    // Read before the swap, so the round that sees the stop still writes all that is pending
    // before it returns.
    const bool stopping = stop.stop_requested();  // nothing is appended after that
    soon_ = false;
    writing.swap(pending_);
    lock.unlock();
    if (!writing.empty()) {
      std::fwrite(writing.data(), 1, writing.size(), file_);
      std::fflush(file_);
      writing.clear();
    }
    lock.lock();
    if (stopping) return;
  }
}

}  // namespace dcc
