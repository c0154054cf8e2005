// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox lines that --extended adds, read and written in one place for the station
// and every program that writes the mailbox.
//
//   Dcc N                 names extended locomotive N (1..10239); its file is DccN.txt
//   Weiche U 0|1          turnout U (1..2040): output 0 or 1 (closed or thrown) on
//   Signal U ASPECT       signal U (1..2043) shows aspect 0..31
//   CV N CV VALUE         writes VALUE (0..255) to CV 1..1024 of locomotive N (1..10239)
//
// A line is one of these when it begins with the word itself followed by a space (or is
// the word alone): "Dcc3" and " Dcc 3" are not, and stay ignored as every other line the
// station does not know. Fields are separated by one or more spaces; spaces at the end
// are ignored. Numbers are decimal digits only (leading zeros allowed): no sign, no
// other form. A line that begins with one of the words but breaks these rules is
// malformed, with a message that names the line; the words are case-sensitive.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace dcc::extended {

struct LocoOrder {  // Dcc N
  int number = 0;
  friend bool operator==(const LocoOrder&, const LocoOrder&) = default;
};
struct TurnoutOrder {  // Weiche U 0|1
  int userAddress = 0;
  int output = 0;
  friend bool operator==(const TurnoutOrder&, const TurnoutOrder&) = default;
};
struct SignalOrder {  // Signal U ASPECT
  int userAddress = 0;
  int aspect = 0;
  friend bool operator==(const SignalOrder&, const SignalOrder&) = default;
};
struct CvOrder {  // CV N CV VALUE
  int loco = 0;
  int cv = 0;
  int value = 0;
  friend bool operator==(const CvOrder&, const CvOrder&) = default;
};

using Order = std::variant<LocoOrder, TurnoutOrder, SignalOrder, CvOrder>;

// One-shot orders run once; a locomotive order names a locomotive as "L" lines do.
constexpr bool IsOneShot(const Order& order) { return !std::holds_alternative<LocoOrder>(order); }

struct ReadLine {
  enum class Kind { NotAnOrder, Order, Malformed };
  Kind kind = Kind::NotAnOrder;
  Order order{};        // when Order
  std::string message;  // when Malformed: Zeile "<line>" übersprungen: <reason>
};

ReadLine ReadOrderLine(std::string_view line);

// The line for `order`, without a line end ("Weiche 12 1"). The order's values must lie
// in their ranges (ReadOrderLine of the result gives the order back).
std::string OrderLine(const Order& order);

}  // namespace dcc::extended
