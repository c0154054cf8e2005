// SPDX-License-Identifier: GPL-3.0-or-later
// The station's 8-bit text as the window shows it, and back.
//
// The command files are 8-bit text of whatever encoding their writer used. A box shows
// text that is valid UTF-8 as UTF-8 and anything else as Latin-1, so that every byte
// shows as some character and nothing is dropped; CR LF, a CR alone and an LF alone
// each end a line, as for the station's files. What a box shows never changes what a
// poll examines: the core reads every file itself.
//
// A box shows only the beginning of a large file, as the controller cuts it on the line
// thread (controller/shown_file.h: at most kShownBytes bytes and kShownLines lines).
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include <QString>

#include "common/byte_string.h"
#include "controller/shown_file.h"

namespace dcc {

// `bytes` as one display text, its lines joined by "\n".
QString DisplayText(std::string_view bytes);

// A cut file as a box shows it: DisplayText of its bytes, and when bytes were left out
// one more line that says how many, e.g. "[… 14336 weitere Bytes nicht angezeigt]".
QString ShownText(const ShownFile& file);
// The same for a whole file: ShownText of CutForShowing(bytes).
QString ShownText(std::string_view bytes);

// A box's text back as bytes: UTF-8, lines ended as the box ends them ("\n").
ByteString BoxBytes(const QString& text);

}  // namespace dcc
