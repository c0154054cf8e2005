// Fuzz target: the web throttle's token file as LoadOrCreateToken reads it.
//
// Each input is the whole file (mode 0600, in a scratch directory). Promises held: a
// token is taken exactly when the file holds, but for line ends at its end, 32 to 256
// hexadecimal digits that are not one digit repeated, and no more than two bytes of
// line ends after them (a longer file is no token line); the token taken is those
// digits; anything else is refused with TokenFileError naming the file. The check reads
// the plain rule from the bytes, not the library's own functions.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/access_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const dcc::fuzz::ScratchDirectory scratch;
  const std::string_view bytes = dcc::fuzz::AsText(data, size);
  const std::string shown = "token file '" + dcc::fuzz::Shown(bytes) + "'";
  dcc::fuzz::WriteFile("token", bytes);
  ::chmod("token", 0600);

  std::string expected(bytes);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  const auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool repeated = !expected.empty() && std::all_of(expected.begin(), expected.end(), [&](char c) {
    return lower(c) == lower(expected.front());
  });
  const bool good = bytes.size() <= 258 && expected.size() >= 32 && expected.size() <= 256 &&
                    std::all_of(expected.begin(), expected.end(), hex) && !repeated;
  try {
    const std::string token = dcc::web::LoadOrCreateToken("token");
    FUZZ_CHECK(good, shown + ": taken");
    FUZZ_CHECK(token == expected, shown + ": taken as '" + dcc::fuzz::Shown(token) + "'");
  } catch (const dcc::web::TokenFileError& e) {
    FUZZ_CHECK(!good, shown + ": refused: " + e.what());
    FUZZ_CHECK(std::string_view(e.what()).starts_with("token file token: "), shown + ": " + e.what());
  }
  return 0;
}
