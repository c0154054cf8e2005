/*
 * Turns the two parsed options into settings for the protocol server or into an error text: the
 * address is parsed first, then the allow-list, and the first problem found is returned without
 * settings.
 */
#include "app/dccstation/dccex_options.h"

#include "net/listen_address.h"

namespace dcc {

DccExOptions ReadDccExOptions(const QCommandLineParser& parser, const QCommandLineOption& listen,
                              const QCommandLineOption& allow) {
  if (!parser.isSet(listen)) {
    if (parser.isSet(allow)) return {std::nullopt, "--dccex-allow needs --dccex"};
    // Neither option given: both members stay empty, which the caller takes as no server, not as a
    // refusal.
    return {};
  }
  const std::string text = parser.value(listen).toStdString();
  const ListenAddressParse where = ParseListenAddress(text);
  if (!where.Result) return {std::nullopt, "--dccex " + text + ": " + where.Error};
  dccex::DccExSettings settings;
  settings.Where = *where.Result;
  if (parser.isSet(allow)) {
    dccex::AllowList::Parse list = dccex::AllowList::FromText(parser.value(allow).toStdString());
    if (!list.Result) return {std::nullopt, "--dccex-allow: " + list.Error};
    settings.Allow = std::move(list.Result);
  } else if (!settings.Where.Address.isLoopback()) {
    // Reached only without an allow-list; when one is given, the address is not tested for
    // loopback.
    return {std::nullopt,
            "--dccex " + text +
                ": the DCC-EX protocol has no login, so a listener beyond loopback needs "
                "--dccex-allow NET[,NET...] naming the networks that may drive the "
                "locomotives (e.g. --dccex-allow 192.168.1.0/24)"};
  }
  return {std::move(settings), {}};
}

}  // namespace dcc
