// Faults on the simulated 1-Wire bus against the complete station: each row
// plans a fault (at start-up or during the run, cleared or not) and states
// what the debug console, the plot and the log must then show. In every row
// the firmware keeps running: the heartbeat keeps its period and numbering,
// the menu answers, no acquisition cycle takes unbounded time, a failed
// reading keeps the last good value, and the station reads again once the
// fault has cleared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "LPC17xx.h"
#include "station_trace.h"

namespace {

constexpr double kPlantBefore = 25.0;
constexpr double kPlantAfter = 31.5;  // the plant sensor's value from the fault on
constexpr double kBlock = 22.0;
constexpr double kExtra = 40.0;
// Time for a cycle under way when a fault starts or clears to end, and one
// more to run entirely on the new conditions: a cycle lasts about 1.3 s, and
// 2.2 s while conversion waits run into their bound.
constexpr double kSettle = 4.5;
// Longest acceptable acquisition cycle: two readings whose conversion waits
// both reach their bound of about one second.
constexpr double kMaxCycle = 2.6;
// 899 ticks of 0.99 ms, the header at 19200 bit/s, turns of the other tasks.
constexpr double kMaxHeartbeatGap = 1.0;

const char kOk[] = "Sensores DS18B20 inicializados.";
const char kBad[] = "Error en sensores DS18B20.";

// A priority-0 interrupt that holds the CPU, as a slow handler of the same
// priority as TIMER1 would: TIMER2's line (no peripheral behind it here)
// rises every kStallPeriod and its handler then runs for kStallLength.
constexpr sim::Cycles kStallPeriod = sim::us(433);
constexpr sim::Cycles kStallLength = sim::us(40);

void stall_handler() {
  sim::Board& b = sim::Board::get();
  b.cpu().set_irq_level(TIMER2_IRQn, false);
  b.busy(kStallLength);
}

struct Fixture;

struct FaultCase {
  const char* name;
  // Sensors on the bus (plant at kPlantBefore, block at kBlock by default).
  std::function<void(sim::StationConfig&)> configure;
  // Plans the fault on the built station, before boot.
  std::function<void(Fixture&)> plan;
  double on_s;              // fault begins (0: present at start-up)
  double off_s;             // fault ends (equal to on_s: never)
  const char* startup_log;  // log message of the sensor discovery, nullptr: none
  int found;                // "found:" lines of the search
  std::set<int> during[2];  // codes allowed while the fault lasts, per sensor
  bool must_fail[2];        // at least one failure of that sensor while it lasts
  int after[2];             // code of every cycle once settled (0: reads well)
  double shown_after[2];    // temperatures published once settled
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

struct Fixture {
  explicit Fixture(const FaultCase& c) : fc(c) {
    sim::StationConfig cfg = fixed_sensors(kPlantBefore, kBlock);
    if (c.configure) c.configure(cfg);
    run = std::make_unique<StationRun>(cfg);
    trace = std::make_unique<StationTrace>(*run);
    if (bus().size() > 0) {
      bus().at(sim::seconds(c.on_s), [this] { bus().sensor(0).set_temperature(kPlantAfter); });
    }
    if (c.plan) c.plan(*this);
  }
  sim::OneWireBus& bus() { return run->station().onewire(); }
  sim::Board& board() { return run->station().board(); }
  sim::Cycles t(double s) { return sim::seconds(s); }
  void stall_between(double from, double to) {
    stall_end = t(to);
    stall = std::make_unique<sim::Alarm>(board().events(), 2, [this] {
      if (board().now() >= stall_end) return;
      board().cpu().set_irq_level(TIMER2_IRQn, true);
      stall->at(board().now() + kStallPeriod);
    });
    bus().at(t(from), [this] {
      board().cpu().set_handler(sim::kExcIrq0 + TIMER2_IRQn, stall_handler);
      board().cpu().set_enabled(TIMER2_IRQn, true);
      stall->at(board().now());
    });
  }

