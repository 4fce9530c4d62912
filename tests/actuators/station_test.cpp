// The actuators and the plant in the whole firmware on the simulated station:
// the outputs at rest after start-up, and the plant's temperature through the
// sensors to the plot stream and the CSV trace.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "pid.h"
#include "station.h"

namespace {

TEST(StationActuators, StartUpLeavesEveryOutputAtRestWithThePwmRunning) {
  sim::Station st;
  ASSERT_TRUE(st.ok()) << st.error();
  st.boot();
  st.run_until(sim::seconds(3));
  sim::PinsModel& pins = st.board().pins();
  const int outputs[4][2] = {{0, 22}, {2, 11}, {2, 12}, {2, 13}};
  for (const auto& o : outputs) {
    EXPECT_TRUE(pins.output(o[0], o[1])) << "P" << o[0] << "." << o[1];
    EXPECT_FALSE(pins.level(o[0], o[1])) << "P" << o[0] << "." << o[1];
  }
  EXPECT_TRUE(st.pwm().running());
  EXPECT_DOUBLE_EQ(st.pwm().period_cycles(), 400.0);  // 250 kHz
  EXPECT_EQ(st.pwm().pin_duty(1), 0.0);
  EXPECT_TRUE(st.dac().routed());
  EXPECT_EQ(st.dac().code(), 0U);
  EXPECT_EQ(st.plant().heater_w(), 0.0);
  EXPECT_EQ(st.plant().cooler_level(), 0.0);
  EXPECT_NEAR(st.plant().plant_c(), 22.0, 1e-9);
  // Two PID controllers exist.
  EXPECT_EQ(glbPid, 2);
  EXPECT_NE(pStat[0], nullptr);
  EXPECT_NE(pStat[1], nullptr);
  EXPECT_EQ(pStat[2], nullptr);
}

TEST(StationActuators, ThePlantTemperatureReachesThePlotStreamAndTheCsv) {
  char path[] = "/tmp/station_csv_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  sim::StationConfig config;
  config.plant.start_c = 35.0;  // a warm plant cooling towards 22 degrees
  config.trace.csv_path = path;
  double plant_at_end = 0;
  std::string plot;
  {
    sim::Station st(config);
    ASSERT_TRUE(st.ok()) << st.error();
    st.boot();
    st.run_until(sim::seconds(10));
    plant_at_end = st.plant().plant_c();
    plot = st.buffer(3)->text();
  }
  EXPECT_LT(plant_at_end, 35.0);
  EXPECT_GT(plant_at_end, 34.5);
  // The plot stream carries the plant sensor's readings, "%6.2f\r" each.
  EXPECT_NE(plot.find(" 34.9"), std::string::npos) << plot;

  std::ifstream in(path);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  std::remove(path);
  ASSERT_EQ(rows.size(), 22U);  // header, 0.0 .. 10.0 s
  EXPECT_EQ(rows[0],
            "time_s,plant_c,block_c,power,control,hot,cold,pwm_duty,dac_code,plant_sensor_c,"
            "block_sensor_c");
  // Last row: the outputs at rest, the sensors' last conversions within a
  // sixteenth of a degree of the model.
  std::stringstream last(rows.back());
  std::vector<double> v;
  for (std::string cell; std::getline(last, cell, ',');) v.push_back(std::stod(cell));
  ASSERT_EQ(v.size(), 11U);
  EXPECT_DOUBLE_EQ(v[0], 10.0);
  for (int i = 3; i <= 8; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], 0.0) << rows[0];
  EXPECT_NEAR(v[9], v[1], 0.07);
  EXPECT_NEAR(v[10], v[2], 0.07);
}

}  // namespace
