// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the text-file line reader on any file contents.
//
// Promises held: SplitLines splits as the plain reference rule does (CR LF, CR and LF
// each end a line, no line end inside a line, no empty line for a final line end);
// CharAt and LineAt read code 0 and an empty line past the ends; ReadTextFile gives the
// file byte for byte with the same lines.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "command_files/text_file.h"
#include "command_files/text_lines.h"

namespace {

constexpr char kFileName[] = "Lok7F.txt";

void CheckLines(std::string_view bytes, const dcc::TextLines& lines, const char* from) {
  using namespace dcc;
  const std::vector<std::string> expected = fuzz::ReferenceLines(bytes);
  FUZZ_CHECK(lines.size() == expected.size(), std::string(from) + ": " +
                                                  std::to_string(lines.size()) + " lines, not " +
                                                  std::to_string(expected.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i] == expected[i], std::string(from) + ": line " + std::to_string(i + 1) +
                                            " is '" + fuzz::Shown(lines[i]) + "', not '" +
                                            fuzz::Shown(expected[i]) + "'");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  static const fuzz::ScratchDirectory scratch;
  const std::string_view bytes = fuzz::AsText(data, size);

  const TextLines lines = SplitLines(bytes);
  CheckLines(bytes, lines, "SplitLines");

  // Reads past the ends, and every character of the first and last line.
  FUZZ_CHECK(LineAt(lines, 0).empty() && LineAt(lines, lines.size() + 1).empty(),
             "LineAt past the ends");
  for (const std::size_t number : {std::size_t{1}, lines.size()}) {
    const std::string_view line = LineAt(lines, number);
    FUZZ_CHECK(number == 0 || number > lines.size() || line == lines[number - 1], "LineAt");
    for (std::size_t position = 0; position <= line.size() + 1; ++position) {
      FUZZ_CHECK(CharAt(line, position) == fuzz::ReferenceChar(line, position),
                 "CharAt " + std::to_string(position));
    }
  }

  // The same bytes as a file in the working directory.
  fuzz::WriteFile(kFileName, bytes);
  const TextFile file = ReadTextFile(kFileName, bytes.size());  // a file at its limit
  FUZZ_CHECK(file.bytes == bytes, "ReadTextFile changed the bytes");
  CheckLines(bytes, file.lines, "ReadTextFile");

  return 0;
}
