// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/server_thread.h"

#include <QMetaObject>

namespace dcc {

ServerThread::ServerThread() {
  thread_.setObjectName(QStringLiteral("servers"));
  context_.moveToThread(&thread_);
  thread_.start();
}

ServerThread::~ServerThread() {
  Run([this] {
    while (!made_.empty()) made_.pop_back();
  });
  // Ending the loop deletes, on the thread, what the servers left to deleteLater.
  thread_.quit();
  thread_.wait();
}

void ServerThread::Run(const std::function<void()>& work) {
  std::exception_ptr failure;
  const auto guarded = [&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (QThread::currentThread() == &thread_)
    guarded();
  else
    QMetaObject::invokeMethod(&context_, guarded, Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dcc
