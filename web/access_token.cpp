// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/access_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace dcc::web {
namespace {

constexpr std::size_t kMostFileBytes = 256;
constexpr std::string_view kCookieLabel = "dccstation web throttle session";

std::string SystemReason() { return std::strerror(errno); }

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ReadToken(const std::string& path, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw TokenFileError("token file " + path + ": " + SystemReason());
  if (!S_ISREG(info.st_mode)) throw TokenFileError("token file " + path + ": not a regular file");
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw TokenFileError("token file " + path +
                         ": group or others may read or write it (chmod 600 " + path + ")");
  std::vector<char> bytes(kMostFileBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TokenFileError("token file " + path + ": " + SystemReason());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string token(bytes.data(), got);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.size() < kTokenHexDigits || token.size() > kMostFileBytes ||
      !std::all_of(token.begin(), token.end(), HexDigit))
    throw TokenFileError("token file " + path + ": expected at least " +
                         std::to_string(kTokenHexDigits) + " hexadecimal digits on one line");
  return token;
}

}  // namespace

std::string RandomHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TokenFileError(std::string("system random source: ") + SystemReason());
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

std::string LoadOrCreateToken(const std::string& path) {
  const int existing = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (existing >= 0) {
    Fd fd(existing);
    return ReadToken(path, fd.get());
  }
  if (errno != ENOENT) throw TokenFileError("token file " + path + ": " + SystemReason());

  const std::string token = RandomHex(kTokenHexDigits / 2);
  const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created < 0) throw TokenFileError("token file " + path + ": " + SystemReason());
  Fd fd(created);
  ::fchmod(fd.get(), 0600);  // whatever the umask left
  const std::string line = token + "\n";
  if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    const std::string reason = SystemReason();
    ::unlink(path.c_str());
    throw TokenFileError("token file " + path + ": " + reason);
  }
  return token;
}

std::string SessionCookieValue(std::string_view token) {
  const QByteArray mac = QMessageAuthenticationCode::hash(
      QByteArray(kCookieLabel.data(), static_cast<qsizetype>(kCookieLabel.size())),
      QByteArray(token.data(), static_cast<qsizetype>(token.size())), QCryptographicHash::Sha256);
  return mac.toHex().toStdString();
}

bool SameSecret(std::string_view a, std::string_view b) {
  // The length of a secret is no secret here (the cookie and the token have fixed lengths).
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace dcc::web
