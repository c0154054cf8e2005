// SPDX-License-Identifier: GPL-3.0-or-later
// The station's 8-bit text as the window shows it, and back.
//
// The command files are 8-bit text of whatever encoding their writer used. A box shows
// text that is valid UTF-8 as UTF-8 and anything else as Latin-1, so that every byte
// shows as some character and nothing is dropped; CR LF, a CR alone and an LF alone
// each end a line, as for the station's files. What a box shows never changes what a
// poll examines: the core reads every file itself.
//
// A box shows only the beginning of a large file. Laying text out in a box costs the
// window thread about a microsecond per character (measured: 1 MB of short lines took
// a second), time in which the port's queue runs dry; the bounds below keep it to a
// millisecond or two whatever the file holds. A mailbox naming all 99 locomotives and
// "Notaus" (100 lines, 701 bytes) is shown whole.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <QString>

#include "common/byte_string.h"

namespace dcc {

inline constexpr std::size_t kShownBytes = 2048;  // the most bytes of a file a box shows
inline constexpr std::size_t kShownLines = 128;   // the most lines of a file a box shows

// `bytes` as one display text, its lines joined by "\n".
QString DisplayText(std::string_view bytes);

// The beginning of `bytes` that a box shows: all of it when it has at most kShownBytes
// bytes and kShownLines lines; else it ends after line kShownLines or after byte
// kShownBytes, whichever comes first, the latter moved back to the start of a UTF-8
// character that it would cut.
std::string_view ShownPart(std::string_view bytes);

// `bytes` as a box shows it: DisplayText of ShownPart, and when bytes are left out one
// more line that says how many, e.g. "[… 14336 weitere Bytes nicht angezeigt]".
QString ShownText(std::string_view bytes);

// A box's text back as bytes: UTF-8, lines ended as the box ends them ("\n").
ByteString BoxBytes(const QString& text);

}  // namespace dcc
