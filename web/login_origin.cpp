/*
 * Judges a login by its header fields alone: an Origin, when present, settles the matter by exact
 * comparison with scheme and Host, and Sec-Fetch-Site is consulted only without one.
 */
#include "web/login_origin.h"

#include <optional>
#include <string_view>

namespace dcc::web {

std::string CrossSiteRefusal(const RequestHead& head, std::string_view scheme) {
  const std::optional<std::string_view> origin = head.Field("origin");
  if (origin) {
    const std::optional<std::string_view> host = head.Field("host");
    if (host && *origin == std::string(scheme) + "://" + std::string(*host)) return {};
    // Cut to 100 characters to keep the answer short.
    return "a login from another site (Origin " + std::string(origin->substr(0, 100)) + ") is refused";
  }
  const std::optional<std::string_view> site = head.Field("sec-fetch-site");
  if (!site || *site == "same-origin") return {};
  return "a login from another site (Sec-Fetch-Site " + std::string(site->substr(0, 100)) + ") is refused";
}

}  // namespace dcc::web
