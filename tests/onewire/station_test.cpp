// The acquisition loop of the whole firmware on the simulated station: start-
// up discovery and its log line, the debug-console lines of every cycle, one
// plot line a cycle, and what sensor faults show there.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "onewire_setup.h"
#include "ow_found_line.h"
#include "station.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines(const std::string& text, char end) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = text.find(end); p != std::string::npos; p = text.find(end, start)) {
    out.push_back(text.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

std::string plot_line(double celsius) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2f", celsius);
  return buf;
}

struct Outputs {
  std::string console, log, plot;
  sim::OneWireViolations violations;
};

// The sensors read their fixed temperatures, not the plant: these cases are
// about the acquisition loop.
Outputs run_station(sim::StationConfig config, double seconds) {
  for (sim::SensorSetup& s : config.onewire.sensors) s.place = sim::SensorSetup::Place::kFixed;
  sim::Station st(config);
  EXPECT_TRUE(st.ok()) << st.error();
  st.boot();
  st.run_until(sim::seconds(seconds));
  Outputs r;
  r.console = st.console().text();
  r.log = st.buffer(2)->text();
  r.plot = st.buffer(3)->text();
  r.violations = st.onewire().violations();
  return r;
}

TEST(StationAcquisition, DefaultBenchFindsBothSensorsAndReportsEveryCycle) {
  sim::StationConfig config;
  const auto sensors = sim::default_sensors();
  const Outputs r = run_station(config, 30);

  EXPECT_EQ(r.console.find(found_line(sensors[0].rom) + found_line(sensors[1].rom)), 0U);
  EXPECT_EQ(count(r.log, "[log]Sensores DS18B20 inicializados.\r\n\n"), 1U);
  EXPECT_EQ(count(r.console, "Error"), 0U);
  // A cycle is two conversions of 600 ms and two transactions of 42.6 ms.
  const auto temps = lines(r.console, '\n');
  const size_t cycles = count(r.console, "Temperature #1: " + plot_line(sensors[0].celsius) +
                                             " \t#2: " + plot_line(sensors[1].celsius) + "\n");
  EXPECT_GE(cycles, 21U);
  EXPECT_LE(cycles, 23U);
  EXPECT_EQ(temps.size(), 2 + 2 * cycles);
  // Each cycle's second line carries the tick counts of the two readings.
  for (size_t i = 3; i < temps.size(); i += 2) {
    int tick1 = 0, tick2 = 0;
    ASSERT_EQ(std::sscanf(temps[i].c_str(), "Temperature #1: %d \t#2: %d", &tick1, &tick2), 2)
        << temps[i];
    EXPECT_GT(tick2, tick1);
  }
  const auto plots = lines(r.plot, '\r');
  EXPECT_GE(plots.size(), cycles);  // the StampPlot set-up block comes first
  for (size_t i = plots.size() - cycles; i < plots.size(); ++i) {
    EXPECT_EQ(plots[i], plot_line(sensors[0].celsius));
  }
  EXPECT_EQ(r.violations.total(), 0U);
}

struct FaultCase {
  const char* name;
  std::function<void(sim::StationConfig&)> setup;
  const char* log_line;            // nullptr: no start-up sensor entry at all
  std::vector<std::string> every;  // console lines of every cycle (after the fault)
  std::string last_plot;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

const FaultCase kFaults[] = {
    {"NoSensor",
     [](sim::StationConfig& c) { c.onewire.sensors.clear(); },
     nullptr,
     {"Error Sensor 1, Err = 2", "Error Sensor 2, Err = 2", "Temperature #1:   0.00 \t#2:   0.00",
      "Temperature #1: 0 \t#2: 0"},
     "  0.00"},
    // The second entry of the sensor table stays zero: no device has that code.
    {"OneSensor",
     [](sim::StationConfig& c) { c.onewire.sensors.resize(1); },
     "[log]Error en sensores DS18B20.\r\n\n",
     {"Error Sensor 2, Err = 1"},
     " 21.50"},
    // The other sensor still answers the reset: the missing one reads all ones.
    {"PlantSensorUnplugged",
     [](sim::StationConfig& c) {
       c.onewire.faults.push_back({sim::OneWireFault::Kind::kUnplug, 5.0, 0, 0, 1});
     },
     "[log]Sensores DS18B20 inicializados.\r\n\n",
     {"Error Sensor 1, Err = 1"},
     " 21.50"},
    {"NegativePlantTemperature",
     [](sim::StationConfig& c) { c.onewire.sensors[0].celsius = -10.125; },
     "[log]Sensores DS18B20 inicializados.\r\n\n",
     {},
     plot_line(-10.125)},
    {"LineHeldLow",
     [](sim::StationConfig& c) {
       c.onewire.faults.push_back({sim::OneWireFault::Kind::kHoldLow, 5.0, 0, 0, 1});
     },
     "[log]Sensores DS18B20 inicializados.\r\n\n",
     {"Error Sensor 1, Err = 3", "Error Sensor 2, Err = 3"},
     " 21.50"},
};

class StationFault : public testing::TestWithParam<FaultCase> {};

TEST_P(StationFault, ShowsOnTheConsoleLogAndPlotAsSpecifiedForTheOperator) {
  const FaultCase& c = GetParam();
  sim::StationConfig config;
  c.setup(config);
  const Outputs r = run_station(config, 20);
  if (c.log_line == nullptr) {
    EXPECT_EQ(count(r.log, "DS18B20"), 0U);
  } else {
    EXPECT_EQ(count(r.log, c.log_line), 1U);
  }
  // The last complete cycle shows each expected line.
  const auto all = lines(r.console, '\n');
  ASSERT_GE(all.size(), 2 + c.every.size());
  const size_t last_cycle_end = all.size();
  for (const std::string& want : c.every) {
    bool seen = false;
    for (size_t i = last_cycle_end - (c.every.size() + 2); i < last_cycle_end; ++i) {
      seen = seen || all[i] == want;
    }
    EXPECT_TRUE(seen) << "missing in the last cycle: " << want;
  }
  const auto plots = lines(r.plot, '\r');
  ASSERT_FALSE(plots.empty());
  EXPECT_EQ(plots.back(), c.last_plot);
}

INSTANTIATE_TEST_SUITE_P(StationAcquisition, StationFault, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
