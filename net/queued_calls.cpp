// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/queued_calls.h"

#include <utility>

#include <QMetaObject>

namespace dcc {

QueuedCalls::QueuedCalls(QObject& owner) : gate_(std::make_shared<Gate>()) { gate_->owner = &owner; }

void QueuedCalls::Close() {
  std::lock_guard lock(gate_->mutex);
  gate_->owner = nullptr;
}

void QueuedCalls::Poster::operator()(std::function<void()> call) const {
  // Held while queuing, so that the owner cannot close and go in between.
  std::lock_guard lock(gate_->mutex);
  if (gate_->owner != nullptr) QMetaObject::invokeMethod(gate_->owner, std::move(call), Qt::QueuedConnection);
}

}  // namespace dcc
