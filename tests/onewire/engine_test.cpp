// The bit engine seen on the line: slot shapes and lengths, byte runs, the
// timer and pin left behind, and operations whose interrupt is served late.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ow_bench.h"
#include "ow_slave.h"

namespace {

struct SlotCase {
  const char* name;
  int op;          // 0 reset, 1 write 0x55, 2 read a byte, 3 write bit 2, 4 read bit
  double slot_us;  // falling edge to falling edge, and the operation's length per slot
  std::vector<double> lows_us;
  unsigned result;  // returned value or byte read, on a bus without devices
};

const SlotCase kSlots[] = {
    {"Reset", 0, 2180, {550}, 0},
    {"WriteByte55", 1, 164, {3, 60, 3, 60, 3, 60, 3, 60}, 0},
    {"ReadByte", 2, 166, {2, 2, 2, 2, 2, 2, 2, 2}, 0xFF},
    {"WriteBitTwoIsAOne", 3, 164, {3}, 0},
    {"ReadBit", 4, 166, {2}, 1},
};

void PrintTo(const SlotCase& c, std::ostream* os) {
  *os << c.name;
}

class SlotShape : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotShape, LowPulsesAndSlotLengthsMatchTheTimerProgram) {
  const SlotCase& c = GetParam();
  OwBench w;
  sim::Cycles t0 = 0, t1 = 0;
  unsigned result = 0;
  w.run([&] {
    uint8_t byte = 0x55;
    t0 = w.b.now();
    switch (c.op) {
      case 0:
        result = ow_reset();
        break;
      case 1:
        ow_write(&byte, 1);
        break;
      case 2:
        ow_read(&byte, 1);
        result = byte;
        break;
      case 3:
        ow_write_bit(2);
        break;
      default:
        result = ow_read_bit();
        break;
    }
    t1 = w.b.now();
  });
  const auto lows = w.lows_from(t0);
  ASSERT_EQ(lows.size(), c.lows_us.size());
  for (size_t i = 0; i < lows.size(); ++i) {
    EXPECT_NEAR(to_us(lows[i].width()), c.lows_us[i], to_us(kLatency)) << "pulse " << i;
    if (i > 0) {
      EXPECT_NEAR(to_us(lows[i].fall - lows[i - 1].fall), c.slot_us, to_us(kLatency))
          << "slot " << i;
    }
  }
  const double n = static_cast<double>(c.lows_us.size());
  EXPECT_GE(to_us(t1 - t0), n * c.slot_us);
  EXPECT_LE(to_us(t1 - t0), n * (c.slot_us + to_us(kLatency)) + 0.5);
  EXPECT_EQ(result, c.result);
  // Afterwards: counter stopped and held at zero, no match armed or pending,
  // the pin an input and the line released.
  EXPECT_EQ(w.timer1.tcr(), 2U);
  EXPECT_EQ(w.timer1.mcr(), 0U);
  EXPECT_EQ(w.timer1.ir(), 0U);
  EXPECT_FALSE(w.b.pins().output(OW_PORT, OW_PIN));
  EXPECT_TRUE(w.bus.net().high());
}

INSTANTIATE_TEST_SUITE_P(OwEngine, SlotShape, testing::ValuesIn(kSlots),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OwEngine, ByteRunsMoveExactlyTheirLengthAndReadWhatTheLineShows) {
  OwBench w;
  w.bus.add_sensor(kRomA);
  uint8_t pad[10] = {};
  uint8_t held = 0xA5;
  size_t frame_slots = 0;
  w.run([&] {
    // Ten bytes out: 80 write slots, pin an input afterwards.
    uint8_t frame[10] = {0x55};
    for (int i = 0; i < 8; ++i) frame[1 + i] = static_cast<uint8_t>(kRomA >> (8 * i));
    frame[9] = 0xBE;
    EXPECT_EQ(ow_reset(), 1);
    const sim::Cycles t = w.b.now();
    ow_write(frame, 10);
    frame_slots = w.lows_from(t).size();
    EXPECT_FALSE(w.b.pins().output(OW_PORT, OW_PIN));
    // Nine bytes in, and nothing after them.
    std::memset(pad, 0xEE, sizeof pad);
    ow_read(pad, 9);
    // A line held low reads as zeros.
    w.bus.set_held_low(true);
    ow_read(&held, 1);
    w.bus.set_held_low(false);
  });
  EXPECT_EQ(frame_slots, 80U);
  // The power-on scratchpad of a DS18B20, +85 degC, with its CRC-8.
  const uint8_t expected[10] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C, 0xEE};
  EXPECT_EQ(std::memcmp(pad, expected, sizeof pad), 0);
  EXPECT_EQ(held, 0x00);
  EXPECT_EQ(w.bus.violations().total(), 0U);
}

