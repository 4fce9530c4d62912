// The DS18B20 model: the timing violations it counts under a bit-banged
// master, its presence pulse, and its memory commands, resolutions and
// temperature source as the firmware's engine sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ow_bench.h"
#include "crc8.h"
#include "ow_ds18b20.h"
#include "ow_search.h"

namespace {

// ---- A master that drives P0.21 by hand, in virtual time ----

void bb_setup() {
  LPC_PINCON->PINMODE_OD0 |= 1U << 21;
  LPC_GPIO[0].FIOSET = 1U << 21;
  LPC_GPIO[0].FIODIR |= 1U << 21;
}

void bb_pulse(double low_us, double high_us) {
  sim::Board& b = sim::Board::get();
  LPC_GPIO[0].FIOCLR = 1U << 21;
  b.idle_for(sim::us(low_us));
  LPC_GPIO[0].FIOSET = 1U << 21;
  b.idle_for(sim::us(high_us));
}

struct Pulse {
  double low_us, high_us;
};

struct ViolationCase {
  const char* name;
  std::vector<Pulse> pulses;  // after a correct reset (500 us low, 500 us high)
  sim::OneWireViolations expected;
};

void PrintTo(const ViolationCase& c, std::ostream* os) {
  *os << c.name;
}

sim::OneWireViolations counts(uint64_t reset, uint64_t slot, uint64_t recovery, uint64_t pulse) {
  sim::OneWireViolations v;
  v.reset_too_short = reset;
  v.slot_too_short = slot;
  v.recovery_too_short = recovery;
  v.bad_write_pulse = pulse;
  return v;
}

const ViolationCase kViolations[] = {
    {"CorrectSlots", {{5, 70}, {65, 10}, {2, 100}}, counts(0, 0, 0, 0)},
    {"ResetTooShort", {{300, 500}}, counts(1, 0, 0, 0)},
    {"SlotTooShort", {{5, 40}, {5, 70}}, counts(0, 1, 0, 0)},
    {"RecoveryTooShort", {{61, 0.5}, {5, 70}}, counts(0, 0, 1, 0)},
    {"WritePulseNeitherOneNorZero", {{30, 70}}, counts(0, 0, 0, 1)},
};

class SensorViolations : public testing::TestWithParam<ViolationCase> {};

TEST_P(SensorViolations, CountsEachTimingFaultOfTheMaster) {
  const ViolationCase& c = GetParam();
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  w.run([&] {
    bb_setup();
    bb_pulse(500, 500);
    for (const Pulse& p : c.pulses) bb_pulse(p.low_us, p.high_us);
  });
  const auto& v = s.violations();
  EXPECT_EQ(v.reset_too_short, c.expected.reset_too_short);
  EXPECT_EQ(v.slot_too_short, c.expected.slot_too_short);
  EXPECT_EQ(v.recovery_too_short, c.expected.recovery_too_short);
  EXPECT_EQ(v.bad_write_pulse, c.expected.bad_write_pulse);
}

INSTANTIATE_TEST_SUITE_P(Ds18b20Model, SensorViolations, testing::ValuesIn(kViolations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ds18b20Model, ResetNeedsTheFullLowAndAnswersAfterItsOwnDelays) {
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  s.set_timing({45, 150, 30, 30});
  sim::Cycles released = 0;
  w.run([&] {
    bb_setup();
    bb_pulse(470, 500);  // too short: no reset, no presence
    LPC_GPIO[0].FIOCLR = 1U << 21;
    w.b.idle_for(sim::us(480));
    released = w.b.now();
    LPC_GPIO[0].FIOSET = 1U << 21;
    w.b.idle_for(sim::us(300));
    bb_pulse(5, 70);  // a slot too soon after the release of a reset breaks tRSTH
  });
  ASSERT_EQ(w.line.lows().size(), 4U);
  const auto& presence = w.line.lows()[2];
  EXPECT_EQ(presence.fall - released, sim::us(45));
  EXPECT_EQ(presence.width(), sim::us(150));
  EXPECT_EQ(s.resets(), 1U);
  EXPECT_EQ(s.violations().reset_too_short, 1U);
  EXPECT_EQ(s.violations().recovery_too_short, 1U);
}

// Sensors hear the line in the order of listening, also where another
// listener came between two of them: at the release of a reset it sees the
// first sensor's reset counted and not yet the second's.
TEST(Ds18b20Model, SensorsHearTheLineInTheOrderOfListening) {
  OwBench w;
  auto& a = w.bus.add_sensor(kRomA);
  const sim::Ds18b20* b = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>> at_rise;  // resets of a and b
  w.bus.net().listen([&](bool high) {
    if (high) at_rise.emplace_back(a.resets(), b->resets());
  });
  b = &w.bus.add_sensor(kRomB);
  w.run([] {
    bb_setup();
    bb_pulse(500, 500);
  });
  using Counts = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(at_rise, (Counts{{1, 0}, {1, 1}}));  // the reset, then the presence pulses
}

// Reads the scratchpad through the engine (SKIP ROM, one sensor).
void read_pad(uint8_t* pad) {
  uint8_t cmd[2] = {0xCC, 0xBE};
  ow_reset();
  ow_write(cmd, 2);
  ow_read(pad, 9);
}

void command(std::vector<uint8_t> bytes) {
  ow_reset();
  ow_write(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

TEST(Ds18b20Model, ScratchpadEepromAndPowerOnFollowTheDataSheet) {
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  s.set_temperature(-10.2);
  uint8_t written[9], copied_then_replugged[9], recalled[9], after_conv[9];
  uint8_t rom[8];
  uint8_t supply = 0;
  sim::Cycles copy_wait = 0;
  w.run([&] {
    command({0xCC, 0x4E, 0x20, 0xF6, 0x1F});  // TH +32, TL -10, 9 bits
    read_pad(written);
    command({0xCC, 0x48});  // COPY: busy for up to 10 ms
    const sim::Cycles t = w.b.now();
    ow_wait_conv();
    copy_wait = w.b.now() - t;
    s.set_unplugged(true);
    s.set_unplugged(false);
    read_pad(copied_then_replugged);
    command({0xCC, 0x4E, 0x00, 0x00, 0x7F});
    command({0xCC, 0xB8});  // RECALL E2
    read_pad(recalled);
    command({0xCC, 0x44});
    ow_wait_conv();
    read_pad(after_conv);
    command({0x33});  // READ ROM, one sensor on the bus
    ow_read(rom, 8);
    command({0xCC, 0xB4});  // READ POWER SUPPLY: externally powered
    supply = ow_read_bit();
  });
  const uint8_t want_written[9] = {0x50, 0x05, 0x20, 0xF6, 0x1F, 0xFF, 0x0C, 0x10, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(written[i], want_written[i]) << i;
  EXPECT_EQ(crc8(written, 9), 0);
  EXPECT_NEAR(to_us(copy_wait), 10'000, 100);
  // A power-on loads the EEPROM and +85 degC.
  EXPECT_EQ(std::memcmp(copied_then_replugged, written, 9), 0);
  EXPECT_EQ(std::memcmp(recalled, written, 9), 0);
  // 9 bits: half degrees; -10.2 is -10.0 (0xFF60).
  EXPECT_EQ(after_conv[0] | (after_conv[1] << 8), 0xFF60);
  EXPECT_EQ(crc8(after_conv, 9), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rom[i], static_cast<uint8_t>(kRomA >> (8 * i)));
  EXPECT_EQ(supply, 1);
  EXPECT_EQ(s.violations().total(), 0U);
}

struct ResolutionCase {
  int bits;
  double max_ms;
  uint16_t raw_of_25_3;  // 25.3 degC rounded to the resolution
};

class SensorResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(SensorResolution, ConversionTimeAndStepFollowTheResolution) {
  const ResolutionCase c = GetParam();
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  s.set_resolution(c.bits);
  s.set_conversion_fraction(1.0);
  double reads = 0;
  s.set_temperature_source([&reads] {
    reads += 1;
    return 25.3;
  });
  volatile uint16_t raw = 0;
  sim::Cycles took = 0;
  w.run([&] {
    const sim::Cycles t = w.b.now();
    EXPECT_EQ(ow_read_temp(&raw, nullptr), 0);
    took = w.b.now() - t;
  });
  EXPECT_EQ(raw, c.raw_of_25_3);
  EXPECT_EQ(reads, 1);
  const double frames_us = 2 * 2180 + 4 * 8 * 164 + 72 * 166;  // 21.56 ms
  EXPECT_NEAR(to_us(took) - frames_us, c.max_ms * 1000, 2 * 76 + c.max_ms * 3.5);
}

INSTANTIATE_TEST_SUITE_P(Ds18b20Model, SensorResolution,
                         testing::Values(ResolutionCase{9, 93.75, 0x0198},
                                         ResolutionCase{10, 187.5, 0x0194},
                                         ResolutionCase{11, 375, 0x0194},
                                         ResolutionCase{12, 750, 0x0195}),
                         [](const auto& info) { return std::to_string(info.param.bits) + "Bits"; });

// Two sensors set at the data sheet's timing limits are both found by the
// search and both read, with no timing fault counted. The corners that bound
// the engine's sample points: a read-slot 0 held only tRDV (15 us), a
// presence pulse over 75 us after the release (15 us wait, 60 us low) and one
// that starts 60 us after it.
class SensorTimingEdges : public testing::TestWithParam<sim::Ds18b20Timing> {};

TEST_P(SensorTimingEdges, EngineFindsAndReadsTwoSensorsAtTheEdges) {
  OwBench w;
  auto& a = w.bus.add_sensor(kRomA);
  auto& b = w.bus.add_sensor(kRomB);
  a.set_temperature(-55.0);
  b.set_temperature(125.0);
  for (auto* s : {&a, &b}) {
    s->set_timing(GetParam());
    s->set_conversion_fraction(0.1);
  }
  RomType found[2] = {};
  uint8_t count = 0;
  volatile uint16_t raw[2] = {0, 0};
  uint8_t code[2] = {0xFF, 0xFF};
  testing::internal::CaptureStdout();
  w.run([&] {
    count = ow_find_devices(found, 2);
    for (int i = 0; i < 2; ++i) code[i] = ow_read_temp(&raw[i], &found[i]);
  });
  (void)testing::internal::GetCapturedStdout();
  ASSERT_EQ(count, 2);
  EXPECT_EQ(found[0].l, kRomA);
  EXPECT_EQ(found[1].l, kRomB);
  EXPECT_EQ(code[0], 0);
  EXPECT_EQ(code[1], 0);
  EXPECT_EQ(raw[0], 0xFC90);
  EXPECT_EQ(raw[1], 0x07D0);
  EXPECT_EQ(w.bus.violations().total(), 0U);
}

// {presence_wait_us, presence_low_us, sample_us, reply_hold_us}
INSTANTIATE_TEST_SUITE_P(
    Ds18b20Model, SensorTimingEdges,
    testing::Values(sim::Ds18b20Timing{15, 60, 15, 15}, sim::Ds18b20Timing{15, 60, 60, 60},
                    sim::Ds18b20Timing{60, 240, 15, 15}, sim::Ds18b20Timing{60, 240, 60, 60},
                    sim::Ds18b20Timing{15, 240, 15, 20}, sim::Ds18b20Timing{60, 60, 60, 60},
                    sim::Ds18b20Timing{60, 240, 15, 60}, sim::Ds18b20Timing{15, 70, 60, 20}),
    [](const auto& info) {
      const sim::Ds18b20Timing& t = info.param;
      char name[160];
      std::snprintf(name, sizeof name, "Wait%gLow%gSample%gHold%g", t.presence_wait_us,
                    t.presence_low_us, t.sample_us, t.reply_hold_us);
      return std::string(name);
    });

}  // namespace
