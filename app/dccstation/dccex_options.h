// The DCC-EX protocol server's options: "--dccex [ADDRESS:]PORT" and
// "--dccex-allow NET[,NET...]". The protocol has no login, so a listener on anything but
// loopback needs an allow-list.
#pragma once

#include <optional>
#include <string>

#include <QCommandLineParser>

#include "dccex/dccex_server.h"

namespace dcc {

struct DccExOptions {
  std::optional<dccex::DccExSettings> Settings;  // none: --dccex not given
  std::string Error;                             // a refusal, for exit status 2
};

// The working directory and version are filled in by the caller.
DccExOptions ReadDccExOptions(const QCommandLineParser& parser, const QCommandLineOption& listen,
                              const QCommandLineOption& allow);

}  // namespace dcc
