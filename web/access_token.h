// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle's access token and the session cookie it is traded for.
//
// The token is 128 random bits from the system's random source (getrandom), written as
// 32 hexadecimal digits into a file of mode 0600. LoadOrCreateToken reads the file, or
// creates it (O_EXCL, mode 0600) when it is missing; a file that group or others may
// read or write, that is not a regular file (a FIFO or a device is never opened for
// reading: the start would hang on a FIFO), or that holds no token of at least 128
// bits or a weak one (TokenWeakness: one digit repeated, such as 32 zeros) is refused
// with the reason, so that a token others could read or guess is never used; the
// station then ends with exit status 2.
// The cookie value is an HMAC-SHA256 of a fixed label under the token: it survives
// restarts of the station as long as the token file stays, and does not reveal the
// token. SameSecret compares in time that does not depend on where two texts differ.
//
// Any thread; the functions do blocking file work once, at the start.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dcc::web {

class TokenFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kTokenHexDigits = 32;  // 128 bits

// The token in `path`, created there when the file is missing. Throws TokenFileError.
std::string LoadOrCreateToken(const std::string& path);

// Why `token` (hexadecimal digits) is too weak to use: fewer than 128 bits, or one digit
// repeated; empty when it is not.
std::string TokenWeakness(std::string_view token);

// 2 * bytes hexadecimal digits from the system's random source. Throws TokenFileError.
std::string RandomHex(std::size_t bytes);

std::string SessionCookieValue(std::string_view token);

bool SameSecret(std::string_view a, std::string_view b);

}  // namespace dcc::web
