// Settings files of the virtual bench: what a file sets, and what a person
// is told about a file with a mistake in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_file.h"
#include "bench_process.h"
#include "options.h"

namespace {

using Kind = sim::OneWireFault::Kind;

// The parsed result is compared field by field with literals, so changing one of these values in
// the example file needs the same change here.
TEST(BenchSettings, TheExampleFileSetsThePlantTheSensorsAndTheTimeline) {
  bench::Options o = bench::default_options();
  std::string error;
  ASSERT_TRUE(bench::load_bench_file(
      (benchtest::source_dir() / "tools/tavrel-sim/examples/classroom.bench").string(), &o, &error))
      << error;
  EXPECT_EQ(o.plant.ambient_c, 20.0);
  EXPECT_EQ(o.plant.start_c, 20.0);
  ASSERT_EQ(o.onewire.sensors.size(), 2U);
  EXPECT_EQ(o.onewire.sensors[0].place, sim::SensorSetup::Place::kPlant);
  EXPECT_EQ(o.onewire.sensors[0].rom, 0xe30316a2c4e1f628ULL);
  EXPECT_EQ(o.onewire.sensors[1].place, sim::SensorSetup::Place::kBlock);
  EXPECT_EQ(o.onewire.sensors[1].timing.presence_wait_us, 50.0);
  EXPECT_EQ(o.onewire.sensors[1].timing.reply_hold_us, 45.0);
  // Compared with a fresh Ds18b20Timing, this shows that the first sensor keeps its default
  // although the second has timings of its own.
  EXPECT_EQ(o.onewire.sensors[0].timing.sample_us, sim::Ds18b20Timing{}.sample_us);

  // Units become seconds; "for 2 s" adds the release.
  struct Want {
    double at_s;
    double rate;
    Kind kind;
    int sensor;
  };
  // Sensor numbers are indices here, so 1 is the sensor a file calls 2. The hold at 300 s becomes
  // two entries, with the release at 300 + 2 = 302, and the bit errors that begin at 400 end with
  // a second entry of rate 0 at 460.
  const Want want[] = {{240, 0, Kind::kUnplug, 0},       {270, 0, Kind::kPlug, 0},
                       {300, 0, Kind::kHoldLow, 0},      {302, 0, Kind::kRelease, 0},
                       {400, 0.01, Kind::kBitErrors, 1}, {460, 0, Kind::kBitErrors, 1}};
  // Fatal on a mismatch, because the loop indexes faults up to the length of want and would read
  // past the end of a shorter list.
  ASSERT_EQ(o.onewire.faults.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.onewire.faults[i].kind, want[i].kind);
    EXPECT_DOUBLE_EQ(o.onewire.faults[i].at_s, want[i].at_s);
    // Holding and releasing concern the shared line, not one sensor, so their sensor field is left
    // uncompared.
    if (want[i].kind != Kind::kHoldLow && want[i].kind != Kind::kRelease) {
      EXPECT_EQ(o.onewire.faults[i].sensor, want[i].sensor);
    }
    EXPECT_EQ(o.onewire.faults[i].rate, want[i].rate);
  }
  ASSERT_EQ(o.ambient_changes.size(), 1U);
  EXPECT_EQ(o.ambient_changes[0].at_s, 600.0);
  EXPECT_EQ(o.ambient_changes[0].celsius, 28.0);
}

TEST(BenchSettings, OptionsAfterTheFileWinAndMustStillFitIt) {
  const std::string dir = benchtest::temp_dir();
  const std::string file = dir + "/two.bench";
  // The 5 has no unit and counts as seconds, as the message expected further down shows. Sensor 2
  // exists on the default bus of two, so the file is valid by itself.
  benchtest::write_file(file, "[plant]\nheater_w = 30\n[timeline]\nat 5: unplug sensor 2\n");
  bench::Options o = bench::default_options();
  std::string error;
  const char* ok[] = {"tavrel-sim", "--bench", file.c_str(), "--plant", "heater_w=60"};
  ASSERT_TRUE(bench::parse_options(5, ok, &o, &error)) << error;
  EXPECT_EQ(o.plant.heater_w, 60.0);
  ASSERT_EQ(o.bench_files.size(), 1U);

  // One sensor left on the bus, but the file unplugs the second.
  o = bench::default_options();
  const char* clash[] = {"tavrel-sim", "--bench", file.c_str(), "--sensors", "1"};
  // The --sensors option follows --bench, so the fault has to be judged against the final count of
  // 1, after the later option has been taken in.
  EXPECT_FALSE(bench::parse_options(5, clash, &o, &error));
  EXPECT_NE(error.find("a fault at 5 s names sensor 2, but the bus has 1"), std::string::npos)
      << error;
  std::filesystem::remove_all(dir);
}

