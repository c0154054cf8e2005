// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/display_text.h"

#include <QStringDecoder>
#include <QStringList>

#include "command_files/text_lines.h"

namespace dcc {
namespace {

QString DecodeLine(std::string_view line) {
  // Stateless makes a multi-byte sequence cut off at the end of the line an error instead of bytes
  // held back for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QByteArrayView view(line.data(), static_cast<qsizetype>(line.size()));
  QString text = utf8.decode(view);
  // The decoder has run only once its result became a QString above, so the error is asked for
  // afterwards. The choice is made per line: a lone byte 0xE4 turns its own line into Latin-1
  // ("ä"), while its neighbours stay UTF-8.
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(view);
}

}  // namespace

QString DisplayText(std::string_view bytes) {
  QStringList lines;
  for (const ByteString& line : SplitLines(bytes)) lines.append(DecodeLine(line));
  return lines.join(QLatin1Char('\n'));
}

QString ShownText(const ShownFile& file) {
  QString text = DisplayText(file.Bytes);
  if (file.LeftOut > 0) {
    text += QStringLiteral("\n[… %1 weitere Bytes nicht angezeigt]").arg(static_cast<qulonglong>(file.LeftOut));
  }
  return text;
}

QString ShownText(std::string_view bytes) { return ShownText(CutForShowing(bytes)); }

ByteString BoxBytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return ByteString(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace dcc
