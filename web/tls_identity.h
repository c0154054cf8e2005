// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle's TLS identity (--http-cert FILE --http-key FILE): the certificate
// chain and its private key, read once at the start into the configuration the HTTPS
// listener serves with.
//
// The certificate file holds PEM certificates, the station's own first and then any
// intermediate ones; the key file one PEM private key (RSA or EC, not encrypted: the
// station starts without anyone to type a passphrase). Both are opened without blocking
// and must be regular files (a FIFO would hang the start) of at most kMostFileBytes. The
// key must be the certificate's own (OpenSSL's X509_check_private_key). A certificate
// past its end or before its start is served, with a warning: the browser says so.
//
// Interface summary
//   LoadTlsIdentity   the server configuration, or the reason it cannot be used (the
//                     station then ends with exit status 2)
//
// Any thread; blocking file reads once, at the start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QSslConfiguration>

namespace dcc::web {

inline constexpr std::size_t kMostTlsFileBytes = 1024 * 1024;

struct TlsIdentityRead {
  std::optional<QSslConfiguration> Configuration;  // for a server: no client certificates asked
  std::string Refusal;                             // without a configuration: why
  std::vector<std::string> Warnings;               // with one: what the browser will complain of
  std::string Subject;                             // the certificate's names, for the start's line
};

TlsIdentityRead LoadTlsIdentity(const std::string& certificateFile, const std::string& keyFile);

}  // namespace dcc::web
