// Each closed-loop mode holds the default plant at 40 degrees: after 30
// virtual minutes of control the plant has stayed within 1.5 degrees of the
// setpoint for the last 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "main.h"
#include "station_run.h"

namespace {

class Hold : public ::testing::TestWithParam<const char*> {};

TEST_P(Hold, PlantStaysNearFortyDegreesForTheLastTenOfThirtyMinutes) {
  StationRun s;
  s.boot();
  ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
  s.run(3.0);
  s.press(GetParam(), 2.0);
  // The setpoint starts at the plant's temperature: coarse and fine steps up to 40.0.
  while (Csg_Temp < 39.05F) s.press("L", 0.12);
  while (Csg_Temp < 39.95F) s.press("l", 0.12);
  s.run(2.5);
  ASSERT_EQ(s.field(15, 56, 5), " 40.0") << s.screen().dump();
  s.press(" ", 0.5);
  s.run(20 * 60.0);
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i < 600; ++i) {
    s.run(1.0);
    const double t = s.station().plant().plant_c();
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  std::printf("mode %s: plant %.2f .. %.2f degrees over the last 10 minutes\n", GetParam(), lo, hi);
  EXPECT_GE(lo, 38.5);
  EXPECT_LE(hi, 41.5);
}

INSTANTIATE_TEST_SUITE_P(Modes, Hold, ::testing::Values("o", "b", "p"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'o'   ? "OnOff"
                                              : info.param[0] == 'b' ? "Bands"
                                                                     : "Pid");
                         });

}  // namespace
