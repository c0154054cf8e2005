// SPDX-License-Identifier: GPL-3.0-or-later
// The signal options end to end: the real station and its window on the simulated line
// (and on a pseudo-terminal for the rate), the line read back through the line monitor at the
// rate the line was set to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/fixed_lines.h"
#include "monitor/packet_meaning.h"
#include "serial/sys_calls.h"
#include "serial/tty_custom_rate.h"
#include "window/main_window.h"
#include "window_test_support.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;
using namespace std::chrono_literals;

const ByteString kResetPacket(3, '\0');

// Locomotives 7 and 12 named by the mailbox; the stream their poll builds, slot by slot.
void WriteTwoLocosAndNameThem() {
  test::WriteLoco(7, "+05", "101001001");
  test::WriteLoco(12, "-12", "011110000");
  test::WriteFile("aktuell.txt", "Lok07\r\nLok12\r\n");
}
ByteString Line(std::uint8_t address, std::uint8_t instruction) {
  return EncodeMessage(test::PacketBytes(address, instruction).substr(0, 2));
}
const std::vector<ByteString>& TwoLocoSlots() {
  static const std::vector<ByteString> lines = {
      Line(7, 0b0111'0101), Line(12, 0b0100'1100), IdlePacketLine,
      Line(7, 0b1001'0010), Line(12, 0b1000'1111), IdlePacketLine,
      Line(7, 0b1011'1001), Line(12, 0b1011'0000), IdlePacketLine};
  return lines;
}
const ByteString kSpeed7 = test::PacketBytes(7, 0b0111'0101);

std::string Names(const std::vector<Packet>& packets) {
  std::string names;
  for (const Packet& p : packets) names += MeaningText(DescribePacket(p.bytes)) + " | ";
  return names;
}

// The packets from the first one on, in runs of equal bytes: {bytes, how many}.
std::vector<std::pair<ByteString, int>> Runs(const std::vector<Packet>& packets) {
  std::vector<std::pair<ByteString, int>> runs;
  for (const Packet& p : packets) {
    if (runs.empty() || runs.back().first != p.bytes) runs.emplace_back(p.bytes, 0);
    ++runs.back().second;
  }
  return runs;
}

using test::kReserveNoDelayReaches;

class SignalOptionsWindowTest : public test::WorkDirTest {
 protected:
  void TearDown() override {
    windowed_.reset();
    std::fclose(log_);
    WorkDirTest::TearDown();
  }

  // The form built; its opening of the port has run.
  void Build(SignalOptions signal, const std::string& port = "sim", SysCalls* sys = nullptr) {
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = port, .Backends = {.Sim = &line_, .Sys = sys}, .Signal = signal},
        WindowSettings{.ErrorLog = log_});
    form_ = &windowed_->form;
    station_ = &windowed_->station;
    // Direct: counted on the line thread, where the port raises it.
    QObject::connect(&station_->ComPort1, &TComPort::OnTxEmpty, [this] { ++cycles_; });
    ASSERT_TRUE(test::Settle(*station_));
  }

  void Start() { ASSERT_TRUE(windowed_->Start()); }

  ByteString TrackStream() { return test::OnLineThread(*station_, [&] { return station_->Core.TrackStream; }); }
  std::uint32_t AppliedBaudRate() {
    return test::OnLineThread(*station_, [&] { return station_->ComPort1.AppliedBaudRate(); });
  }

  // Waits for n more refresh cycles, and then for the reserve that each cycle leaves
  // queued to go out: the streams queued before the last of them are on the line.
  void WaitCycles(int n) {
    const int until = cycles_ + n;
    ASSERT_TRUE(test::PumpUntil([&] { return cycles_ >= until; })) << "cycles: " << cycles_;
    test::PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(station_->ComPort1.TxEmptyReserve) +
                  std::chrono::milliseconds(20));
  }

  QStringList Boxes() const { return form_->Errors().OpenTexts(); }

  void ExpectPowerOnResets(int preamble);

  // The items of each opening of the line, in line order; `start` gives an item's start.
  template <typename Item, typename Start>
  std::vector<std::vector<Item>> ByOpening(const std::vector<Item>& items, Start start) const {
    std::vector<std::vector<Item>> openings;
    std::vector<double> opened;
    for (const LineEvent& e : watch_.Of(Kind::Open))
      opened.push_back(std::chrono::duration<double, std::micro>(e.Time).count());
    openings.resize(opened.size());
    for (const Item& item : items) {
      const auto after = std::upper_bound(opened.begin(), opened.end(), start(item));
      if (after == opened.begin()) continue;
      openings[static_cast<std::size_t>(after - opened.begin() - 1)].push_back(item);
    }
    return openings;
  }
  std::vector<std::vector<Packet>> PacketsByOpening() const {
    return ByOpening(watch_.Decoded().packets, [](const Packet& p) { return p.span.startUs; });
  }
  std::vector<std::vector<DccBit>> BitsByOpening() const {
    return ByOpening(watch_.Decoded().bits, [](const DccBit& b) { return b.startUs; });
  }

  // The bits of one opening, counted from its first frame, whose synchronous write was
  // `syncBytes` long: the bit errors are exactly those its rest makes, in its last frame.
  static void ExpectOnlyTheSynchronousWritesBitErrors(const std::vector<DccBit>& bits,
                                                      std::size_t syncBytes) {
    ASSERT_FALSE(bits.empty());
    std::vector<std::uint64_t> errorFrames;
    for (const DccBit& bit : bits)
      if (bit.value == BitValue::Error) errorFrames.push_back(bit.byteIndex - bits.front().byteIndex);
    const std::vector<std::uint64_t> expected(test::kBitErrorsPerSynchronousWrite, syncBytes - 1);
    EXPECT_EQ(errorFrames, expected) << "frames of the bit errors; the write had " << syncBytes;
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::FILE* log_ = std::tmpfile();
  std::unique_ptr<test::WindowedStation> windowed_;
  TForm1* form_ = nullptr;
  StationController* station_ = nullptr;
  std::atomic<int> cycles_{0};
};

