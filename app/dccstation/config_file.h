// SPDX-License-Identifier: GPL-3.0-or-later
// A configuration file's lines: "NAME = VALUE", one per line, as dccstation's --config
// and the service read them.
//
//   # the service's station             a comment: a line whose first non-blank is #
//   port = /dev/ttyUSB0                 NAME = VALUE; blanks around both are dropped
//   quick-cycle = yes                   the VALUE is the rest of the line, # included
//
// Empty lines and comment lines are skipped; every other line must hold a NAME (letters,
// digits and "-") and "=". What the names mean and which values they take is the
// caller's business (station_options.h). Lines end in LF or CR LF.
//
//   ParseConfigText   the text to its entries, or the first line that is not of this form
//   ReadConfigFile    the same from a file, or why it cannot be read
//
// Pure functions but for reading the file; any thread. Failures come back as text that
// names the file and the line ("/etc/dccstation/dccstation.conf:4: ...").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dcc {

struct ConfigEntry {
  std::string Name;
  std::string Value;
  int Line = 0;  // from 1
};

struct ConfigRead {
  std::vector<ConfigEntry> Entries;  // in the file's order
  std::string Error;                 // empty when the whole file was read
};

// `file` names the text in messages.
ConfigRead ParseConfigText(std::string_view text, const std::string& file);

ConfigRead ReadConfigFile(const std::string& file);

// "FILE:LINE" for messages about one entry.
std::string EntryPlace(const std::string& file, const ConfigEntry& entry);

}  // namespace dcc
