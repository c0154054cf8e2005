// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended_station/extended_station.h"

#include <algorithm>
#include <variant>

#include "extended/extended_limits.h"
#include "extended/line_packet.h"

namespace dcc {
namespace {

// Sorts a mailbox's lines during a poll and turns them into bursts for the line. A poll runs
// BeginPoll, OrderLine for its lines, Settle, then MailboxTaken. OrderLine sends nothing: it puts
// locomotive numbers in named_ and other orders in oneShots_. Settle passes the numbers to the
// fleet and queues the lines that changed; MailboxTaken empties oneShots_ and has Run encode and
// queue the orders. Messages, the fleet's included, go through Tell and share one count.
std::string Skipped(const extended::Order& order, const std::string& reason) {
  return "Zeile \"" + extended::OrderLine(order) + "\" übersprungen: " + reason;
}

std::vector<ByteString> Copies(const ByteString& line, int count) {
  return std::vector<ByteString>(static_cast<std::size_t>(count), line);
}

}  // namespace

// The fleet's callback holds `this`, so the object must stay where it was built. isNamed_ has one
// extra entry so that a locomotive number is its own index.
ExtendedStation::ExtendedStation(TextBoxes& boxes, const EverListedTable& everListed, Settings settings,
                                 Report report)
    : everListed_(everListed),
      settings_(settings),
      report_(std::move(report)),
      fleet_(boxes, settings.minPreamble, [this](const std::string& m) { Tell(m); }),
      bursts_(LineBytesFor(settings.accessoryPulse.count(), settings.baud), settings.minPreamble),
      isNamed_(static_cast<std::size_t>(extended::kHighestLoco) + 1, false) {}

// Counts before it tests: messages 1 to 10 are shown, the 11th is replaced by the closing note,
// and later ones are only counted.
void ExtendedStation::Tell(const std::string& message) {
  ++reports_;
  if (reports_ <= kMostReportsPerPoll) {
    report_(message);
  } else if (reports_ == kMostReportsPerPoll + 1) {
    report_("weitere Meldungen zu diesem Postfach werden nicht gezeigt");
  }
}

// The range test must come before the table access; a number outside the table counts as not
// specified.
bool ExtendedStation::Specified(int number) const {
  return number >= 0 && number <= StationCore::kHighestNumber && everListed_[static_cast<std::size_t>(number)] == 1;
}

void ExtendedStation::BeginPoll() {
  // Clears just the flags that named_ lists, so this must run before named_ is emptied.
  for (int number : named_) isNamed_[static_cast<std::size_t>(number)] = false;
  named_.clear();
  notRead_ = 0;
  reports_ = 0;
  oneShots_.clear();
  fresh_.clear();
}

void ExtendedStation::OrderLine(std::string_view line) {
  const extended::ReadLine read = extended::ReadOrderLine(line);
  switch (read.kind) {
    case extended::ReadLine::Kind::NotAnOrder:
      return;
    case extended::ReadLine::Kind::Malformed:
      Tell(read.message);
      return;
    case extended::ReadLine::Kind::Order:
      break;
  }
  if (const auto* loco = std::get_if<extended::LocoOrder>(&read.order)) {
    const auto n = static_cast<std::size_t>(loco->number);  // 1 to kHighestLoco
    // Tested before the limit, so repeating a number already taken uses no place and is not
    // counted as unread.
    if (isNamed_[n]) return;
    if (named_.size() >= static_cast<std::size_t>(extended::kMaxExtendedLocos)) {
      ++notRead_;
      return;
    }
    isNamed_[n] = true;
    named_.push_back(loco->number);
  } else {
    oneShots_.push_back(read.order);
  }
}

void ExtendedStation::Settle() {
  const auto specified = [this](int n) { return Specified(n); };
  if (notRead_ > 0)
    Tell(std::to_string(notRead_) + " weitere Dcc-Loks nicht gelesen: ein Postfach nennt höchstens " +
         std::to_string(extended::kMaxExtendedLocos));
  for (int number : named_) {
    std::vector<ByteString> changed;
    if (!fleet_.Name(number, specified, changed)) continue;
    for (ByteString& line : changed) bursts_.Add({.lines = {std::move(line)}, .offLines = {}});
    // Relies on Name returning true only when the number is in the fleet, as the result of Find is
    // not tested.
    fresh_.emplace_back(number, fleet_.Find(number)->packets);
  }
  // Runs even when named_ is empty, since an "L" line alone can create an address conflict.
  fleet_.Sweep(specified);
}

void ExtendedStation::MailboxTaken(bool markerWritten, bool emergencyStop) {
  // Emptied before the marker test, so orders of a mailbox left standing cannot run twice when it
  // is read again.
  const std::vector<extended::Order> orders = std::exchange(oneShots_, {});
  if (!markerWritten) return;  // the mailbox stands: a later poll takes it, with these lines
  for (const extended::Order& order : orders) {
    if (emergencyStop) {
      Tell("Zeile \"" + extended::OrderLine(order) + "\" verworfen: Notaus im selben Postfach");
    } else {
      Run(order);
    }
  }
}

void ExtendedStation::Run(const extended::Order& order) {
  const int preamble = settings_.minPreamble;
  if (const auto* turnout = std::get_if<extended::TurnoutOrder>(&order)) {
    const auto pair = [&](bool on) {
      return extended::EncodeForLine(packets::BasicAccessoryRequest{turnout->userAddress, turnout->output, on}, preamble);
    };
    const extended::LinePacket on = pair(true);
    const extended::LinePacket off = pair(false);
    // Both packets are encoded before either is queued, so a refused "off" cannot leave the output
    // switched on.
    if (!on.ok() || !off.ok()) return Tell(Skipped(order, on.ok() ? off.error() : on.error()));
    // One burst holds both halves: three "on" packets, the pulse, then three "off".
    bursts_.Add({.lines = Copies(on.line(), kAccessoryCopies), .offLines = Copies(off.line(), kAccessoryCopies)});
  } else if (const auto* signal = std::get_if<extended::SignalOrder>(&order)) {
    const extended::LinePacket aspect =
        extended::EncodeForLine(packets::ExtendedAccessoryRequest{signal->userAddress, signal->aspect}, preamble);
    if (!aspect.ok()) return Tell(Skipped(order, aspect.error()));
    bursts_.Add({.lines = Copies(aspect.line(), kAccessoryCopies), .offLines = {}});
  } else if (const auto* cv = std::get_if<extended::CvOrder>(&order)) {
    packets::LocoAddress address{cv->loco, packets::AddressForm::Short};
    // The fleet is asked first, so its file's form wins; the table matters only for a number the
    // fleet lacks, which then keeps the short form.
    if (const ExtendedLoco* loco = fleet_.Find(cv->loco)) {
      address.form = loco->file.form;
    } else if (!Specified(cv->loco)) {
      const std::string n = std::to_string(cv->loco);
      return Tell(Skipped(order, "Lok " + n + " ist weder mit \"Dcc " + n + "\" noch mit \"Lok" + n + "\" bekannt"));
    }
    const extended::LinePacket write = extended::EncodeForLine(packets::CvWriteRequest{address, cv->cv, cv->value}, preamble);
    if (!write.ok()) return Tell(Skipped(order, write.error()));
    bursts_.Add({.lines = Copies(write.line(), kCvWriteCopies), .offLines = {}});
  }
}

}  // namespace dcc
