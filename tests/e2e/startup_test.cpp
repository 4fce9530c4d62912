// Start-up with 0, 1, 2 and 3 sensors on the bus: what the search logs and
// prints, which codes are kept, and that every task starts whatever happened.
#include <gtest/gtest.h>

#include "main.h"
#include "station_run.h"

namespace {

sim::StationConfig with_sensors(int n) {
  sim::StationConfig cfg = fixed_sensors(30.0, 40.0);
  cfg.onewire.sensors.resize(std::min(n, 2));
  for (int i = 2; i < n; ++i) {
    sim::SensorSetup extra;
    extra.rom = sim::extra_sensor_rom(i);
    extra.celsius = 50.0 + i;
    cfg.onewire.sensors.push_back(extra);
  }
  return cfg;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct StartupCase {
  int sensors;
  int found_lines;
  const char* logged;  // the start-up log line, or nullptr for none
};

void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.sensors << " sensors";
}

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, SearchLogsItsOutcomeAndEveryTaskStarts) {
  const StartupCase& c = GetParam();
  StationRun s(with_sensors(c.sensors));
  s.boot();
  s.run(4.0);
  const std::string log = s.log();
  const std::string console = s.console();
  EXPECT_EQ(count(console, "found: 0x"), c.found_lines) << console;
  if (c.logged != nullptr) {
    const std::string framed = std::string("[log]") + c.logged + "\r\n\n";
    EXPECT_EQ(log.find("\r\nLog Uart2 @19200 #: 1, SysTime: 0.00s, LastCall: 0.00s\r\n" + framed),
              0U)
        << log;
  } else {
    EXPECT_EQ(log.find("[log]"), std::string::npos) << log;  // no search, nothing logged
    EXPECT_EQ(console.find("Nothing"), std::string::npos);
    EXPECT_EQ(RT_sensor[0].l, 0U);
    EXPECT_EQ(RT_sensor[1].l, 0U);
  }
  // All three tasks run: the menu on the terminal, the heartbeat in the log,
  // a measurement cycle on the console and the plot port.
  EXPECT_TRUE(s.screen().contains("Seleccione una opcion: "));
  EXPECT_NE(log.find("LastCall"), std::string::npos);
  EXPECT_GE(count(console, "Temperature #1:"), 2);
  EXPECT_GE(count(s.plot(), "!PLOT ON\r"), 1);
  if (c.sensors == 1) {
    EXPECT_NE(RT_sensor[0].l, 0U);
    EXPECT_EQ(RT_sensor[1].l, 0U);
  }
  if (c.sensors == 3) {
    // The first two in search order are kept: the plant's code (30 degrees)
    // and the extra sensor's (52), which sorts before the block's (40): the
    // block sensor is found but never read.
    EXPECT_NE(console.find("Temperature #1:  30.00 \t#2:  52.00\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("40.00"), std::string::npos) << console;
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, Startup,
                         ::testing::Values(StartupCase{0, 0, nullptr},
                                           StartupCase{1, 1, "Error en sensores DS18B20."},
                                           StartupCase{2, 2, "Sensores DS18B20 inicializados."},
                                           StartupCase{3, 3, "Sensores DS18B20 inicializados."}),
                         [](const ::testing::TestParamInfo<StartupCase>& info) {
                           return std::to_string(info.param.sensors) + "sensors";
                         });

TEST(Startup, OutputsAtRestBeforeAnyModeIsEntered) {
  StationRun s;
  s.boot();
  s.run(3.0);
  EXPECT_FALSE(s.power() || s.control() || s.hot() || s.cold());
  EXPECT_EQ(s.dac_code(), 0U);
  EXPECT_DOUBLE_EQ(s.pwm_duty(), 0.0);
  // The StampPlot block went out first on the plot port, whole.
  EXPECT_EQ(s.plot().find("!TITL ZEB KVRM VEK - "), 0U);
}

}  // namespace
