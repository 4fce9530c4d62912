// Faults that make the line carry a scratchpad no sensor sent: the station
// must never publish such a frame as a reading. A line held low at any moment
// of a measurement cycle, and bit errors on both sensors for two hours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ds18b20.h"
#include "station_trace.h"

namespace {

constexpr double kPlant = 25.0;
constexpr double kBlock = 22.0;
const double kTrue[2] = {kPlant, kBlock};

std::vector<uint64_t> found_roms(const StationTrace& trace) {
  const std::vector<std::string> lines = trace.found();
  std::vector<uint64_t> roms(lines.size());
  std::transform(lines.begin(), lines.end(), roms.begin(), [](const std::string& line) {
    return std::strtoull(line.c_str() + line.find("0x"), nullptr, 16);
  });
  return roms;
}

// ---- A line held low for 10 s, begun at 141 moments across one cycle ----

// A cycle reads both sensors in about 1.3 s; the moments are 10 ms apart
// from 4.00 s to 5.40 s.
constexpr int kMoments = 141;
constexpr double kFirstMoment = 4.0;
constexpr double kMomentStep = 0.010;
constexpr double kHeldFor = 10.0;

class HeldLowSweep : public testing::TestWithParam<int> {};

TEST_P(HeldLowSweep, PublishesOnlyWhatTheSensorsSent) {
  const double from = kFirstMoment + kMomentStep * GetParam();
  StationRun run(fixed_sensors(kPlant, kBlock));
  StationTrace trace(run);
  sim::OneWireBus& bus = run.station().onewire();
  bus.at(sim::seconds(from), [&bus] { bus.set_held_low(true); });
  bus.at(sim::seconds(from + kHeldFor), [&bus] { bus.set_held_low(false); });
  run.boot();
  run.run(from + kHeldFor + 6.0);

  const std::vector<Cycle> cycles = trace.cycles();
  ASSERT_GE(cycles.size(), 10U);
  int failed = 0;
  for (const Cycle& y : cycles) {
    SCOPED_TRACE(testing::Message() << "cycle at " << y.t << " s");
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(y.temp[s], kTrue[s]) << "sensor " << s + 1;
      failed += static_cast<int>(y.errs[s].size());
    }
  }
  EXPECT_GT(failed, 0);
  // Both read again once the line is free.
  for (const Cycle& y : {cycles[cycles.size() - 2], cycles.back()}) {
    EXPECT_TRUE(y.errs[0].empty() && y.errs[1].empty()) << "cycle at " << y.t << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(FalseReadings, HeldLowSweep, testing::Range(0, kMoments),
                         [](const auto& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "From%dms",
                                         static_cast<int>(std::lround(
                                             1000 * (kFirstMoment + kMomentStep * info.param))));
                           return std::string(name);
                         });

// ---- Bit errors ----

// Reads the scratchpads off the line as a logic analyser would: after a
// reset and its presence pulse, the 80 slots of MATCH ROM, the code and READ
// SCRATCHPAD, then 72 read slots. A slot's bit is 0 when its low lasts
// longer than a write 1 or a master's read pulse (a few microseconds).
class ScratchpadSniffer {
 public:
  struct Frame {
    double t;  // end of its last slot
    uint64_t rom;
    uint8_t pad[9];
  };

  explicit ScratchpadSniffer(StationRun& run) : b_(run.station().board()) {
    run.station().onewire().net().listen([this](bool high) { on_line(high); });
  }
  // The last frame read from `rom` before `t`, or null.
  const Frame* last_before(uint64_t rom, double t) const {
    const Frame* found = nullptr;
    for (const Frame& f : frames_) {
      if (f.t >= t) break;
      if (f.rom == rom) found = &f;
    }
    return found;
  }
  size_t size() const { return frames_.size(); }

