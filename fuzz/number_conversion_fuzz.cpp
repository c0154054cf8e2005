// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the station's number conversion on any text.
//
// Promise held: ConvertNumber returns the value the plain reference rule gives, or
// throws StationError of kind NotAnInteger with the system's message about the text
// (up to its first code 0) exactly when the reference rule refuses it.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "command_files/number_conversion.h"
#include "command_files/station_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  const std::string_view text = fuzz::AsText(data, size);
  const std::optional<std::int32_t> expected = fuzz::ReferenceNumber(text);
  try {
    const std::int32_t value = ConvertNumber(text);
    FUZZ_CHECK(expected.has_value(),
               "accepted '" + fuzz::Shown(text) + "' as " + std::to_string(value));
    FUZZ_CHECK(value == *expected, "'" + fuzz::Shown(text) + "' gave " + std::to_string(value) +
                                       ", not " + std::to_string(*expected));
  } catch (const StationError& e) {
    FUZZ_CHECK(!expected.has_value(), "refused '" + fuzz::Shown(text) + "': " + e.what());
    FUZZ_CHECK(e.kind() == StationError::Kind::NotAnInteger, e.what());
    const std::string message =
        "'" + std::string(text.substr(0, text.find('\0'))) + "' ist kein gültiger Integerwert";
    FUZZ_CHECK(e.what() == message, e.what());
  }
  return 0;
}
