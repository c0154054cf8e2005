// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/prog_panel.h"

#include <optional>

#include <QJsonDocument>
#include <QPointer>
#include <QWebSocket>

namespace dcc::web {
namespace {

using programming::OpKind;
using programming::OpResult;
using programming::ProgRequest;

// The answer's text when the panel has no thread.
constexpr const char* kNoTrack = "no programming track: the station was started without --prog-port";

// A whole number in the message, or none.
std::optional<int> WholeField(const QJsonObject& message, const char* name) {
  const QJsonValue value = message.value(QLatin1String(name));
  // A missing key, a null and a string such as "5" all count as no number.
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (number != static_cast<double>(static_cast<long long>(number)) || number < -1e9 || number > 1e9)
    return std::nullopt;
  return static_cast<int>(number);
}

std::optional<ProgRequest> RequestOf(const QString& op, const QJsonObject& message) {
  // Take lets only three ops through, so the last branch stands for "prog-address". The lists say
  // which keys are allowed; which are required is checked further down.
  const QStringList allowed = op == QLatin1String("prog-write")     ? QStringList{"op", "id", "cv", "value"}
                              : op == QLatin1String("prog-read")    ? QStringList{"op", "id", "cv"}
                                                                    : QStringList{"op", "id", "address"};
  for (const QString& key : message.keys())
    if (!allowed.contains(key)) return std::nullopt;
  // "id" may be left out, but one that is present and not whole makes the message malformed. Its
  // value is not part of the request; Take reads it again for the answer.
  if (message.contains(QLatin1String("id")) && !WholeField(message, "id")) return std::nullopt;
  if (op == QLatin1String("prog-read")) {
    const auto cv = WholeField(message, "cv");
    if (!cv) return std::nullopt;
    return ProgRequest{.kind = OpKind::ReadCv, .cv = *cv};
  }
  if (op == QLatin1String("prog-write")) {
    const auto cv = WholeField(message, "cv");
    const auto value = WholeField(message, "value");
    if (!cv || !value) return std::nullopt;
    return ProgRequest{.kind = OpKind::WriteCv, .cv = *cv, .value = *value};
  }
  // The key's presence chooses the operation: without "address" the decoder's address is read,
  // with "address" 42 it is written. A bad address must not fall back to a read, so it is
  // malformed.
  if (!message.contains(QLatin1String("address"))) return ProgRequest{.kind = OpKind::ReadAddress};
  const auto address = WholeField(message, "address");
  if (!address) return std::nullopt;
  return ProgRequest{.kind = OpKind::WriteAddress, .value = *address};
}

// The page's op and id go back unchanged, so that it can match the answer to its question. A
// success carries the value and either the cv or whether the address is a long one; a failure
// carries only the text.
QString Answer(const QString& op, int id, const ProgRequest& request, const OpResult& result) {
  QJsonObject answer{{QStringLiteral("type"), QStringLiteral("prog")},
                     {QStringLiteral("op"), op},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("ok"), result.ok()}};
  if (result.ok()) {
    answer.insert(QStringLiteral("value"), result.value);
    if (request.kind == OpKind::ReadCv || request.kind == OpKind::WriteCv)
      answer.insert(QStringLiteral("cv"), request.cv);
    else
      answer.insert(QStringLiteral("long"), result.longAddress);
  } else {
    answer.insert(QStringLiteral("message"), QString::fromStdString(result.message));
  }
  return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

}  // namespace

// A null thread is allowed and means there is no programming track. The destructor does not delete
// the thread.
ProgPanel::ProgPanel(programming::ProgrammingThread* thread, QObject* parent)
    : QObject(parent), thread_(thread), calls_(*this) {}

// Closed first, while the panel is still whole, before its members are destroyed.
ProgPanel::~ProgPanel() { calls_.Close(); }

ProgPanel::Taken ProgPanel::Take(QWebSocket* socket, const QJsonObject& message) {
  const QString op = message.value(QStringLiteral("op")).toString();
  // An op missing or not a string becomes an empty string, which lacks the prefix and is left to
  // the other readers.
  if (!op.startsWith(QLatin1String("prog-"))) return Taken::NotMine;
  if (op != QLatin1String("prog-read") && op != QLatin1String("prog-write") && op != QLatin1String("prog-address"))
    return Taken::Malformed;
  const std::optional<ProgRequest> request = RequestOf(op, message);
  if (!request) return Taken::Malformed;
  // A missing id is answered as 0; RequestOf has already refused a bad one.
  const int id = WholeField(message, "id").value_or(0);
  // Tested only after the message was read, so a malformed one is reported as such with or without
  // a track.
  if (thread_ == nullptr) {
    socket->sendTextMessage(
        Answer(op, id, *request, OpResult::Failed(programming::Failure::Refused, kNoTrack)));
    return Taken::Taken;
  }
  // The result comes later, so the callback holds its own copies of op, id and request. The socket
  // may be gone by then, hence the QPointer, which turns null when the socket is destroyed.
  const std::optional<OpResult> refused = thread_->Submit(
      *request, [post = calls_.MakePoster(), asker = QPointer<QWebSocket>(socket), op, id,
                 request = *request](const OpResult& result) {
        // The text is made in the callback, but the socket is tested inside the posted call, right
        // before it is used.
        post([asker, text = Answer(op, id, request, result)] {
          if (asker) asker->sendTextMessage(text);
        });
      });
  // A result returned at once is a refusal and is answered here. It still counts as Taken, since
  // the message itself was well formed.
  if (refused) socket->sendTextMessage(Answer(op, id, *request, *refused));
  return Taken::Taken;
}

}  // namespace dcc::web
