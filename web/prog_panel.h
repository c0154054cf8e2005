// SPDX-License-Identifier: GPL-3.0-or-later
// ProgPanel: the web page's programming panel (program.html, program.js) served over the
// throttle's WebSocket: its "prog-..." messages go to the programming thread
// (programming/programming_thread.h) and each answer goes back to the page that asked,
// once the operation has ended.
//
// Messages from the page (JSON objects; "id" any number the page chooses, echoed):
//   {"op":"prog-read","cv":CV,"id":N}               read a CV (1..1024)
//   {"op":"prog-write","cv":CV,"value":V,"id":N}    write V (0..255) and verify it
//   {"op":"prog-address","id":N}                    read the address
//   {"op":"prog-address","address":A,"id":N}        write it (1..127 short, 128..10239 long)
// Answers: {"type":"prog","id":N,"op":...,"ok":true,"value":V[,"cv":CV][,"long":bool]}
//          {"type":"prog","id":N,"op":...,"ok":false,"message":"no decoder answers"}
// Without a programming track (no --prog-port) every request is answered at once with
// ok false and "no programming track: the station was started without --prog-port";
// beyond the thread's queue (4 waiting for every front end together) at once with its
// refusal. A "prog-..." message of another shape is malformed (the throttle closes the
// page as for any other). The panel takes part in the throttle's bounds: its messages
// count in the page's 40 a second.
//
// Interface summary
//   ProgPanel(thread)          thread null: no programming track
//   Take(socket, message)      true when `message` is one of the panel's (answered now
//                              or later), false when it is none (the throttle's own); a
//                              malformed one of its own: nothing answered, Malformed set
//
// Threads: made, used and destroyed on the servers' thread (the throttle's); the answers
// come back from the programming thread as queued calls (net/queued_calls.h) and reach a
// page only while its socket is there. The thread must outlive the panel.
#pragma once

#include <QJsonObject>
#include <QObject>

#include "net/queued_calls.h"
#include "programming/programming_thread.h"

class QWebSocket;

namespace dcc::web {

class ProgPanel : public QObject {
 public:
  enum class Taken { NotMine, Taken, Malformed };

  explicit ProgPanel(programming::ProgrammingThread* thread, QObject* parent = nullptr);
  ~ProgPanel() override;

  Taken Take(QWebSocket* socket, const QJsonObject& message);

 private:
  programming::ProgrammingThread* const thread_;
  QueuedCalls calls_;  // last: closed first in the destructor
};

}  // namespace dcc::web
