// SPDX-License-Identifier: GPL-3.0-or-later
// The roster, roster.txt in the station's working directory: the names of locomotives
// and the labels of their functions, for every front end (the web page, the DCC-EX
// server's <JR>, the WiThrottle server's roster list and function labels).
//
// Principles of operation
//   UTF-8 text, one locomotive a line; lines end as in the station's files (CR LF, CR or
//   LF), and a byte order mark at the start is skipped. A line that is empty, holds only
//   blanks (spaces and tabs) or whose first character after blanks is "#" is skipped.
//   Every other line is
//     NUMBER;NAME;LABELS      e.g.  1234;Class 66 Freight;Lights/Bell/*Horn//Coupler
//   NUMBER   1 to 10239, decimal digits only: the locomotive every front end means by
//            it (dccthrottle N, the page, <t N ...>); 1 to 99 with LokN files, else an
//            extended one (DccN.txt) under --extended
//   NAME     1 to 32 characters (code points)
//   LABELS   may be left out together with its ";": F0, F1, ... separated by "/", at
//            most 29 (F0 to F28), each of at most 32 characters. A label that starts
//            with "*" is momentary (on only while pressed; the "*" is not counted); an
//            empty label is a function without a name. Empty labels at the end are
//            dropped (they say nothing).
//   Blanks around a field or a label are not part of it. A name or label may not
//   contain ";" or "/" (they separate the fields and labels), a control character, '"',
//   "<" or ">" (the DCC-EX reply <jR ID "NAME" "LABELS"> could not carry them), or the
//   WiThrottle separators "]\[" and "}|{".
//   A line that breaks a rule is skipped with a message naming the line and the reason
//   ("roster.txt Zeile 3 übersprungen: Name länger als 32 Zeichen"), and so is a line
//   whose name an earlier line has taken, or whose number an earlier line has (taken,
//   or skipped for its name only: such a line still holds its number); the rest is
//   taken.
//   Bounds: besides the ones above, the file holds at most kMaxFileBytes (about 200
//   locomotives); the file functions (roster_file.h) refuse a larger one. So every
//   reply that carries the roster stays a few times that size at most.
//
// Interface summary
//   ReadRoster      the entries and the messages of a whole file's bytes
//   ReadRosterLine  one line: skipped, an entry, or the reason it is refused
//   EntryLine       the line for an entry (ReadRosterLine of it gives the entry back)
//   LabelsText      the labels as the file writes them ("Lights/Bell/*Horn//Coupler")
//
// Pure functions and plain values; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dcc::roster {

// clang-format off
inline constexpr std::string_view kFileName = "roster.txt";
inline constexpr std::size_t kMaxFileBytes  = 16384;  // "16 kB in all"
inline constexpr std::size_t kMaxTextLength = 32;     // characters of a name or a label
inline constexpr std::size_t kMaxLabels     = 29;     // F0 to F28
inline constexpr int kLowestNumber          = 1;
inline constexpr int kHighestNumber         = 10239;  // the highest long address
// clang-format on

struct Label {
  std::string text;        // without the "*" of a momentary one; may be empty
  bool momentary = false;

  friend bool operator==(const Label&, const Label&) = default;
};

struct Entry {
  int number = 0;
  std::string name;
  std::vector<Label> labels;  // index n is Fn; functions past the end have no label
  std::size_t line = 0;       // where it stands in the file (from 1); 0 when not read

  // Whether function `n` is momentary (only a label can make it so).
  bool IsMomentary(int n) const {
    return n >= 0 && static_cast<std::size_t>(n) < labels.size() && labels[n].momentary;
  }

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Roster {
  std::vector<Entry> entries;  // in the file's order; numbers and names are distinct

  const Entry* Find(int number) const;
  const Entry* FindName(std::string_view name) const;

  friend bool operator==(const Roster&, const Roster&) = default;
};

struct RosterRead {
  Roster roster;
  std::vector<std::string> messages;  // one per skipped line, in order
};

RosterRead ReadRoster(std::string_view bytes);

struct LineRead {
  enum class Kind { Skipped, Entry, Refused };
  Kind kind = Kind::Skipped;
  Entry entry;         // when Entry (its `line` left 0)
  std::string reason;  // when Refused: "Name länger als 32 Zeichen"
};

// One line's text, without its line end.
LineRead ReadRosterLine(std::string_view line);

// "1234;Class 66 Freight;Lights/Bell/*Horn//Coupler"; "7;Shunter" without labels.
std::string EntryLine(const Entry& entry);

// "Lights/Bell/*Horn//Coupler": the labels joined by "/", "*" before a momentary one.
std::string LabelsText(const Entry& entry);

// "roster.txt Zeile 3 übersprungen: <reason>".
std::string SkippedLineMessage(std::size_t line, std::string_view reason);

}  // namespace dcc::roster
