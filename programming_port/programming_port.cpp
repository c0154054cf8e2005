// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming_port/programming_port.h"

#include "serial/port_name.h"

namespace dcc::programming_port {

ProgrammingPort::ProgrammingPort(ProgrammingPortSettings settings) {
  if (ResolvePortName(settings.Port).What == PortTarget::Kind::Simulated) {
    line_ = std::make_unique<SimulatedLine>(SimulatedLine::Options{.CaptureFile = settings.Capture});
    // The detector's polarity as the station reads it: an inverted input, a detector
    // pulling it low.
    sim::ServiceRules rules;
    rules.ActiveLow = settings.InvertAck;
    sim::SimulatedDecoder::Options decoder;
    decoder.Behave = settings.Decoder;
    decoder.Rules = rules;
    decoder.Input = settings.Ack;
    decoder.AlsoTell = std::move(settings.Monitor);
    decoder_ = std::make_unique<sim::SimulatedDecoder>(*line_, std::move(decoder));
  }
  PortTrackSettings track;
  track.Port = settings.Port;
  track.Backends.Sim = line_.get();
  track.BaudRate = settings.BaudRate;
  track.Ack = settings.Ack;
  track.InvertAck = settings.InvertAck;
  track_ = std::make_unique<PortTrack>(std::move(track));
  thread_ = std::make_unique<programming::ProgrammingThread>(*track_);
}

ProgrammingPort::~ProgrammingPort() {
  thread_.reset();  // powers the track off on its own thread
  track_.reset();
  decoder_.reset();
  line_.reset();
}

}  // namespace dcc::programming_port