  const FaultCase& fc;
  std::unique_ptr<StationRun> run;
  std::unique_ptr<StationTrace> trace;
  std::unique_ptr<sim::Alarm> stall;
  sim::Cycles stall_end = 0;
};

// ---- Plans ----

auto unplug(size_t sensor) {
  return [sensor](Fixture& f) {
    f.bus().at(f.t(f.fc.on_s), [&f, sensor] { f.bus().sensor(sensor).set_unplugged(true); });
    f.bus().at(f.t(f.fc.off_s), [&f, sensor] { f.bus().sensor(sensor).set_unplugged(false); });
  };
}

void hold_low(Fixture& f) {
  f.bus().at(f.t(f.fc.on_s), [&f] { f.bus().set_held_low(true); });
  f.bus().at(f.t(f.fc.off_s), [&f] { f.bus().set_held_low(false); });
}

auto no_presence(std::vector<size_t> sensors) {
  return [sensors](Fixture& f) {
    for (size_t s : sensors) {
      f.bus().at(f.t(f.fc.on_s), [&f, s] { f.bus().sensor(s).set_no_presence(true); });
      f.bus().at(f.t(f.fc.off_s), [&f, s] { f.bus().sensor(s).set_no_presence(false); });
    }
  };
}

auto bit_errors(double rate) {
  return [rate](Fixture& f) {
    for (size_t s = 0; s < 2; ++s) {
      f.bus().at(f.t(f.fc.on_s),
                 [&f, s, rate] { f.bus().sensor(s).set_bit_error_rate(rate, 7 + s); });
      f.bus().at(f.t(f.fc.off_s), [&f, s] { f.bus().sensor(s).set_bit_error_rate(0.0); });
    }
  };
}

// The sensor found at `index` of the search leaves the bus at ROM bit `bit`
// of the start-up search, and is plugged in again at off_s.
auto leave_search(size_t index, int bit) {
  return [index, bit](Fixture& f) {
    f.bus().sensor(index).leave_search_at(bit);
    f.bus().at(f.t(f.fc.off_s), [&f, index] { f.bus().sensor(index).set_unplugged(false); });
  };
}

void third_sensor(sim::StationConfig& cfg) {
  sim::SensorSetup extra;
  extra.rom = sim::extra_sensor_rom(0);
  extra.celsius = kExtra;
  cfg.onewire.sensors.push_back(extra);
}

void no_sensors(sim::StationConfig& cfg) {
  cfg.onewire.sensors.clear();
}

// The plant sensor's place taken by a device of family 0x01 that answers
// only the ROM commands; its code sorts after the block sensor's.
void foreign_plant(sim::StationConfig& cfg) {
  cfg.onewire.sensors.at(0).rom = sim::make_rom(0x01, 0x0316A2C4E1F6ULL);
}

void stall(Fixture& f) {
  f.stall_between(f.fc.on_s, f.fc.off_s);
}

void foreign_plan(Fixture& f) {
  f.bus().sensor(0).set_rom_only(true);
}

// ---- The matrix ----
// Columns: name, sensors, plan, fault on and off (s), discovery log, "found:"
// lines, codes allowed while it lasts (sensor 1, sensor 2), must each fail,
// codes once settled, values published once settled.
// clang-format off
const FaultCase kFaults[] = {
    // The other sensor still answers every reset, so the unplugged one fails
    // not on presence (2) but on the nine 0xFF bytes that nobody sends (1).
    {"PlantUnpluggedAndReplugged", nullptr, unplug(0), 4, 10, kOk, 2,
     {{1}, {}}, {true, false}, {0, 0}, {kPlantAfter, kBlock}},
    {"BlockUnpluggedAndReplugged", nullptr, unplug(1), 4, 10, kOk, 2,
     {{}, {1}}, {false, true}, {0, 0}, {kPlantAfter, kBlock}},
    // Presence is seen (the line is low at the sample), the conversion wait
    // never reads high and ends at its bound: code 3.
    {"LineHeldLowDuringTheRun", nullptr, hold_low, 4, 10, kOk, 2,
     {{3}, {3}}, {true, true}, {0, 0}, {kPlantAfter, kBlock}},
    // Held low for 200 ms inside a conversion wait (the waits fill most of a
    // cycle): the sensors take the long low for a reset.
    {"LineHeldLowInsideAConversion", nullptr, hold_low, 4.5, 4.7, kOk, 2,
     {{1, 2, 3}, {1, 2, 3}}, {false, false}, {0, 0}, {kPlantAfter, kBlock}},
    // The start-up search takes the low line for one all-zero device; once
    // the line is free the stored codes select nobody, so every reading fails
    // its CRC (nine bytes of an idle line). Discovery is not repeated.
    {"LineHeldLowAtStartUp", nullptr, hold_low, 0, 6, kBad, 1,
     {{1, 3}, {1, 3}}, {true, true}, {1, 1}, {0, 0}},
    // No presence at the start-up reset: no search, no log line, and the
    // zero codes select nobody afterwards.
    {"NoPresenceAtStartUp", nullptr, no_presence({0, 1}), 0, 3, nullptr, 0,
     {{1, 2}, {1, 2}}, {true, true}, {1, 1}, {0, 0}},
    {"NoPresenceFromBothDuringTheRun", nullptr, no_presence({0, 1}), 4, 10, kOk, 2,
     {{2}, {2}}, {true, true}, {0, 0}, {kPlantAfter, kBlock}},
    // The block sensor's presence pulse answers the reset for both: the plant
    // sensor, which still answers its commands, reads well.
    {"NoPresenceFromThePlantOnly", nullptr, no_presence({0}), 4, 10, kOk, 2,
     {{}, {}}, {false, false}, {0, 0}, {kPlantAfter, kBlock}},
    // Only the pull-up on the line: no presence ever, code 2 every cycle.
    {"OpenLineNoDevice", no_sensors, nullptr, 0, 0, nullptr, 0,
     {{2}, {2}}, {true, true}, {2, 2}, {0, 0}},
    {"BitErrors1e-4", nullptr, bit_errors(1e-4), 4, 16, kOk, 2,
     {{1}, {1}}, {false, false}, {0, 0}, {kPlantAfter, kBlock}},
    {"BitErrors1e-3", nullptr, bit_errors(1e-3), 4, 16, kOk, 2,
     {{1}, {1}}, {false, false}, {0, 0}, {kPlantAfter, kBlock}},
    {"BitErrors1e-2", nullptr, bit_errors(1e-2), 4, 16, kOk, 2,
     {{1}, {1}}, {true, true}, {0, 0}, {kPlantAfter, kBlock}},
    // The third sensor's code sorts between the plant's and the block's: it
    // becomes sensor 2 and the block sensor is never read.
    {"ThirdSensor", third_sensor, nullptr, 0, 0, kOk, 3,
     {{}, {}}, {false, false}, {0, 0}, {kPlantAfter, kExtra}},
    // The block sensor is found first and becomes sensor 1; the foreign
    // device, sensor 2, sends nine 0xFF bytes: CRC mismatch every cycle.
    {"ForeignFamily", foreign_plant, foreign_plan, 0, 0, kOk, 2,
     {{}, {1}}, {false, true}, {0, 1}, {kBlock, 0}},
    // The first device leaves during the first pass: "Nothing", no code stored.
    {"LeavesDuringTheFirstPass", nullptr, leave_search(0, 30), 0, 5, kBad, 0,
     {{1}, {1}}, {true, true}, {1, 1}, {0, 0}},
    // The second device leaves during the second pass: one code stored.
    {"LeavesDuringTheSecondPass", nullptr, leave_search(1, 40), 0, 5, kBad, 1,
     {{}, {1}}, {false, true}, {0, 1}, {kPlantAfter, 0}},
    // TIMER1 served late, again and again: overruns in every kind of slot.
    {"InterruptServiceDelayed", nullptr, stall, 4, 10, kOk, 2,
     {{1, 2, 3}, {1, 2, 3}}, {true, true}, {0, 0}, {kPlantAfter, kBlock}},
};
// clang-format on

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2f", v);
  return buf;
}

class BusFault : public testing::TestWithParam<FaultCase> {};

TEST_P(BusFault, KeepsRunningReportsKeepsTheLastGoodValuesAndRecovers) {
  const FaultCase& c = GetParam();
  Fixture f(c);
  const double end = std::max(c.off_s, 4.0) + kSettle + 3.0;
  f.run->boot();
  // The menu answers in the middle of the fault.
  f.run->run((c.on_s + std::max(c.off_s, c.on_s + 4.0)) / 2);
  f.run->press("m", 2.0);
  EXPECT_TRUE(f.run->screen().contains("Menu control manual")) << f.run->screen().dump();
  f.run->run(end - f.run->now());

  // Start-up: the search's lines and the discovery's log entry.
  EXPECT_EQ(f.trace->found().size(), static_cast<size_t>(c.found));
  const std::vector<LogEntry> log = f.trace->log();
  ASSERT_FALSE(log.empty());
  const bool logged = log[0].message.rfind("[log]", 0) == 0;
  if (c.startup_log != nullptr) {
    EXPECT_EQ(log[0].message, std::string("[log]") + c.startup_log + "\r\n\n");
  } else {
    EXPECT_FALSE(logged) << log[0].message;
  }

  // Heartbeat: entries numbered without gaps, none missing for long.
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].number, i + 1);
    if (i > 0) {
      EXPECT_LT(log[i].t - log[i - 1].t, kMaxHeartbeatGap) << "entry " << i + 1;
    }
  }
  EXPECT_GT(log.back().t, end - kMaxHeartbeatGap);

  // Acquisition: bounded cycles up to the end.
  const std::vector<Cycle> cycles = f.trace->cycles();
  ASSERT_GE(cycles.size(), 4U);
  EXPECT_GT(cycles.back().t, end - kMaxCycle);
  bool failed[2] = {false, false};
  const std::set<double> known = {0.0, kPlantBefore, kPlantAfter, kBlock, kExtra};
  for (size_t i = 0; i < cycles.size(); ++i) {
    const Cycle& y = cycles[i];
    SCOPED_TRACE(testing::Message() << "cycle at " << y.t << " s");
    if (i > 0) {
      EXPECT_LT(y.t - cycles[i - 1].t, kMaxCycle);
    }
    const bool during = y.t >= c.on_s && (c.off_s == c.on_s || y.t < c.off_s + kSettle);
    for (int s = 0; s < 2; ++s) {
      EXPECT_LE(y.errs[s].size(), 1U) << "sensor " << s + 1;
      EXPECT_EQ(known.count(y.temp[s]), 1U) << "sensor " << s + 1 << " shows " << y.temp[s];
      if (i > 0 && !y.errs[s].empty()) {
        // A failed reading keeps the last good value and its tick.
        EXPECT_EQ(y.temp[s], cycles[i - 1].temp[s]) << "sensor " << s + 1;
        EXPECT_EQ(y.tick[s], cycles[i - 1].tick[s]) << "sensor " << s + 1;
      } else if (i > 0) {
        EXPECT_NE(y.tick[s], cycles[i - 1].tick[s]) << "sensor " << s + 1;
      }
      if (y.t < c.on_s) {
        EXPECT_TRUE(y.errs[s].empty()) << "sensor " << s + 1 << " before the fault";
      } else if (during) {
        for (int code : y.errs[s]) EXPECT_EQ(c.during[s].count(code), 1U) << "code " << code;
        failed[s] = failed[s] || !y.errs[s].empty();
      } else {
        const std::vector<int> want =
            c.after[s] == 0 ? std::vector<int>{} : std::vector<int>{c.after[s]};
        EXPECT_EQ(y.errs[s], want) << "sensor " << s + 1 << " once settled";
        EXPECT_EQ(y.temp[s], c.shown_after[s]) << "sensor " << s + 1 << " once settled";
      }
    }
  }
  for (int s = 0; s < 2; ++s) {
    if (c.must_fail[s]) {
      EXPECT_TRUE(failed[s]) << "sensor " << s + 1 << " never failed";
    }
  }

  // The plot carries the plant value of every cycle, in order.
  std::vector<std::string> plotted;
  for (const PlotLine& p : f.trace->plot()) {
    double v = 0;
    if (p.text.size() == 6 && std::sscanf(p.text.c_str(), "%lf", &v) == 1)
      plotted.push_back(p.text);
  }
  ASSERT_GE(plotted.size(), cycles.size() - 1);
  for (size_t i = 0; i + 1 < cycles.size(); ++i) EXPECT_EQ(plotted[i], fmt(cycles[i].temp[0]));
}

INSTANTIATE_TEST_SUITE_P(Matrix, BusFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
