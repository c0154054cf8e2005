#include "dccex/writer_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "throttle/command_writer.h"

namespace dcc::dccex {

WriterThread::WriterThread(std::filesystem::path directory,
                           std::function<void(const std::string&)> failed)
    : directory_(std::move(directory)),
      failed_(std::move(failed)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

WriterThread::~WriterThread() {
  thread_.request_stop();  // wakes the wait
  thread_.join();
}

void WriterThread::Push(throttle::LocoCommand command) {
  {
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& c) {
      return c.number == command.number;
    });
    if (same == waiting_.end()) {
      waiting_.push_back(std::move(command));
    } else {
      if (command.speed_value) same->speed_value = command.speed_value;
      if (command.direction) same->direction = command.direction;
      same->functions.insert(same->functions.end(), command.functions.begin(),
                             command.functions.end());
    }
  }
  wake_.notify_one();
}

std::size_t WriterThread::Busy() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + (applying_ ? 1 : 0);
}

void WriterThread::Run(const std::stop_token& stop) {
  throttle::CommandWriter writer(directory_);
  std::unique_lock lock(mutex_);
  while (true) {
    applying_ = false;
    if (!wake_.wait(lock, stop, [&] { return !waiting_.empty(); })) return;
    throttle::LocoCommand command = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    applying_ = true;
    lock.unlock();
    try {
      writer.Apply(command);
    } catch (const std::exception& e) {  // CommandError, or what the system throws
      if (failed_) failed_(e.what());
    }
    lock.lock();
  }
}

}  // namespace dcc::dccex
