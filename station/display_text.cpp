// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/display_text.h"

#include <QStringDecoder>
#include <QStringList>

#include "command_files/text_lines.h"

namespace dcc {
namespace {

// Tries strict UTF-8 and falls back for this line alone, so one Latin-1 line leaves its neighbours
// as UTF-8. The bytes C3 BC give "ü"; a lone FC is an error and gives "ü" through Latin-1.
QString DecodeLine(std::string_view line) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QByteArrayView view(line.data(), static_cast<qsizetype>(line.size()));
  QString text = utf8.decode(view);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(view);
}

}  // namespace

QString DisplayText(std::string_view bytes) {
  QStringList lines;
  for (const ByteString& line : SplitLines(bytes)) lines.append(DecodeLine(line));
  return lines.join(QLatin1Char('\n'));
}

std::string_view ShownPart(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kShownBytes);
  std::size_t next = 0;  // where the next line begins
  for (std::size_t lines = 0; next < head.size(); ++lines) {
    // Tested only when a further line begins, so exactly 128 lines with a final line end are not
    // cut here.
    if (lines == kShownLines) return bytes.substr(0, next);
    const std::size_t end = head.find_first_of("\r\n", next);
    if (end == std::string_view::npos) break;
    const bool crlf = head[end] == '\r' && end + 1 < head.size() && head[end + 1] == '\n';
    next = end + (crlf ? 2 : 1);
  }
  if (head.size() == bytes.size()) return bytes;
  // Cut inside a line: not inside a UTF-8 character (at most three continuation bytes).
  std::size_t cut = head.size();
  // bytes[cut] is the first byte left out, and it exists because head is shorter than bytes. With
  // a three-byte character starting at 2047, bytes[2048] is a continuation byte, so cut moves to
  // 2047 and stops at the lead byte.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return bytes.substr(0, cut);
}

QString ShownText(std::string_view bytes) {
  const std::string_view shown = ShownPart(bytes);
  QString text = DisplayText(shown);
  if (shown.size() < bytes.size()) {
    text += QStringLiteral("\n[… %1 weitere Bytes nicht angezeigt]")
                .arg(static_cast<qulonglong>(bytes.size() - shown.size()));
  }
  return text;
}

// Not the inverse of the Latin-1 fallback: a byte FC shown as "ü" comes back as C3 BC.
ByteString BoxBytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return ByteString(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace dcc
