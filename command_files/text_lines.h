// SPDX-License-Identifier: GPL-3.0-or-later
// The line rules of the station's text files, on bytes already read.
//
// A file holds 8-bit text. CR LF, a CR alone and an LF alone each end a line; text after
// the last line end forms one more line, so a final line end adds no empty line (an
// empty file has no line at all). Lines and the characters of a line count from 1. A
// position past the end of a line reads as code 0, and a line the file lacks reads as
// an empty line. Code 0 inside a line is an ordinary character here.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "common/byte_string.h"

namespace dcc {

using TextLines = std::vector<ByteString>;

// The lines of `bytes`, or only the first `most` of them.
TextLines SplitLines(std::string_view bytes,
                     std::size_t most = std::numeric_limits<std::size_t>::max());

// Character `position` (from 1) of `line`; code 0 past its end.
char CharAt(std::string_view line, std::size_t position);

// Line `number` (from 1) of `lines`; empty when the file lacks it.
std::string_view LineAt(const TextLines& lines, std::size_t number);

}  // namespace dcc
