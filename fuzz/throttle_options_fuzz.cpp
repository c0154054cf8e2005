// Fuzz target: dccthrottle's command line (app/dccthrottle/throttle_options.h).
//
// Each input is the argument list, arguments separated by code 0 (at most 40 of them).
// Promises held: the parser either refuses with UsageError and a reason, or gives a
// form whose parts agree with its mode: a locomotive command names its locomotive, an
// extended one its number, a clearing alone names neither and carries the flag, --show
// never clears, a request to the running station (--power, --stop-all, --status) names
// no locomotive and clears nothing; the wait is 0 to a day; and the same arguments give the same form again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dccthrottle/throttle_options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dcc::dccthrottle::ThrottleOptions;
  const std::string_view bytes = dcc::fuzz::AsText(data, size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= bytes.size() && args.size() < 40;) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (bytes.empty()) args.clear();
  const std::string shown = "arguments '" + dcc::fuzz::Shown(bytes) + "'";

  ThrottleOptions options;
  try {
    options = dcc::dccthrottle::ParseThrottleOptions(args);
  } catch (const dcc::dccthrottle::UsageError& e) {
    FUZZ_CHECK(std::string_view(e.what()).size() > 0, shown + ": a refusal without a reason");
    return 0;
  }
  FUZZ_CHECK(options.wait.count() >= 0 && options.wait.count() <= 86400 * 1000, shown + ": wait");
  switch (options.mode) {
    case ThrottleOptions::Mode::Command:
      FUZZ_CHECK(options.loco && !options.dcc && options.command.number == *options.loco, shown + ": command");
      break;
    case ThrottleOptions::Mode::Extended:
      FUZZ_CHECK(options.dcc && !options.loco && options.extended.number == *options.dcc, shown + ": extended");
      break;
    case ThrottleOptions::Mode::Clear:
      FUZZ_CHECK(options.clear_mailbox && !options.loco && !options.dcc, shown + ": clear");
      break;
    case ThrottleOptions::Mode::Show:
      FUZZ_CHECK(!options.clear_mailbox, shown + ": show and clear");
      break;
    case ThrottleOptions::Mode::Stop:
      FUZZ_CHECK(!options.loco && !options.dcc, shown + ": stop");
      break;
    case ThrottleOptions::Mode::Power:
    case ThrottleOptions::Mode::StopAll:
    case ThrottleOptions::Mode::Status:
      FUZZ_CHECK(!options.loco && !options.dcc && !options.clear_mailbox, shown + ": a request to the station");
      break;
    case ThrottleOptions::Mode::Prog:
      FUZZ_CHECK(!options.loco && !options.dcc && !options.clear_mailbox, shown + ": a programming request");
      FUZZ_CHECK(!dcc::programming::CheckRequest(options.prog), shown + ": a programming request out of range");
      break;
    case ThrottleOptions::Mode::Order:
    case ThrottleOptions::Mode::Help:
      break;
  }
  const ThrottleOptions again = dcc::dccthrottle::ParseThrottleOptions(args);
  FUZZ_CHECK(again.mode == options.mode && again.loco == options.loco && again.dcc == options.dcc &&
                 again.clear_mailbox == options.clear_mailbox && again.wait == options.wait &&
                 again.power_on == options.power_on,
             shown + ": parsed differently the second time");
  return 0;
}