TEST(OwEngine, PresenceIsSampledAfreshAtEveryReset) {
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  std::vector<int> seen;
  w.run([&] {
    seen.push_back(ow_reset());
    s.set_unplugged(true);
    seen.push_back(ow_reset());
    s.set_unplugged(false);
    s.set_no_presence(true);
    seen.push_back(ow_reset());
    s.set_no_presence(false);
    seen.push_back(ow_reset());
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 0, 1}));
}

// A slave on the line whose answer is set in hundredths of a microsecond: in
// a read slot it holds a 0 for `hold` from the master's falling edge; after a
// reset it pulls the line low from 1 us to `presence_end` after the release.
// The shortest answer the master still sees is its sample point, measured
// from the line.
class ProbeSlave : public ScriptedSlave {
 public:
  using ScriptedSlave::ScriptedSlave;
  void answer_reads(sim::Cycles c) { hold_ = c; }
  void answer_resets(sim::Cycles c) { presence_end_ = c; }

 private:
  void on_slot() override {
    if (hold_ > 0) hold_low_until(now() + hold_);
  }
  void on_reset() override {
    if (presence_end_ > 0) pull_low(now() + sim::us(1), now() + presence_end_);
  }
  sim::Cycles hold_ = 0, presence_end_ = 0;
};

TEST(OwEngine, SamplePointsLieInsideTheSensorsGuaranteedWindows) {
  OwBench w;
  ProbeSlave probe(w.b, w.bus.net(), "probe");
  double read_sample_us = 0, presence_sample_us = 0;
  w.run([&] {
    for (int h = 100; h <= 2000 && read_sample_us == 0; h += 5) {
      probe.answer_reads(sim::us(h / 100.0));
      if (ow_read_bit() == 0) read_sample_us = h / 100.0;
    }
    probe.answer_reads(0);
    for (int e = 200; e <= 9000 && presence_sample_us == 0; e += 5) {
      probe.answer_resets(sim::us(e / 100.0));
      if (ow_reset() == 1) presence_sample_us = e / 100.0;
    }
  });
  std::printf(
      "read slot sampled %.2f us after its falling edge, presence %.2f us after the "
      "reset's release\n",
      read_sample_us, presence_sample_us);
  // A 0 is only guaranteed for 15 us; a presence pulse may start 60 us and
  // end 75 us after the release. Both points keep a margin for latency.
  EXPECT_GT(read_sample_us, 10.0);
  EXPECT_LE(read_sample_us, 13.0);
  EXPECT_GT(presence_sample_us, 65.0);
  EXPECT_LE(presence_sample_us, 72.0);
}

TEST(OwEngine, ConversionWaitPollsUntilTheSensorIsDone) {
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  sim::Cycles began = 0, ended = 0;
  uint8_t done = 0;
  w.run([&] {
    uint8_t cmd[2] = {0xCC, 0x44};
    ow_reset();
    ow_write(cmd, 2);
    began = w.b.now();
    done = ow_wait_conv();
    ended = w.b.now();
  });
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.conversions(), 1U);
  const auto polls = w.lows_from(began);
  ASSERT_GT(polls.size(), 2U);
  for (size_t i = 1; i < polls.size(); ++i) {
    EXPECT_NEAR(to_us(polls[i].fall - polls[i - 1].fall), 76, to_us(kLatency)) << i;
  }
  // The sensor holds each busy slot low for its reply time; the master's own
  // low pulse (seen in the last, ready slot) lasts 2 us.
  EXPECT_NEAR(to_us(polls.front().width()), s.timing().reply_hold_us, 0.1);
  EXPECT_NEAR(to_us(polls.back().width()), 2, to_us(kLatency));
  // The conversion began when the sensor sampled the last bit of 0x44, in
  // the write slot before the wait; the wait ends in the first slot after it.
  const sim::Cycles conv_end =
      began - sim::us(164) + sim::us(s.timing().sample_us) + s.conversion_time();
  EXPECT_GE(ended, conv_end);
  EXPECT_LE(ended, conv_end + sim::us(2 * 76));
  EXPECT_EQ(w.timer1.mcr(), 0xC9U);  // the wait's end leaves the slot program in place
  EXPECT_EQ(w.timer1.tcr(), 2U);
  EXPECT_EQ(w.bus.violations().total(), 0U);
}

