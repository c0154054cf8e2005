// The station's 8-bit text as the window shows it, and back.
//
// The command files are 8-bit text of whatever encoding their writer used. A box shows
// text that is valid UTF-8 as UTF-8 and anything else as Latin-1, so that every byte
// shows as some character and nothing is dropped; CR LF, a CR alone and an LF alone
// each end a line, as for the station's files. What a box shows never changes what a
// poll examines: the core reads every file itself.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include <QString>

#include "common/byte_string.h"

namespace dcc {

// `bytes` as one display text, its lines joined by "\n".
QString DisplayText(std::string_view bytes);

// A box's text back as bytes: UTF-8, lines ended as the box ends them ("\n").
ByteString BoxBytes(const QString& text);

}  // namespace dcc
