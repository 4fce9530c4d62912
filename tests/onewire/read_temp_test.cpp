// One DS18B20 measurement: result codes, what is sent, what is kept on
// failure, and how long it takes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "ow_bench.h"
#include "ow_slave.h"
#include "ow_ds18b20.h"

namespace {

constexpr uint16_t kUntouched = 0xBEEF;

std::vector<uint8_t> frame(uint64_t rom, uint8_t function) {
  std::vector<uint8_t> f{0x55};
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(rom >> (8 * i)));
  f.push_back(function);
  return f;
}

struct ReadCase {
  const char* name;
  int sensors;                          // 0 or 1 sensor (kRomA at 25.0625 degC)
  int address;                          // 0: null (SKIP ROM), 1: kRomA, 2: the all-zero code
  std::function<void(OwBench&)> fault;  // planned before the run
  uint8_t code;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

const ReadCase kReads[] = {
    {"ByRomCode", 1, 1, nullptr, 0},
    {"OnlySensorBySkipRom", 1, 0, nullptr, 0},
    {"NoDevice", 0, 1, nullptr, 2},
    {"UnpluggedDuringConversion", 1, 1,
     [](OwBench& w) { w.bus.at(sim::ms(100), [&w] { w.bus.sensor(0).set_unplugged(true); }); }, 2},
    // Every reply bit inverted: nine bytes whose CRC-8 is 0x63.
    {"CorruptedReplies", 1, 1, [](OwBench& w) { w.bus.sensor(0).set_bit_error_rate(1.0); }, 1},
    // A code that was never found: nobody converts, the scratchpad reads all ones.
    {"UnknownRomCode", 1, 2, nullptr, 1},
    {"LineHeldLowDuringConversion", 1, 1,
     [](OwBench& w) { w.bus.at(sim::ms(100), [&w] { w.bus.set_held_low(true); }); }, 3},
};

class ReadTemp : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTemp, ReturnsItsCodeAndWritesTheReadingOnlyOnSuccess) {
  const ReadCase& c = GetParam();
  OwBench w;
  if (c.sensors > 0) w.bus.add_sensor(kRomA).set_temperature(25.0625);
  if (c.fault) c.fault(w);
  volatile uint16_t raw = kUntouched;
  uint8_t code = 0xFF;
  sim::Cycles took = 0;
  w.run([&] {
    RomType rom = {};
    rom.l = c.address == 1 ? kRomA : 0;
    const sim::Cycles t = w.b.now();
    code = ow_read_temp(&raw, c.address == 0 ? nullptr : &rom);
    took = w.b.now() - t;
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(raw, c.code == 0 ? 0x0191 : kUntouched);
  if (c.code == 2 && c.sensors == 0) {
    EXPECT_EQ(w.line.lows().size(), 1U);  // a single reset, nothing sent
  }
  if (c.code == 3) {
    EXPECT_LE(to_us(took), 100'000 + OW_CONV_MAX_SLOTS * (76 + to_us(kLatency)));
  }
  if (c.code == 0) {
    const auto& s = w.bus.sensor(0);
    const std::vector<uint8_t> read_frame =
        c.address == 1 ? frame(kRomA, 0xBE) : std::vector<uint8_t>{0xCC, 0xBE};
    EXPECT_EQ(s.received(), read_frame);
    EXPECT_EQ(s.conversions(), 1U);
    EXPECT_EQ(s.violations().total(), 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(OwDs18b20, ReadTemp, testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// A slave that answers every reset and, after the READ SCRATCHPAD frame (80
// write slots after every second reset), sends the nine bytes in `pad`; it
// leaves the conversion wait's first poll slot high.
class ScratchpadSlave : public ScriptedSlave {
 public:
  using ScriptedSlave::ScriptedSlave;
  uint8_t pad[9] = {};

 private:
  void on_slot() override {
    const int bit = slots_++ - 80;
    if (resets_ % 2 == 0 && bit >= 0 && bit < 72 && ((pad[bit / 8] >> (bit % 8)) & 1U) == 0) {
      hold_low_until(now() + sim::us(30));
    }
  }
  void on_reset() override {
    ++resets_;
    slots_ = 0;
    pull_low(now() + sim::us(30), now() + sim::us(150));
  }
  uint64_t resets_ = 0;
  int slots_ = 0;
};

struct PadCase {
  const char* name;
  uint8_t bytes[8];  // bytes 0-7; byte 8 is their CRC-8
  int code;
};

// clang-format off
const PadCase kPads[] = {
    {"PowerOn85",        {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0},
    {"Plus125",          {0xD0, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0},
    {"Minus55",          {0x90, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 0},
    {"NineBits",         {0x90, 0x01, 0x4B, 0x46, 0x1F, 0xFF, 0x0C, 0x10}, 0},
    {"AboveTheRange",    {0xD1, 0x07, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 1},
    {"BelowTheRange",    {0x8F, 0xFC, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 1},
    {"FarOutside",       {0x60, 0x41, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10}, 1},
    {"ConfigBit7Set",    {0x91, 0x01, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}, 1},
    {"ConfigBit0Clear",  {0x91, 0x01, 0x4B, 0x46, 0x7E, 0xFF, 0x0C, 0x10}, 1},
    {"ConfigBit4Clear",  {0x91, 0x01, 0x4B, 0x46, 0x6F, 0xFF, 0x0C, 0x10}, 1},
    // What a line held low during the read gives: its CRC-8 is 0.
    {"NineZeroBytes",    {0, 0, 0, 0, 0, 0, 0, 0}, 1},
};
// clang-format on

// Scratchpads with a correct CRC-8: only what a DS18B20 can send is a reading.
TEST(OwDs18b20, AScratchpadNoSensorSendsIsAReadErrorAndKeepsTheReading) {
  OwBench w;
  ScratchpadSlave slave(w.b, w.bus.net(), "scratchpad slave");
  int codes[std::size(kPads)] = {};
  uint16_t raws[std::size(kPads)] = {};
  w.run([&] {
    RomType rom = {};
    rom.l = kRomA;
    for (size_t i = 0; i < std::size(kPads); ++i) {
      std::memcpy(slave.pad, kPads[i].bytes, 8);
      slave.pad[8] = sim::onewire_crc8(slave.pad, 8);
      volatile uint16_t raw = kUntouched;
      codes[i] = ow_read_temp(&raw, &rom);
      raws[i] = raw;
    }
  });
  for (size_t i = 0; i < std::size(kPads); ++i) {
    const PadCase& c = kPads[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codes[i], c.code);
    EXPECT_EQ(raws[i], c.code == 0 ? (c.bytes[0] | c.bytes[1] << 8) : kUntouched);
  }
}

// Two resets, two 10-byte frames and nine bytes read: 42.552 ms, plus the
// conversion wait in 76 us poll slots, plus an interrupt latency per slot.
TEST(OwDs18b20, ReadingByRomCodeTakesItsSlotsPlusTheConversionWait) {
  OwBench w;
  auto& s = w.bus.add_sensor(kRomA);
  sim::Cycles took = 0;
  size_t lows = 0;
  w.run([&] {
    RomType rom = {};
    rom.l = kRomA;
    volatile uint16_t raw = 0;
    const sim::Cycles t = w.b.now();
    EXPECT_EQ(ow_read_temp(&raw, &rom), 0);
    took = w.b.now() - t;
    lows = w.lows_from(t).size();
  });
  EXPECT_NEAR(2 * 2180 + 2 * 10 * 8 * 164 + 9 * 8 * 166, 42552, 1e-9);
  // Every slot is one low pulse; each reset has a presence pulse besides.
  const size_t polls = lows - 2 * 2 - 2 * 80 - 72;
  const double nominal = 42552 + 76.0 * static_cast<double>(polls);
  EXPECT_GE(to_us(took), nominal);
  EXPECT_LE(to_us(took), nominal + static_cast<double>(lows) * to_us(kLatency));
  // The polls cover the conversion, which began in the last write slot of the frame.
  const double conv_us = to_us(s.conversion_time());
  EXPECT_GE((76 + to_us(kLatency)) * static_cast<double>(polls), conv_us - 164);
  EXPECT_LE(76.0 * static_cast<double>(polls), conv_us + 2 * 76);
}

}  // namespace
