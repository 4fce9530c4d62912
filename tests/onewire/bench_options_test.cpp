// The virtual bench's 1-Wire options: sensor count and settings, faults, and
// the one-line reasons for a bad value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "onewire_options.h"
#include "options.h"

namespace {

// Runs the real parser on a command line built from args. A program name goes in as argv[0], and
// *o is reset to the defaults first, so nothing carries over from an earlier call. The argv
// pointers borrow from args, which lives until the return.
bool parse(std::vector<std::string> args, bench::Options* o, std::string* error) {
  std::vector<const char*> argv{"tavrel-sim"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  *o = bench::default_options();
  return bench::parse_options(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(BenchOnewireOptions, DefaultsAndGoodSettings) {
  bench::Options o;
  std::string error;
  ASSERT_TRUE(parse({}, &o, &error));
  ASSERT_EQ(o.onewire.sensors.size(), 2U);
  EXPECT_NE(o.onewire.sensors[0].rom, o.onewire.sensors[1].rom);
  for (const auto& s : o.onewire.sensors) {
    EXPECT_TRUE(sim::rom_valid(s.rom));
    // The family code sits in the lowest byte of the 64-bit ROM value.
    EXPECT_EQ(s.rom & 0xFF, 0x28U);
    EXPECT_EQ(s.resolution, 12);
  }
  EXPECT_EQ(o.onewire.sensors[0].place, sim::SensorSetup::Place::kPlant);
  EXPECT_EQ(o.onewire.sensors[1].place, sim::SensorSetup::Place::kBlock);

  const uint64_t rom = sim::make_rom(0x28, 0x123456789ABC);
  char hex[24];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rom));
  // Mixes the two spellings, "--sensor V" and "--sensor=V". Raising the count to 3 matters: with
  // the default two sensors, "3:" is refused, as the next test shows.
  ASSERT_TRUE(parse({"--sensors", "3", "--sensor", std::string("3:rom=") + hex + ",bits=9,at=-5.5",
                     "--sensor=1:at=block,conv=1", "--fault", "unplug:2@10",
                     "--fault=bit-errors:3=0.25@1.5", "--fault", "hold-low@20", "--vcd", "x.vcd"},
                    &o, &error))
      << error;
  ASSERT_EQ(o.onewire.sensors.size(), 3U);
  EXPECT_EQ(o.onewire.sensors[2].rom, rom);
  EXPECT_EQ(o.onewire.sensors[2].resolution, 9);
  EXPECT_EQ(o.onewire.sensors[2].place, sim::SensorSetup::Place::kFixed);
  // Exact comparison works because -5.5, like 0.25 and 1.0 below, has an exact binary form.
  EXPECT_EQ(o.onewire.sensors[2].celsius, -5.5);
  // Sensor 1 defaults to the plant, so this value can only come from at=block.
  EXPECT_EQ(o.onewire.sensors[0].place, sim::SensorSetup::Place::kBlock);
  EXPECT_EQ(o.onewire.sensors[0].conversion_fraction, 1.0);
  ASSERT_EQ(o.onewire.faults.size(), 3U);
  EXPECT_EQ(o.onewire.faults[0].kind, sim::OneWireFault::Kind::kUnplug);
  // Numbers on the command line count from 1 and the stored index from 0: "unplug:2@10" gives
  // sensor 1 at 10 s.
  EXPECT_EQ(o.onewire.faults[0].sensor, 1);
  EXPECT_EQ(o.onewire.faults[0].at_s, 10.0);
  EXPECT_EQ(o.onewire.faults[1].rate, 0.25);
  EXPECT_EQ(o.onewire.faults[2].kind, sim::OneWireFault::Kind::kHoldLow);
  EXPECT_EQ(o.vcd_path, "x.vcd");
}

TEST(BenchOnewireOptions, BadValuesAreRefusedWithAReason) {
  // Each row holds one bad argument and a fragment of the message it must produce.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--sensors", "9"}, "from 0 to 8"},
      {{"--sensor", "3:bits=12"}, "the bus has 2"},
      {{"--sensor", "1:bits=13"}, "from 9 to 12"},
      {{"--sensor", "1:rom=28f6e1c4a2160301"}, "wrong CRC byte"},
      {{"--sensor", "1:rom=xyz"}, "hexadecimal"},
      {{"--sensor", "1:at=kitchen"}, "plant, block or a temperature"},
      {{"--sensor", "1:color=red"}, "unknown sensor setting"},
      {{"--fault", "unplug:1"}, "KIND[:I][=RATE]@SECONDS"},
      {{"--fault", "melt:1@3"}, "unknown fault"},
      {{"--fault", "hold-low:1@3"}, "fault of the line"},
      {{"--fault", "bit-errors:1=2@3"}, "probability from 0 to 1"},
      {{"--vcd="}, "needs a file name"},
  };
  for (const auto& c : cases) {
    // A fresh error string per case keeps an earlier message from satisfying the search below.
    bench::Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error)) << c.args[0] << " " << c.args.back();
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