TEST(BenchSettings, AMistakeIsNamedByFileLineAndSettingAndChangesNothing) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[plant]\nstart_c = 30\nheater_w = -5\n",
       "b.bench:3: in [plant], 'heater_w = -5': heater and cooler must not be negative"},
      {"[plant]\nheatr_w = 5\n", "b.bench:2: in [plant], 'heatr_w = 5': unknown plant setting"},
      {"[plant]\nstart_c = warm\n", "b.bench:2: in [plant], 'start_c = warm': 'warm' is not a"},
      {"[plant]\nstart_c\n", "b.bench:2: in [plant], 'start_c' is not 'key = value'"},
      {"# top\nheater_w = 5\n", "b.bench:2: 'heater_w = 5' comes before any [section]"},
      {"[pump]\n", "b.bench:1: unknown section [pump]"},
      {"[plant\n", "b.bench:1: a section name ends with ']'"},
      {"[sensors]\ncount = 9\n", "b.bench:2: in [sensors], 'count = 9': --sensors needs a count"},
      {"[sensor 3]\nbits = 12\n", "b.bench:2: in [sensor 3], 'bits = 12': no sensor '3'"},
      // The count applies first, wherever it stands.
      {"[sensor 2]\nat = plant\n[sensors]\ncount = 1\n",
       "b.bench:2: in [sensor 2], 'at = plant': no sensor '2': the bus has 1"},
      {"[sensor 1]\nbits = 14\n", "b.bench:2: in [sensor 1], 'bits = 14': bits needs a resolution"},
      {"[sensor 1]\ncolour = red\n", "b.bench:2: in [sensor 1], 'colour = red': unknown setting"},
      {"[sensor 1]\nsample_us = 70\n",
       "b.bench:2: in [sensor 1], 'sample_us = 70': sample_us needs microseconds from 15 to 60"},
      {"[sensor 2]\nrom = 28f6e1c4a2160300\n", "has a wrong CRC byte"},
      {"[timeline]\nat 10 s unplug sensor 1\n",
       "b.bench:2: in [timeline], 'at 10 s unplug sensor 1': a time-line entry is 'at TIME: "
       "EVENT'"},
      {"[timeline]\nat soon: unplug sensor 1\n", "'soon' is not a time"},
      {"[timeline]\nat 10 weeks: ambient 30\n", "unexpected 'weeks' before the ':'"},
      {"[timeline]\nat 10 s: unplug sensor 0\n", "no sensor '0': the bus has 2 (numbered from 1)"},
      {"[timeline]\nat 10 s: unplug 1\n", "expected 'sensor I'"},
      {"[timeline]\nat 10 s: explode\n", "unknown event 'explode'"},
      {"[timeline]\nat 10 s: bit errors sensor 1 rate 2\n", "bit-errors needs =RATE"},
      {"[timeline]\nat 10 s: hold line low for ever\n", "'ever' is not a time"},
      {"[timeline]\nat 10 s: ambient 400\n", "ambient needs a temperature from -50 to 150"},
      {"[timeline]\nat 10 s: release line now\n", "unexpected 'now' after 'release line'"},
      {"[timeline]\nat 1e308 h: ambient 30\n",
       "'1e308 h' is too far: a time-line reaches at most 10000000000 s"},
      {"[timeline]\nat 1e10 s: hold line low for 1 s\n", "the line's release is too far"},
      {"[plant]\nheater_w = 10\n\nheater_w = 20\n",
       "b.bench:4: in [plant], 'heater_w' is given again (first on line 2)"},
  };
  for (const Case& c : cases) {
    bench::Options o = bench::default_options();
    std::string error;
    // The text goes in directly and b.bench is just the name that messages carry, so no file is
    // needed.
    EXPECT_FALSE(bench::parse_bench_settings(c.text, "b.bench", &o, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n gave: " << error;
    EXPECT_EQ(o.plant.heater_w, sim::PlantSettings{}.heater_w) << c.text;
    // For the hold whose release is too far, this also rules out a hold left behind without its
    // release.
    EXPECT_TRUE(o.onewire.faults.empty()) << c.text;
    EXPECT_TRUE(o.bench_files.empty()) << c.text;
  }
  bench::Options o = bench::default_options();
  std::string error;
  EXPECT_FALSE(bench::load_bench_file("/nonexistent/x.bench", &o, &error));
  // Compared whole: there is no line number, since nothing was read, and the ending is the
  // system's text for the error.
  EXPECT_EQ(error, "cannot read the settings file /nonexistent/x.bench: No such file or directory");
}

}  // namespace
