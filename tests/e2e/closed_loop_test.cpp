// The on/off, band and PID modes end to end, with the plant sensor at set
// temperatures: the setpoint keys and their clamp, start and stop, the
// decisions at their edges, the PID duty's slow rise, and "X".
#include <gtest/gtest.h>

#include <cmath>

#include "station_run.h"

namespace {

struct Decision {
  double plant;
  bool hot;
  uint32_t dac;
};

class ClosedLoop : public ::testing::Test {
 protected:
  // For each plant temperature: a new reading, then at least one control
  // step, and the decision on the pins, the DAC and the screen.
  template <size_t N>
  void check_decisions(const Decision (&cases)[N]) {
    for (const Decision& c : cases) {
      set_plant(c.plant);
      s->run(5.0);
      EXPECT_EQ(s->hot(), c.hot) << "plant " << c.plant;
      EXPECT_EQ(s->dac_code(), c.dac) << "plant " << c.plant;
      EXPECT_EQ(s->field(11, 21, 3), c.hot ? " on" : "off") << "plant " << c.plant;
    }
  }
  void start_in(const char* key, double plant_c) {
    s = std::make_unique<StationRun>(fixed_sensors(plant_c, 22.0));
    s->boot();
    ASSERT_TRUE(s->run_until_screen("Seleccione una opcion: ", 5));
    s->run(2.0);  // the first reading of both sensors
    s->press(key, 2.0);
  }
  void set_plant(double c) { s->station().onewire().sensor(0).set_temperature(c); }
  std::string setpoint_shown() {
    s->run(2.5);  // one idle refresh
    return s->field(15, 56, 5);
  }
  std::unique_ptr<StationRun> s;
};

TEST_F(ClosedLoop, SetpointStartsAtThePlantTemperatureUnclampedThenKeysClampIt) {
  start_in("o", 18.0);
  EXPECT_EQ(s->field(6, 1, 21), "Menu control On / Off");
  EXPECT_EQ(setpoint_shown(), " 18.0");
  s->press("l", 0.3);
  EXPECT_EQ(setpoint_shown(), " 20.0");
  s->press("j", 0.3);  // 19.9 clamps to 20.0
  EXPECT_EQ(setpoint_shown(), " 20.0");
  for (int i = 0; i < 65; ++i) s->press("L", 0.12);
  EXPECT_EQ(setpoint_shown(), " 80.0");
  s->press("l", 0.3);
  EXPECT_EQ(setpoint_shown(), " 80.0");
  s->press("J", 0.3);
  EXPECT_EQ(setpoint_shown(), " 79.0");
}

TEST_F(ClosedLoop, BandsDecideAtTheirEdgesWithTheBlockRunningFullHeat) {
  start_in("b", 30.0);
  EXPECT_EQ(s->field(6, 1, 20), "Menu control Bandas ");
  s->press(" ", 0.3);
  // Start: Power, Control and Cold on, DAC 511, full heat; Hot waits for the first step.
  EXPECT_TRUE(s->power() && s->control() && s->cold());
  EXPECT_FALSE(s->hot());
  EXPECT_EQ(s->dac_code(), 511U);
  EXPECT_DOUBLE_EQ(s->pwm_duty(), 1.0);
  const Decision cases[] = {{27.5, true, 255},  {28.0, true, 511},  {29.9375, true, 511},
                            {30.0, false, 767}, {32.0, false, 767}, {32.5, false, 1023},
                            {25.0, true, 255}};
  check_decisions(cases);
  EXPECT_DOUBLE_EQ(s->pwm_duty(), 1.0);  // the steps leave the duty alone
}

TEST_F(ClosedLoop, OnOffDecidesOnTheSetpointAndStopPutsEverythingAtRest) {
  start_in("O", 30.0);
  s->press(" ", 0.3);
  const Decision cases[] = {{29.9375, true, 511}, {30.0, false, 1023}, {10.0, true, 511}};
  check_decisions(cases);
  s->press(" ", 0.5);  // stop
  EXPECT_FALSE(s->power() || s->control() || s->hot() || s->cold());
  EXPECT_EQ(s->dac_code(), 0U);
  EXPECT_DOUBLE_EQ(s->pwm_duty(), 0.0);
  s->run(2.5);
  for (int row = 9; row <= 12; ++row) EXPECT_EQ(s->field(row, 21, 3), "off") << row;
  EXPECT_EQ(s->field(11, 58, 3), "  0");
  EXPECT_EQ(s->field(13, 58, 3), "  0");
  // Started again, then left with "X" while running: all at rest, the menu back.
  s->press(" ", 3.0);
  EXPECT_TRUE(s->power());
  s->press("x", 2.0);
  EXPECT_FALSE(s->power() || s->control() || s->hot() || s->cold());
  EXPECT_EQ(s->field(6, 1, 14), "Menu principal");
}

TEST_F(ClosedLoop, PidDutyRisesByAtMostOneEverySecondStepAndXLeavesAtRest) {
  start_in("p", 25.0);
  EXPECT_EQ(s->field(6, 1, 16), "Menu control PID");
  EXPECT_EQ(setpoint_shown(), " 25.0");
  s->press("l", 0.3);
  EXPECT_EQ(setpoint_shown(), " 25.1");
  for (int i = 0; i < 10; ++i) s->press("L", 0.12);
  s->press(" ", 0.3);
  EXPECT_TRUE(s->power() && s->control() && s->hot() && s->cold());
  EXPECT_EQ(s->dac_code(), 511U);
  EXPECT_DOUBLE_EQ(s->pwm_duty(), 0.0);  // the duty waits for the first step
  s->run(2.5);
  EXPECT_EQ(s->field(11, 58, 3), " 50");

  // The plant stays 10 degrees below the setpoint: the controller asks for
  // more than its rate limit, so the output grows 0.5 a step.
  int last = 0;
  double last_change = s->now();
  int changes = 0;
  for (int i = 0; i < 600; ++i) {
    s->run(0.1);
    const int duty = static_cast<int>(std::lround(s->pwm_duty() * 100));
    if (duty != last) {
      EXPECT_EQ(duty, last + 1) << "at " << s->now();
      if (changes > 0) {
        EXPECT_GE(s->now() - last_change, 2 * 1.15 - 0.1) << "at " << s->now();
      }
      last = duty;
      last_change = s->now();
      ++changes;
    }
  }
  EXPECT_GE(changes, 10);  // a step every 21 passes, each pass stretched by the other tasks
  s->press("x", 2.0);
  EXPECT_FALSE(s->power() || s->control() || s->hot() || s->cold());
  EXPECT_DOUBLE_EQ(s->pwm_duty(), 0.0);
  EXPECT_EQ(s->dac_code(), 0U);
}

}  // namespace
