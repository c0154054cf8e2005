// SPDX-License-Identifier: GPL-3.0-or-later
// A DCC-EX protocol client for the server's tests, on loopback: what it received, line
// by line. It lives on the test's thread and is served by its event loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <QHostAddress>
#include <QTcpSocket>

#include "tests/support/event_pump.h"

namespace dcc::test {

class Client {
 public:
  explicit Client(quint16 port, const QHostAddress& from = QHostAddress()) {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll().toStdString(); });
    if (!from.isNull()) socket_.bind(from);
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }

  bool Connect() {
    return test::PumpUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
  }
  void Send(std::string_view text) {
    socket_.write(text.data(), static_cast<qint64>(text.size()));
    socket_.flush();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = received_.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(received_.substr(start, end - start));
    return lines;
  }
  std::size_t Count(const std::string& line) const {
    const std::vector<std::string> lines = Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Waits until `line` has come `times` times in all.
  bool WaitFor(const std::string& line, std::size_t times = 1) {
    return test::PumpUntil([&] { return Count(line) >= times; });
  }
  bool WaitClosed() {
    return test::PumpUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; });
  }
  bool Open() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  const std::string& Received() const { return received_; }

 private:
  QTcpSocket socket_;
  std::string received_;
};

}  // namespace dcc::test
