// Whether a POST /login comes from the login page itself or from another site.
//
// Any web page the owner visits could otherwise post a form to the station's /login (a
// browser sends such a post, and its failures would count against the owner's own
// address). A browser says where a post comes from: Origin (the login page is served
// with "Referrer-Policy: same-origin", so that the browser sends its real origin and
// not "null"), and Sec-Fetch-Site. Taken:
//   - an Origin that is the page's own: the scheme the listener serves ("http", or
//     "https" with --http-cert), "://" and the Host field;
//   - no Origin, and Sec-Fetch-Site absent or "same-origin" (programs such as curl, and
//     browsers that send neither).
// Refused: any other Origin ("null" included), and no Origin with Sec-Fetch-Site
// "cross-site", "same-site" or "none" (typed into the address bar: no login page
// sent it). A refused post is answered 403 and not counted as a failed login.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

#include "web/http_request.h"

namespace dcc::web {

// Empty when `head`, received by a listener serving `scheme`, may log in; else why not,
// for the answer's text.
std::string CrossSiteRefusal(const RequestHead& head, std::string_view scheme);

}  // namespace dcc::web
