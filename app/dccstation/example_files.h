// SPDX-License-Identifier: GPL-3.0-or-later
// A first run: the example command files that `dccstation --init DIR` writes (those of
// the README's quick start and scripts/seed_workdir.sh), and what the station says when
// its working directory holds no mailbox.
//
//   kExampleFiles        name and text of each file, the mailbox last: locomotive 7
//                        forward at speed 5 with the headlight and F1, locomotive 12 in
//                        reverse at speed 12 with F2 and F5, and aktuell.txt naming both
//   WriteExampleFiles    writes them into a directory, made if missing; refuses, writing
//                        nothing, when any of them is there already
//   MissingMailboxHint   the line for standard error when the working directory holds no
//                        aktuell.txt: what the directory needs and how to get an example
//
// Any thread. WriteExampleFiles returns its failure as text (exit status 1).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dcc {

struct ExampleFile {
  std::string_view Name;
  std::string_view Text;
};

// clang-format off
inline constexpr ExampleFile kExampleFiles[] = {
  {"Lok7S.txt",   "+05\r\n"},
  {"Lok7F.txt",   "1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},  // FL F1 F2 ... F8
  {"Lok12S.txt",  "-12\r\n"},
  {"Lok12F.txt",  "0\r\n0\r\n1\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n"},
  {"aktuell.txt", "Lok07\r\nLok12\r\n"},  // last, as the program that writes the files does
};
// clang-format on

// Empty on success; else why nothing (or, on a failed write, not everything) was written.
std::string WriteExampleFiles(const std::filesystem::path& dir);

std::string MissingMailboxHint(const std::filesystem::path& dir);

}  // namespace dcc