// --- The standard line ---

// Without the options the line carries the slots as the encoder made them, copy after
// copy, from the first byte on: no power-on packets, no longer preambles.
TEST_F(SignalOptionsWindowTest, WithoutOptionsTheLineIsTheEncodedSlotsByteForByte) {
  WriteTwoLocosAndNameThem();
  Build({});
  Start();
  WaitCycles(3);

  ByteString stream;
  for (const ByteString& slot : TwoLocoSlots()) stream += slot;
  EXPECT_EQ(TrackStream(), stream);
  EXPECT_EQ(line_.Settings().BaudRate, TBaudRate::br19200);
  ByteString sent;
  for (const LineEvent& e : watch_.Of(Kind::Tx)) sent.push_back(static_cast<char>(e.Value));
  ASSERT_GE(sent.size(), 3 * stream.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    ASSERT_EQ(sent[i], stream[i % stream.size()]) << "byte " << i;
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

// --- Line rate ---

TEST_F(SignalOptionsWindowTest, At16457BaudEveryOneHalfLiesInTheCommandStationBand) {
  WriteTwoLocosAndNameThem();
  Build({.Baud = 16457, .TxReserve = kReserveNoDelayReaches});
  Start();
  WaitCycles(3);

  EXPECT_EQ(line_.Settings().BaudRate, TBaudRate{16457});
  EXPECT_EQ(AppliedBaudRate(), 16457u);
  const std::vector<LineEvent> baud = watch_.Of(Kind::Baud);
  ASSERT_EQ(baud.size(), 1u);
  EXPECT_EQ(baud[0].Value, 16457u);
  EXPECT_LT(baud[0].Time, watch_.Of(Kind::Tx).front().Time) << "set before the first byte";

  // Every half of every bit judged, the bits of each opening at its own rate; no bit
  // error, after the synchronous write neither.
  const std::vector<std::vector<DccBit>> openings = BitsByOpening();
  ASSERT_EQ(openings.size(), 1u);
  ExpectOnlyTheSynchronousWritesBitErrors(openings[0], TrackStream().size());
  const DecodedLine decoded = watch_.Decoded();
  SeenRange one;
  SeenRange zero;
  for (const DccBit& bit : decoded.bits) {
    if (bit.value == BitValue::Error) continue;  // counted above
    SeenRange& halves = bit.value == BitValue::One ? one : zero;
    halves.Add(bit.spaceUs);
    halves.Add(bit.markUs);
  }
  ASSERT_GT(one.count, 1000u);
  EXPECT_GE(one.min, 55.0);
  EXPECT_LE(one.max, 61.0);
  EXPECT_NEAR(one.min, 60.76, 0.01);
  EXPECT_NEAR(one.max, 60.76, 0.01);
  EXPECT_TRUE(InBand(zero.min, kCommandStationBands.zero)) << zero.min;
  EXPECT_TRUE(InBand(zero.max, kCommandStationBands.zero)) << zero.max;
  ASSERT_GE(decoded.packets.size(), 2 * TwoLocoSlots().size());
  for (const Packet& p : decoded.packets) EXPECT_TRUE(p.valid);
  EXPECT_TRUE(std::any_of(decoded.packets.begin(), decoded.packets.end(),
                          [](const Packet& p) { return p.bytes == kSpeed7; }));
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

// The program refuses such a rate before it builds the station; the station itself never
// sends at a rate whose half-bits a decoder cannot read, whatever it was given or the
// driver made of it, and says so before DTR goes up.
TEST_F(SignalOptionsWindowTest, ARateADecoderCannotReadIsNeverSent) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Build({.Baud = 9600});
  Start();
  test::PumpFor(200ms);

  EXPECT_EQ(Boxes(), QStringList{QString::fromUtf8(
                         "The port runs at 9600 baud, which makes a \"1\" half-bit of 104.17 µs, "
                         "outside the decoder band 52–64 µs; no signal is sent.")});
  EXPECT_EQ(watch_.Count(Kind::Tx), 0u);
  EXPECT_FALSE(line_.Dtr());
  EXPECT_EQ(watch_.Count(Kind::Dtr), 0u) << "DTR never raised";
}

// --- Preamble ---

TEST_F(SignalOptionsWindowTest, Preamble14GivesEveryPacketAtLeast14Bits) {
  WriteTwoLocosAndNameThem();
  Build({.Preamble = 14, .TxReserve = kReserveNoDelayReaches});
  Start();
  WaitCycles(4);

  const std::vector<Packet> packets = watch_.Decoded().packets;
  ASSERT_GE(packets.size(), 3 * TwoLocoSlots().size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(packets[i].valid);
    EXPECT_GE(packets[i].preamble, 14);
    EXPECT_LE(packets[i].preamble, 18);
    // The packets and their order are those of the slots.
    const DecodedLine slot = DecodeLine(TwoLocoSlots()[i % TwoLocoSlots().size()]);
    ASSERT_EQ(slot.packets.size(), 1u);
    EXPECT_EQ(packets[i].bytes, slot.packets[0].bytes);
  }
  const std::vector<std::vector<DccBit>> openings = BitsByOpening();
  ASSERT_EQ(openings.size(), 1u);
  ExpectOnlyTheSynchronousWritesBitErrors(openings[0], TrackStream().size());
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

// --- Power-on resets ---

// At the start and after "Notaus-Reset": at least 20 resets, then at least 10 idle
// packets, then the locomotives' stream; with a preamble too, every packet keeps it.
void SignalOptionsWindowTest::ExpectPowerOnResets(int preamble) {
  WriteTwoLocosAndNameThem();
  Build({.Preamble = preamble, .PowerOnResets = true, .TxReserve = kReserveNoDelayReaches});
  Start();
  WaitCycles(2);

  test::RenameIntoPlace("aktuell.txt", "Notaus\r\nLok07\r\nLok12\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return form_->Resetbutton->isEnabled(); }));
  form_->Resetbutton->click();
  WaitCycles(2);

  const std::vector<std::vector<Packet>> openings = PacketsByOpening();
  ASSERT_EQ(openings.size(), 2u) << "the start and the reset";
  for (const std::vector<Packet>& packets : openings) {
    const auto runs = Runs(packets);
    ASSERT_GE(runs.size(), 3u) << Names(packets);
    EXPECT_EQ(runs[0].first, kResetPacket) << Names(packets);
    EXPECT_GE(runs[0].second, 20);
    EXPECT_EQ(runs[1].first, test::kIdlePacket) << Names(packets);
    EXPECT_GE(runs[1].second, 10);
    EXPECT_EQ(runs[2].first, kSpeed7) << "then the stream, its first slot first";
    for (const Packet& p : packets) {
      EXPECT_TRUE(p.valid);
      EXPECT_GE(p.preamble, std::max(preamble, 10));
    }
  }
  // Each opening starts with one synchronous write: the power-on lines and the stream.
  const std::size_t syncBytes = PowerOnLines(preamble).size() + TrackStream().size();
  for (const std::vector<DccBit>& bits : BitsByOpening())
    ExpectOnlyTheSynchronousWritesBitErrors(bits, syncBytes);
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
}

TEST_F(SignalOptionsWindowTest, PowerOnResetsComeFirstAtTheStartAndAfterAReset) {
  ExpectPowerOnResets(0);
}

TEST_F(SignalOptionsWindowTest, PowerOnResetsWithALongPreamble) { ExpectPowerOnResets(14); }

// --- On a pseudo-terminal ---

// The slave side opened by the station; the test reads the master side.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ == -1 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    path_ = ptsname(master_);
  }
  ~Pty() { close(master_); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }

  // The rate the slave runs at, read through the master.
  std::uint32_t Rate() const {
    std::uint32_t baud = 0;
    return ReadRate(RealSysCalls(), master_, &baud) == 0 ? baud : 0;
  }

  // What has arrived, up to n bytes, waiting while the event loop runs.
  ByteString Read(std::size_t n) const {
    ByteString out;
    char buffer[512];
    test::PumpUntil([&] {
      struct pollfd p = {master_, POLLIN, 0};
      while (out.size() < n && poll(&p, 1, 0) > 0) {
        const ssize_t got = read(master_, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
      }
      return out.size() >= n;
    });
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// A pseudo-terminal has no modem lines: here the station's DTR and RTS changes pass as on
// a serial port. Once `refuseTermios2` is set, every termios2 call fails as on a driver
// that takes no custom rate. It opens the pseudo-terminal only: any other path fails the
// test without a system call.
class PtyWithModemLines : public SysCalls {
 public:
  explicit PtyWithModemLines(const Pty& pty) : path_(pty.Path()) {}
  bool refuseTermios2 = false;
  int Open(const char* path, int flags) override {
    if (path != path_) {
      ADD_FAILURE() << "opens " << path_ << " only, not " << path;
      errno = EACCES;
      return -1;
    }
    return SysCalls::Open(path, flags);
  }
  int IoctlInt(int fd, unsigned long request, int* arg) override {
    if (request == TIOCMBIS || request == TIOCMBIC) return 0;
    return SysCalls::IoctlInt(fd, request, arg);
  }
  int IoctlPtr(int fd, unsigned long request, void* arg) override {
    if (refuseTermios2) {
      errno = EINVAL;
      return -1;
    }
    return SysCalls::IoctlPtr(fd, request, arg);
  }

 private:
  const std::string path_;
};

TEST_F(SignalOptionsWindowTest, OnAPseudoTerminalTheRateIsSetAndReadBack) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Pty pty;
  PtyWithModemLines sys(pty);
  Build({.Baud = 16457}, pty.Path(), &sys);
  Start();

  EXPECT_EQ(pty.Rate(), 16457u);
  EXPECT_EQ(AppliedBaudRate(), 16457u);
  const ByteString arrived = pty.Read(3 * IdlePacketLine.size());
  EXPECT_EQ(arrived.substr(0, IdlePacketLine.size()), IdlePacketLine);
  EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join(QLatin1Char('|')).toStdString();
  windowed_.reset();  // before the pseudo-terminal goes
}

// A driver that takes no custom rate is reported as the port's own failure, followed by
// the rate it does not take; nothing is sent.
TEST_F(SignalOptionsWindowTest, OnAPseudoTerminalARefusedRateIsReportedClearly) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Pty pty;
  PtyWithModemLines sys(pty);
  Build({.Baud = 17241}, pty.Path(), &sys);
  sys.refuseTermios2 = true;
  Start();
  test::PumpFor(100ms);

  EXPECT_EQ(Boxes(), QStringList{QStringLiteral(
                         "SetCommState function failed (win error code: 87): the port does not "
                         "take 17241 baud.")});
  const struct termios t = [&] {
    struct termios found {};
    tcgetattr(pty.Master(), &found);
    return found;
  }();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << "the line as the form opened it";
  struct pollfd p = {pty.Master(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing sent";
  windowed_.reset();
}

}  // namespace
}  // namespace dcc
