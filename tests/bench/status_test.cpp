// The status line: what it shows in 80 columns, the faults in force along a
// time-line, and where in the operator stream it may be written.
#include <gtest/gtest.h>

#include <string>

#include "status.h"

namespace {

bench::StatusSnapshot busy() {
  bench::StatusSnapshot s;
  s.t_s = 1234.56;
  s.speed = 1;
  s.achieved = 0.98;
  s.plant_c = 35.24;
  s.block_c = 41.05;
  s.power = s.control = s.hot = true;
  s.pwm_pct = 100;
  s.dac = 1023;
  return s;
}

TEST(StatusLine, ShowsTimeSpeedPlantOutputsAndLevelsWithinTheWidth) {
  bench::StatusSnapshot s = busy();
  const std::string line = bench::status_text(s, 80);
  EXPECT_EQ(line, "1234.6s x0.98  plant 35.2 block 41.0  pwr ctl hot ----  pwm 100% dac 1023  ok");
  EXPECT_LE(line.size(), 79U);

  s.faults = "s1 unplugged, line low";
  const std::string cut = bench::status_text(s, 80);
  // One column of the 80 stays free, and the 79th character is '>' to mark that text was cut off.
  EXPECT_EQ(cut.size(), 79U);
  EXPECT_EQ(cut.back(), '>');
  EXPECT_NE(bench::status_text(s, 120).find("s1 unplugged, line low"), std::string::npos);

  s = bench::StatusSnapshot{};
  s.speed = 0;
  // Searching backwards from position 0 makes this a test of the prefix alone. A speed of 0 reads
  // as fast, and no x figure follows until achieved is set.
  EXPECT_EQ(bench::status_text(s, 80).rfind("0.0s fast  plant", 0), 0U);
  s.achieved = 123.4;
  EXPECT_EQ(bench::status_text(s, 80).rfind("0.0s fast x123  plant", 0), 0U);
  s.left_s = 125;  // a run with --for: the wall time left
  EXPECT_EQ(bench::status_text(s, 80).rfind("0.0s fast x123 2:05 left  plant", 0), 0U);
  s.paused = true;
  // Pausing takes the place of the speed, the achieved rate and the time left, though those are
  // still set.
  EXPECT_EQ(bench::status_text(s, 80).rfind("0.0s paused  plant", 0), 0U);
  EXPECT_EQ(bench::duration_text(42.4), "42s");
  // 3725 is 1 * 3600 + 2 * 60 + 5, and the minutes are padded to two digits once there are hours.
  EXPECT_EQ(bench::duration_text(3725), "1:02:05");
}

TEST(StatusLine, FaultsInForceFollowTheTimeline) {
  using Kind = sim::OneWireFault::Kind;
  sim::OneWireConfig c = sim::default_onewire();
  c.faults = {{Kind::kUnplug, 10, 0},
              {Kind::kHoldLow, 20},
              {Kind::kRelease, 22},
              {Kind::kPlug, 30, 0},
              {Kind::kBitErrors, 40, 1, 0.01},
              {Kind::kNoPresence, 45, 0},
              {Kind::kBitErrors, 50, 1, 0},
              {Kind::kPresence, 55, 0}};
  const std::vector<bench::Options::AmbientChange> air = {{60, 30}, {70, 22}};
  struct Case {
    double t;
    const char* faults;
  };
  // An event counts from its own instant, so 10 already shows the unplugging. The order is not by
  // time: at 21 the line comes before s1 although it was held later, and at 46 s1 comes before s2.
  // By 56 the rate of 0 at 50 and the presence at 55 have ended both faults.
  const Case cases[] = {
      {9.9, ""},
      {10, "s1 unplugged"},
      {21, "line low, s1 unplugged"},
      {25, "s1 unplugged"},
      {41, "s2 bit errors 0.01"},
      {46, "s1 no presence, s2 bit errors 0.01"},
      {56, ""},
      {65, "ambient 30"},
      {75, "ambient 22"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(bench::active_faults(c, air, k.t), k.faults) << k.t;
  }
}

TEST(StatusLine, IsWrittenOnlyBetweenEscapeSequences) {
  struct Case {
    const char* stream;
    bool between;
    bool erased;
  };
  // An erase needs the parameter to be exactly 2: 12 ends in a 2 but does not count. ESC and 7 are
  // separate literals because \x takes in the hex digits that follow it and would read 1b7 as one
  // number.
  const Case cases[] = {
      {"Menu principal\r\n", true, false},
      {"\x1b", false, false},
      {"\x1b[", false, false},
      {"\x1b[19;2", false, false},
      {"\x1b[19;24H", true, false},
      {"\x1b[2J\x1b[H", true, true},
      {"\x1b[2", false, false},
      {"\x1b[12J", true, false},
      {"\x1b(", false, false},
      {"\x1b(B", true, false},
      {"\x1b"
       "7",
       true, false},
      {"\x1b[1\x1b[2J", true, true},  // a broken sequence, then a whole one
  };
  for (const Case& c : cases) {
    bench::EscapeTracker t;
    for (const char* p = c.stream; *p != 0; ++p) t.feed(static_cast<uint8_t>(*p));
    EXPECT_EQ(t.between(), c.between) << testing::PrintToString(std::string(c.stream));
    EXPECT_EQ(t.take_erase(), c.erased) << testing::PrintToString(std::string(c.stream));
    // take_erase clears what it reports, so a second call without new input gives false.
    EXPECT_FALSE(t.take_erase());
  }
}

}  // namespace