 private:
  void on_line(bool high) {
    const sim::Cycles now = b_.now();
    if (!high) {
      fell_ = now;
      return;
    }
    const sim::Cycles width = now - fell_;
    if (width > sim::us(480)) {
      reset_rise_ = now;
      bits_ = 0;
      presence_ = true;
      return;
    }
    if (presence_ && fell_ - reset_rise_ < sim::us(300)) {
      presence_ = false;  // the sensors' answer to the reset
      return;
    }
    presence_ = false;
    if (bits_ >= 80 + 72) return;
    const bool one = width < sim::us(8);
    if (one) {
      bytes_[bits_ / 8] = static_cast<uint8_t>(bytes_[bits_ / 8] | (1U << (bits_ % 8)));
    } else {
      bytes_[bits_ / 8] = static_cast<uint8_t>(bytes_[bits_ / 8] & ~(1U << (bits_ % 8)));
    }
    ++bits_;
    if (bits_ == 80 && (bytes_[0] != 0x55 || bytes_[9] != 0xBE)) bits_ = 80 + 72;  // not a read
    if (bits_ == 80 + 72) {
      Frame f{sim::to_seconds(now), 0, {}};
      for (int i = 0; i < 8; ++i) f.rom |= static_cast<uint64_t>(bytes_[1 + i]) << (8 * i);
      for (int i = 0; i < 9; ++i) f.pad[i] = bytes_[10 + i];
      frames_.push_back(f);
    }
  }

  sim::Board& b_;
  sim::Cycles fell_ = 0;
  sim::Cycles reset_rise_ = 0;
  bool presence_ = false;
  int bits_ = 80 + 72;
  uint8_t bytes_[19] = {};
  std::vector<Frame> frames_;
};

class BitErrors : public testing::TestWithParam<double> {};

// Slow: two virtual hours.
TEST_P(BitErrors, PublishNoFrameANoSensorCouldSendForTwoHours) {
  const double rate = GetParam();
  StationRun run(fixed_sensors(kPlant, kBlock));
  StationTrace trace(run);
  ScratchpadSniffer sniffer(run);
  sim::OneWireBus& bus = run.station().onewire();
  bus.at(sim::seconds(4), [&bus, rate] {
    for (size_t s = 0; s < 2; ++s) bus.sensor(s).set_bit_error_rate(rate, 11 + s);
  });
  run.boot();
  run.run(4.0 + 2 * 3600.0);

  const std::vector<uint64_t> roms = found_roms(trace);
  ASSERT_EQ(roms.size(), 2U);
  const std::vector<Cycle> cycles = trace.cycles();
  ASSERT_GT(cycles.size(), 5000U);
  int accepted = 0, wrong = 0, rejected = 0;
  for (size_t i = 0; i < cycles.size(); ++i) {
    const Cycle& y = cycles[i];
    SCOPED_TRACE(testing::Message() << "cycle at " << y.t << " s");
    for (int s = 0; s < 2; ++s) {
      ASSERT_GE(y.temp[s], -55.0);
      ASSERT_LE(y.temp[s], 125.0);
      if (!y.errs[s].empty() || y.t < 4.0) {
        rejected += !y.errs[s].empty();
        continue;
      }
      // The reading published is the frame the line carried, and that frame
      // is one a DS18B20 can send.
      const ScratchpadSniffer::Frame* f = sniffer.last_before(roms[s], y.t);
      ASSERT_NE(f, nullptr);
      const auto raw = static_cast<int16_t>(f->pad[0] | f->pad[1] << 8);
      ASSERT_EQ(sim::onewire_crc8(f->pad, 9), 0);
      ASSERT_EQ(f->pad[4] & 0x9F, 0x1F) << "configuration byte " << int{f->pad[4]};
      ASSERT_NEAR(y.temp[s], raw / 16.0, 0.0051);  // printed to two decimals
      ++accepted;
      wrong += y.temp[s] != kTrue[s];
    }
  }
  std::printf(
      "bit error rate %.2f: %zu frames on the line, %d readings accepted (%d of them "
      "not the sensor's value), %d rejected\n",
      rate, sniffer.size(), accepted, wrong, rejected);
  EXPECT_GT(rejected, accepted);
}

INSTANTIATE_TEST_SUITE_P(FalseReadings, BitErrors, testing::Values(0.05, 0.2),
                         [](const auto& info) {
                           return std::string(info.param == 0.05 ? "Rate0_05" : "Rate0_2");
                         });

}  // namespace