TEST(OwEngine, ConversionWaitOnAHeldLowLineGivesUpAfterItsBound) {
  OwBench w;
  sim::Cycles took = 0;
  uint8_t done = 1;
  w.run([&] {
    w.bus.set_held_low(true);
    const sim::Cycles t = w.b.now();
    done = ow_wait_conv();
    took = w.b.now() - t;
    w.bus.set_held_low(false);
  });
  EXPECT_EQ(done, 0);
  EXPECT_GE(to_us(took), OW_CONV_MAX_SLOTS * 76.0);
  EXPECT_LE(to_us(took), OW_CONV_MAX_SLOTS * (76.0 + to_us(kLatency)));
  EXPECT_GT(to_us(took), 750'000.0);  // longer than the slowest conversion
  EXPECT_EQ(w.timer1.tcr(), 2U);
  EXPECT_EQ(w.timer1.ir(), 0U);
}

// An MR2 event served after the next slot's MR0 has matched: the write ends
// in WR_ERROR, seen as the slot program left in MCR, the pin still driven,
// and no further slots. The engine works normally afterwards.
TEST(OwEngine, WriteWhoseSlotEndIsServedLateStopsInWriteError) {
  OwBench w;
  install_block(w.b);
  w.bus.add_sensor(kRomA);
  sim::Cycles t0 = 0, t1 = 0;
  size_t slots = 0;
  uint32_t mcr = 0, tcr = 0;
  bool driven = false;
  int presence = 0;
  w.run([&] {
    uint8_t frame[2] = {0xCC, 0xBE};
    t0 = w.b.now();
    arm_block(163, 20);  // across the first slot's MR2 (164 us) and the next MR0
    ow_write(frame, 2);
    t1 = w.b.now();
    slots = w.lows_from(t0).size();
    mcr = LPC_TIM1->MCR;
    tcr = LPC_TIM1->TCR;
    driven = w.b.pins().output(OW_PORT, OW_PIN);
    presence = ow_reset();
  });
  EXPECT_EQ(slots, 1U);
  EXPECT_EQ(mcr, 0xC9U);
  EXPECT_EQ(tcr, 2U);
  EXPECT_TRUE(driven);
  // It ends when the late slot has set all three flags, at the next MR1.
  EXPECT_NEAR(to_us(t1 - t0), 164 + 60, 1.0);
  EXPECT_EQ(presence, 1);
}

// RESET, READ, WRITE_BIT and READ_BIT with an event served after the next
// match: each ends at once, with every flag cleared, the counter stopped and
// the line released, and reports what an idle line gives.
struct LateCase {
  const char* name;
  int op;  // 0 reset, 1 read two bytes, 2 write bit, 3 read bit
  double block_at_us;
  double block_us;
  unsigned result;
};

const LateCase kLate[] = {
    {"ResetMr0AfterMr1", 0, 540, 160, 0},
    {"ReadMr2AfterNextMr0", 1, 165, 20, 0xFFFF},
    {"WriteBitMr0AfterMr1", 2, 1, 70, 0},
    {"ReadBitMr0AfterMr1", 3, 1, 20, 1},
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateService : public testing::TestWithParam<LateCase> {};

TEST_P(LateService, OperationEndsAtOnceWithTheLineReleased) {
  const LateCase& c = GetParam();
  OwBench w;
  install_block(w.b);
  auto& s = w.bus.add_sensor(kRomA);
  s.set_temperature(0.0);  // scratchpad bytes that are not all ones
  sim::Cycles t0 = 0, t1 = 0;
  unsigned result = 0;
  uint32_t tcr = 0, mcr = 0, ir = 0;
  bool driven = true, high = false;
  int presence_after = 0;
  w.run([&] {
    if (c.op == 1) {
      uint8_t frame[2] = {0xCC, 0xBE};
      ow_reset();
      ow_write(frame, 2);
    }
    t0 = w.b.now();
    arm_block(c.block_at_us, c.block_us);
    uint8_t two[2] = {0, 0};
    switch (c.op) {
      case 0:
        result = ow_reset();
        break;
      case 1:
        ow_read(two, 2);
        result = static_cast<unsigned>(two[0] | (two[1] << 8));
        break;
      case 2:
        ow_write_bit(1);
        break;
      default:
        result = ow_read_bit();
        break;
    }
    t1 = w.b.now();
    tcr = LPC_TIM1->TCR;
    mcr = LPC_TIM1->MCR;
    ir = LPC_TIM1->IR;
    driven = w.b.pins().output(OW_PORT, OW_PIN);
    high = w.bus.net().high();
    presence_after = ow_reset();
  });
  EXPECT_LE(to_us(t1 - t0), c.block_at_us + c.block_us + 1.0);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(tcr, 2U);
  EXPECT_EQ(mcr, 0U);
  EXPECT_EQ(ir, 0U);
  EXPECT_FALSE(driven);
  EXPECT_TRUE(high);
  EXPECT_EQ(presence_after, 1);
}

INSTANTIATE_TEST_SUITE_P(OwEngine, LateService, testing::ValuesIn(kLate),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
