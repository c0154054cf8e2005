// SPDX-License-Identifier: GPL-3.0-or-later
// The station's side of --extended: takes the mailbox's new lines as the core's poll
// hands them over (mailbox_orders.h), keeps the extended locomotives (extended_fleet.h)
// and the one-shot packets (burst_queue.h), and gives the refresh cycle what they add to
// its streams and pieces.
//
// Mailbox lines (extended/order_line.h reads them). A malformed line is reported and
// skipped; the rest of the mailbox is taken. "Dcc N" reads DccN.txt at Settle (after
// every line, so that the "L" lines of the same mailbox count for the conflict rule);
// then every extended locomotive whose short address a specified locomotive holds
// leaves the stream, at every poll. One-shots ("Weiche", "Signal", "CV") wait for the
// end of the poll: they run once, only when the poll has written the marker over their
// mailbox (a mailbox left standing is taken by a later poll, with them), and are
// dropped with a message when the mailbox also held "Notaus".
//
// What a one-shot sends (the counts and why):
//   Weiche U O   kAccessoryCopies basic accessory packets "output O on", then after the
//                pulse (--accessory-pulse) kAccessoryCopies with "off": a decoder that
//                misses one of them still switches, and a solenoid is never left on.
//   Signal U A   kAccessoryCopies extended accessory packets with aspect A; an aspect
//                stays until the next one, so there is no "off".
//   CV N C V     kCvWriteCopies identical configuration writes as one burst: a decoder
//                writes after two identical packets with none other to it in between,
//                and the third lets the write through when any one copy is lost on the
//                line. Its address: the form DccN.txt gives when N is an extended
//                locomotive in the stream, else short N when an "L" line has ever named
//                N, else the line is refused.
// A packet the composer or the stretched encoder refuses is reported with its message,
// and nothing of its order is sent.
//
// Bounds, so that no mailbox within its 64 KB makes a poll long or floods the user: a
// poll reads the files of at most kMaxExtendedLocos distinct "Dcc" numbers (the others
// are refused with one message), and shows at most kMostReportsPerPoll messages (then
// one saying that more were left out).
//
// Reports go to the `report` function given (the controller reports them as its
// failures; the window shows them and writes them to standard error). The polling thread
// (the controller's line thread), one call at a time; holds the text boxes and the
// core's EverListed table by reference, which must outlive it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_string.h"
#include "extended/order_line.h"
#include "extended_station/burst_queue.h"
#include "extended_station/extended_fleet.h"
#include "station/loco_packets.h"
#include "station/mailbox_orders.h"
#include "station/station_core.h"
#include "station/text_boxes.h"

namespace dcc {

inline constexpr int kAccessoryCopies = 3;
inline constexpr int kCvWriteCopies = 3;
// The quick cycle's pieces name extended locomotive N as this plus N.
inline constexpr int kExtendedPieceKey = 100000;
inline constexpr int kMostReportsPerPoll = 10;

class ExtendedStation : public MailboxOrders {
 public:
  using Report = std::function<void(const std::string& message)>;
  using EverListedTable = std::array<std::uint8_t, StationCore::kLocoTableSize>;

  struct Settings {
    std::chrono::milliseconds accessoryPulse{100};
    unsigned baud = 19200;
    int minPreamble = 0;  // 0: 14 for the stretched packets, as encoded for the others
  };

  ExtendedStation(TextBoxes& boxes, const EverListedTable& everListed, Settings settings, Report report);

  // MailboxOrders.
  void BeginPoll() override;
  void OrderLine(std::string_view line) override;
  void Settle() override;
  void MailboxTaken(bool markerWritten, bool emergencyStop) override;

  // For the refresh cycle.
  // No extended locomotive and nothing waiting: the cycle sends exactly what it would alone.
  bool Idle() const { return fleet_.empty() && bursts_.Idle(); }
  bool HasLocos() const { return !fleet_.empty(); }
  std::vector<ByteString> RefreshLines(unsigned long long round) const { return fleet_.RefreshLines(round); }
  std::vector<int> RefreshOwners() const { return fleet_.RefreshOwners(); }
  std::vector<ByteString> Lay(const std::vector<ByteString>& lines, long long start, std::size_t budgetBytes) {
    return bursts_.Lay(lines, start, budgetBytes);
  }
  void Restart() { bursts_.Restart(); }
  // "Stop all": the locomotives' speeds held at the emergency stop (extended_fleet.h).
  void HoldSpeeds() { fleet_.HoldSpeeds(); }
  void EndHold() { fleet_.EndHold(); }
  // The extended locomotives the last poll read, with their refresh packets (for a fresh piece).
  std::vector<std::pair<int, LocoPackets>> TakeFresh() { return std::exchange(fresh_, {}); }

  const ExtendedFleet& Fleet() const { return fleet_; }

 private:
  bool Specified(int number) const;
  void Run(const extended::Order& order);
  void Tell(const std::string& message);

  const EverListedTable& everListed_;
  const Settings settings_;
  Report report_;
  ExtendedFleet fleet_;
  BurstQueue bursts_;
  std::vector<int> named_;                     // "Dcc N" numbers of this poll, in order, distinct
  std::vector<bool> isNamed_;                  // by number: in named_
  int notRead_ = 0;                            // distinct numbers beyond kMaxExtendedLocos
  int reports_ = 0;                            // this poll's
  std::vector<extended::Order> oneShots_;      // one-shot lines of this poll, in order
  std::vector<std::pair<int, LocoPackets>> fresh_;
};

}  // namespace dcc
