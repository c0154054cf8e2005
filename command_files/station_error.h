// SPDX-License-Identifier: GPL-3.0-or-later
// The station's own failures: a file that cannot be opened or created, a file larger
// than the station reads, and a text that is not a number. Each carries the message the
// user sees, composed in one place from the fixed texts in station_error.cpp.
//
// Failures of the line encoder (EncodeError) and of the window's emergency stop are not
// StationErrors; the core lets them pass unchanged.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dcc {

class StationError : public std::runtime_error {
 public:
  enum class Kind {
    CannotOpen,    // "Datei %s kann nicht geöffnet werden": a file to read
    CannotCreate,  // "Datei %s kann nicht erstellt werden": the mailbox rewrite
    TooLarge,      // "Datei %s ist größer als %u Bytes": a file beyond its size limit
    NotAnInteger,  // "'%s' ist kein gültiger Integerwert": the number conversion
  };

  // `subject` is the file name, or the text that failed to convert; `limit` is the
  // most bytes the file may hold (TooLarge only).
  StationError(Kind kind, std::string_view subject, std::size_t limit = 0);

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The user-visible message of a failure of `kind` about `subject`. A code 0 in
// `subject` and everything after it are left out: the conversion stops reading there
// anyway, and a message box could not show it. `limit` goes into the TooLarge message.
std::string StationMessage(StationError::Kind kind, std::string_view subject,
                           std::size_t limit = 0);

}  // namespace dcc
