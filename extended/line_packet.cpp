// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended/line_packet.h"

#include <algorithm>

#include "encoder/encode_message.h"
#include "encoder/encode_stretched.h"

namespace dcc::extended {

LinePacket EncodeForLine(const packets::PacketRequest& request, int minPreamble) {
  const packets::ComposedPacket composed = packets::Compose(request);
  // Checked before bytes() is read, so a refused request never reaches the choice of encoder
  // below.
  if (!composed.ok()) return LinePacket::Refused(composed.error());
  // minPreamble is not passed on here, so it has no effect on a two-byte packet, however large it
  // is.
  if (composed.bytes().size() == 2) return LinePacket::Line(EncodeMessage(composed.bytes()));

  StretchedLine stretched = EncodeStretched(composed.bytes(), std::max(minPreamble, kStretchedPreambleDefault));
  if (!stretched.ok()) return LinePacket::Refused(stretched.error().message);
  return LinePacket::Line(std::move(stretched.line()));
}

}  // namespace dcc::extended
