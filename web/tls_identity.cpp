// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/tls_identity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace dcc::web {
namespace {

// The whole file, or why not. Nothing but a regular file is read, and that without
// blocking on the open.
std::optional<QByteArray> ReadSmallFile(const std::string& path, std::string& refusal) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for one, O_CLOEXEC keeps the
  // descriptor out of programs started later, and O_NOCTTY keeps a terminal named here from
  // becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    refusal = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on every return below; it is set up only after the open succeeded, so it
  // never holds -1.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor, not the path, so the file checked is the one read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refusal = path + ": not a regular file";
    return std::nullopt;
  }
  QByteArray bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      refusal = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(chunk, n);
    // Checked after each chunk, so memory stays within the limit plus 4096 bytes: a file of
    // exactly 1048576 bytes passes, one byte more is refused.
    if (static_cast<std::size_t>(bytes.size()) > kMostTlsFileBytes) {
      refusal = path + ": larger than " + std::to_string(kMostTlsFileBytes) + " bytes";
      return std::nullopt;
    }
  }
  return bytes;
}

// Whether the PEM key belongs to the PEM certificate; the refusal when not.
std::string KeyMatchRefusal(const QByteArray& certificatePem, const QByteArray& keyPem) {
  // The BIO reads the array's bytes in place without copying them, so the array must outlive it.
  // The size fits an int because ReadSmallFile caps it.
  const auto bio = [](const QByteArray& bytes) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())),
                                                     &BIO_free);
  };
  const auto certificateBio = bio(certificatePem);
  const auto keyBio = bio(keyPem);
  if (!certificateBio || !keyBio) return "out of memory";
  // Reads only the first certificate of the file, the same one LoadTlsIdentity takes as the
  // station's own.
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), &X509_free);
  // An empty passphrase: an encrypted key fails here instead of asking on the terminal.
  char empty[] = "";
  // With no callback given, OpenSSL takes the last argument as the passphrase itself.
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, empty), &EVP_PKEY_free);
  if (!certificate || !key) return "cannot be read";
  if (X509_check_private_key(certificate.get(), key.get()) != 1) return "the key is not the certificate's";
  return {};
}

// QSslKey must be told the algorithm beforehand, so each is tried in turn; a null key means
// neither fits.
QSslKey ReadKey(const QByteArray& pem) {
  for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) return key;
  }
  return {};
}

}  // namespace

TlsIdentityRead LoadTlsIdentity(const std::string& certificateFile, const std::string& keyFile) {
  TlsIdentityRead read;
  // Returns a copy of the result with Refusal set and Configuration still empty, since that is
  // filled in only at the end.
  const auto refuse = [&read](std::string why) {
    read.Refusal = std::move(why);
    return read;
  };
  std::string refusal;
  const std::optional<QByteArray> certificatePem = ReadSmallFile(certificateFile, refusal);
  if (!certificatePem) return refuse("--http-cert " + refusal);
  const std::optional<QByteArray> keyPem = ReadSmallFile(keyFile, refusal);
  if (!keyPem) return refuse("--http-key " + refusal);

  const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificatePem, QSsl::Pem);
  if (chain.isEmpty() || chain.front().isNull())
    return refuse("--http-cert " + certificateFile + ": no PEM certificate in it");
  const QSslKey key = ReadKey(*keyPem);
  if (key.isNull())
    return refuse("--http-key " + keyFile +
                  ": no PEM private key in it (RSA or EC, not encrypted with a passphrase)");
  // An empty string means that the two match.
  if (const std::string mismatch = KeyMatchRefusal(*certificatePem, *keyPem); !mismatch.empty())
    return refuse("--http-key " + keyFile + " and --http-cert " + certificateFile + ": " + mismatch);

  const QSslCertificate& own = chain.front();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (own.expiryDate() < now)
    read.Warnings.push_back("the certificate in " + certificateFile + " expired on " +
                            own.expiryDate().toString(Qt::ISODate).toStdString());
  if (own.effectiveDate() > now)
    read.Warnings.push_back("the certificate in " + certificateFile + " is valid only from " +
                            own.effectiveDate().toString(Qt::ISODate).toStdString());
  // Alternative names come first, the common name only when there are none; with neither, Subject
  // stays empty.
  QStringList names = own.subjectAlternativeNames().values();
  if (names.isEmpty()) names = own.subjectInfo(QSslCertificate::CommonName);
  read.Subject = names.join(QStringLiteral(", ")).toStdString();

  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // The whole chain is sent, so that a browser can link the station's certificate to its issuer
  // through the intermediate ones.
  configuration.setLocalCertificateChain(chain);
  configuration.setPrivateKey(key);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // browsers bring no certificate
  configuration.setProtocol(QSsl::TlsV1_2OrLater);
  // Set last: a caller can tell success by Configuration holding a value.
  read.Configuration = configuration;
  return read;
}

}  // namespace dcc::web
