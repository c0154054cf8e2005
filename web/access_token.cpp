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

constexpr std::size_t kMostFileBytes = 256;  // digits of a token line
constexpr std::size_t kLineEndBytes = 2;     // CR LF after them at most
// The message that is authenticated under the token; changing it changes every cookie value, so
// cookies already handed out would no longer match.
constexpr std::string_view kCookieLabel = "dccstation web throttle session";

// Reads errno, so it has to be called before any other call that may overwrite it.
std::string SystemReason() { return std::strerror(errno); }

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Closes the descriptor on every way out, exceptions included; copying is forbidden because two
// owners would close it twice.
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
  // One byte more than a token line and its line end can take shows a longer file.
  std::vector<char> bytes(kMostFileBytes + kLineEndBytes + 1);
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
  if (got == bytes.size() || token.size() < kTokenHexDigits || token.size() > kMostFileBytes ||
      !std::all_of(token.begin(), token.end(), HexDigit))
    throw TokenFileError("token file " + path + ": expected at least " +
                         std::to_string(kTokenHexDigits) + " hexadecimal digits on one line");
  if (const std::string weakness = TokenWeakness(token); !weakness.empty())
    throw TokenFileError("token file " + path + ": " + weakness +
                         "; delete the file and the station makes a random one");
  return token;
}

// Opens `path` for reading without following a symbolic link and without opening
// anything but a regular file: a FIFO would block the open (and the start) until a
// writer came, a device would be opened for real. So the path is looked at first
// (O_PATH opens nothing), then opened non-blocking, and checked to be the same file.
// -1 with errno ENOENT when there is no file.
int OpenRegularFile(const std::string& path) {
  const int probe = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (probe < 0) {
    if (errno == ENOENT) return -1;
    throw TokenFileError("token file " + path + ": " + SystemReason());
  }
  Fd looked(probe);
  struct stat seen {};
  if (::fstat(looked.get(), &seen) != 0) throw TokenFileError("token file " + path + ": " + SystemReason());
  if (!S_ISREG(seen.st_mode)) throw TokenFileError("token file " + path + ": not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw TokenFileError("token file " + path + ": " + SystemReason());
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    ::close(fd);
    throw TokenFileError("token file " + path + ": replaced while it was being opened");
  }
  return fd;
}

}  // namespace

std::string RandomHex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    // May deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes on
    // from `got`.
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

std::string TokenWeakness(std::string_view token) {
  if (token.size() < kTokenHexDigits)
    return "the token has fewer than " + std::to_string(kTokenHexDigits) + " hexadecimal digits (128 bits)";
  const auto same = [&](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  };
  if (std::all_of(token.begin(), token.end(), [&](char c) { return same(c, token.front()); }))
    return "the token is one digit repeated (" + std::string(token.substr(0, 1)) + "), which anyone can guess";
  return {};
}

std::string LoadOrCreateToken(const std::string& path) {
  const int existing = OpenRegularFile(path);
  if (existing >= 0) {
    Fd fd(existing);
    return ReadToken(path, fd.get());
  }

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
  // Qt takes the message first and the key second. The key is the token's text, not the bytes its
  // digits stand for; the 32-byte result becomes 64 digits.
  const QByteArray mac = QMessageAuthenticationCode::hash(
      QByteArray(kCookieLabel.data(), static_cast<qsizetype>(kCookieLabel.size())),
      QByteArray(token.data(), static_cast<qsizetype>(token.size())), QCryptographicHash::Sha256);
  return mac.toHex().toStdString();
}

bool SameSecret(std::string_view a, std::string_view b) {
  // The length of a secret is no secret here (the cookie and the token have fixed lengths).
  if (a.size() != b.size()) return false;
  // Collects the differing bits of all positions without leaving early: 'a' against 'c' adds 0x02,
  // and no later byte can clear it.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace dcc::web
