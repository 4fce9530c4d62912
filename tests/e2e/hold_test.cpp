// Each closed-loop mode of the station holds the default plant at setpoints
// from 30 to 60 degrees: after 30 virtual minutes of control the plant has
// stayed within 1.5 degrees of the setpoint for the last 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "main.h"
#include "station_run.h"

namespace {

struct HoldCase {
  const char* key;  // the mode's key on the main menu
  const char* mode;
  int setpoint;  // whole degrees
};

void PrintTo(const HoldCase& c, std::ostream* os) {
  *os << c.mode << " at " << c.setpoint;
}

class Hold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Hold, PlantStaysWithinOneAndAHalfDegreesForTheLastTenOfThirtyMinutes) {
  const HoldCase& c = GetParam();
  const auto sp = static_cast<float>(c.setpoint);
  StationRun s;
  s.boot();
  ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
  s.run(3.0);
  s.press(c.key, 2.0);
  // The setpoint starts at the plant's temperature: coarse and fine steps up.
  while (Csg_Temp < sp - 0.95F) s.press("L", 0.12);
  while (Csg_Temp < sp - 0.05F) s.press("l", 0.12);
  s.run(2.5);
  char shown[8];
  std::snprintf(shown, sizeof shown, "%5.1f", static_cast<double>(sp));
  ASSERT_EQ(s.field(15, 56, 5), shown) << s.screen().dump();
  s.press(" ", 0.5);
  s.run(20 * 60.0);
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i < 600; ++i) {
    s.run(1.0);
    const double t = s.station().plant().plant_c();
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  std::printf("%s at %d: plant %.2f .. %.2f degrees over the last 10 minutes\n", c.mode, c.setpoint,
              lo, hi);
  EXPECT_GE(lo, c.setpoint - 1.5);
  EXPECT_LE(hi, c.setpoint + 1.5);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Modes, Hold, ::testing::Values(
    HoldCase{"o", "OnOff", 30}, HoldCase{"o", "OnOff", 40}, HoldCase{"o", "OnOff", 45},
    HoldCase{"o", "OnOff", 60},
    HoldCase{"b", "Bands", 30}, HoldCase{"b", "Bands", 40}, HoldCase{"b", "Bands", 45},
    HoldCase{"b", "Bands", 60},
    HoldCase{"p", "Pid", 30}, HoldCase{"p", "Pid", 40}, HoldCase{"p", "Pid", 45},
    HoldCase{"p", "Pid", 60}),
    [](const ::testing::TestParamInfo<HoldCase>& info) {
      return std::string(info.param.mode) + "At" + std::to_string(info.param.setpoint);
    });
// clang-format on

}  // namespace
