// The thermal plant: full heat on the model alone, and the plant on the board
// driven through the firmware's drivers and read back through the DS18B20
// sensors, its enables, and its CSV trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "board.h"
#include "csv_trace.h"
#include "dac.h"
#include "iodig.h"
#include "models/pins.h"
#include "onewire_bus.h"
#include "output_trace.h"
#include "ow.h"
#include "ow_ds18b20.h"
#include "plant_model.h"
#include "pwm.h"
#include "thermal.h"
#include "timer.h"
#include "vcd.h"

namespace {

// ---- The plant alone ----

TEST(Plant, FullHeatTakesThePlantFromRoomTemperatureTo60InAFewMinutes) {
  const sim::PlantSettings settings;
  sim::Thermal plant{settings};
  double t60 = 0;
  // The t60 == 0 condition ends the loop in the first second that reaches 60 degrees. If 600 s
  // pass without that, t60 stays 0 and the lower bound below fails.
  for (int s = 1; s <= 600 && t60 == 0; ++s) {
    plant.step(1.0, settings.heater_w, 0.0);
    if (plant.plant_c() >= 60.0) t60 = s;
  }
  EXPECT_GT(t60, 120.0);
  EXPECT_LT(t60, 300.0);
}

TEST(Plant, SettingsAreCheckedByName) {
  sim::PlantSettings s;
  std::string error;
  EXPECT_TRUE(s.set("heater_w=60", &error)) << error;
  EXPECT_EQ(s.heater_w, 60.0);
  struct Row {
    const char* text;
    const char* error;
  };
  // Each row trips a different check: unknown key, range of a heat capacity, sign of a
  // conductance, number syntax, missing equals sign.
  const Row bad[] = {{"heater=1", "unknown plant setting 'heater'"},
                     {"plant_j_per_k=0", "heat capacities must be above 0"},
                     {"block_plant_w_per_k=-1", "conductances must not be negative"},
                     {"ambient_c=warm", "'warm' is not a number"},
                     {"ambient_c", "expected key=value, got 'ambient_c'"}};
  for (const Row& r : bad) {
    EXPECT_FALSE(s.set(r.text, &error)) << r.text;
    EXPECT_EQ(error, r.error) << r.text;
  }
  EXPECT_EQ(s.heater_w, 60.0);  // failed settings change nothing
  // The second bad row tried to store 0 here, so this shows that a value failing the range check
  // is not left behind.
  EXPECT_EQ(s.plant_j_per_k, sim::PlantSettings{}.plant_j_per_k);
}

// ---- The plant on the board, through the firmware's drivers ----
const IODig kPower = {GPIO0, 22, GPIO_OUT, GPIO_LOW};
const IODig kCtrl = {GPIO2, 11, GPIO_OUT, GPIO_LOW};
const IODig kHot = {GPIO2, 12, GPIO_OUT, GPIO_LOW};
const IODig kCold = {GPIO2, 13, GPIO_OUT, GPIO_LOW};

void set_output(const IODig& o, bool on) {
  Iodig_setPinState(LPC_GPIO, o.g, o.p, on ? GPIO_HIGH : GPIO_LOW);
}

// The station's start-up of the actuators: outputs low, DAC 0, PWM 0 %.
void actuators_start() {
  for (const IODig* o : {&kPower, &kCtrl, &kHot, &kCold}) {
    Iodig_setPinDir(LPC_GPIO, o->g, o->p, o->d);
    Iodig_setPinState(LPC_GPIO, o->g, o->p, o->s);
  }
  Dac_init(LPC_DAC);
  // PWM_init has to come before PWM_set, which returns 0 and writes nothing without it. The
  // argument 100 makes duties percentages.
  PWM_init(100);
  PWM_set(1, 0);
}

// Members are built in this order and destroyed in reverse, so the board exists before the models
// that refer to it and outlives them; plant also needs pwm and dac built first.
struct PlantBench {
  sim::Board b;
  sim::PwmModel pwm{b};
  sim::DacModel dac{b};
  sim::PlantModel plant{b, pwm, dac};
};

const uint64_t kPlantRom = sim::make_rom(sim::kDs18b20Family, 0x000000001001);
const uint64_t kBlockRom = sim::make_rom(sim::kDs18b20Family, 0x000000001002);

TEST(Plant, HeatsThroughTheDriversAsTheModelSaysAndTheSensorsReadIt) {
  PlantBench w;
  sim::TimerModel timer1(w.b, 1);
  sim::OneWireBus bus(w.b);
  // The sources are callbacks, so a conversion sees the model's temperature of that moment rather
  // than the one at set-up.
  bus.add_sensor(kPlantRom).set_temperature_source([&] { return w.plant.plant_c(); });
  bus.add_sensor(kBlockRom).set_temperature_source([&] { return w.plant.block_c(); });
  w.b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, TIMER1_IRQHandler);
  sim::Cycles heat_on = 0, heat_off = 0;
  // P2.12 is kHot. A rising edge stores its time in heat_on and a falling one in heat_off; 0 means
  // no edge so far, which the loop below uses to switch the heater off once.
  w.b.pins().watch(2, 12, [&](bool high) { (high ? heat_on : heat_off) = w.b.now(); });

  struct Reading {
    sim::Cycles at;
    double plant, block;
  };
  std::vector<Reading> readings;
  constexpr double kHeatS = 180.0, kEndS = 480.0;
  w.b.boot([&] {
    SystemInit();
    ow_init();
    actuators_start();
    PWM_set(1, 100);
    set_output(kPower, true);
    set_output(kCtrl, true);
    set_output(kHot, true);
    while (w.b.now() < sim::seconds(kEndS)) {
      // The switch-off comes in the first pass at or after 180 s, and a pass lasts over 15 s, so
      // the real moment can be well past kHeatS. The reference run therefore uses the recorded
      // edges.
      if (heat_off == 0 && w.b.now() >= sim::seconds(kHeatS)) set_output(kHot, false);
      RomType plant_rom = {}, block_rom = {};
      plant_rom.l = kPlantRom;
      block_rom.l = kBlockRom;
      volatile uint16_t raw_plant = 0, raw_block = 0;
      // A failing ASSERT inside the lambda leaves the lambda, not the test, so a bad read ends the
      // firmware body early with fewer readings.
      ASSERT_EQ(ow_read_temp(&raw_plant, &plant_rom), DS1820_OK);
      ASSERT_EQ(ow_read_temp(&raw_block, &block_rom), DS1820_OK);
      float plant = 0, block = 0;
      ow_rawToFloat(raw_plant, &plant);
      ow_rawToFloat(raw_block, &block);
      readings.push_back(Reading{w.b.now(), plant, block});
      w.b.idle_for(sim::seconds(15));
    }
  });
  // The last pass may begin just before 480 s and still has two reads and 15 s of idling ahead;
  // the extra 20 s let the body finish.
  w.b.run_for(sim::seconds(kEndS + 20));
  ASSERT_TRUE(w.b.finished());
  ASSERT_GT(heat_on, 0U);
  ASSERT_GT(heat_off, heat_on);

  // The model's temperatures against the thermal model run with the same
  // inputs: 45 W from heat_on to heat_off, then nothing.
  sim::Thermal ref{sim::PlantSettings{}};
  ref.step(sim::to_seconds(heat_on), 0.0, 0.0);
  ref.step(sim::to_seconds(heat_off - heat_on), 45.0, 0.0);
  // The model holds its current state, so the temperature at switch-off must be taken before the
  // cooling step.
  const double plant_at_off = ref.plant_c();
  ref.step(sim::to_seconds(w.b.now() - heat_off), 0.0, 0.0);
  // Inputs held between changes: only integration error remains.
  EXPECT_NEAR(w.plant.plant_c(), ref.plant_c(), 1e-5);
  EXPECT_NEAR(w.plant.block_c(), ref.block_c(), 1e-5);
  EXPECT_GT(plant_at_off, 60.0);  // full heat: 60 degrees within three minutes
  EXPECT_LT(ref.plant_c(), plant_at_off - 10.0);

  // The sensors read the plant and the block; both rise while heating and the
  // plant falls back towards the ambient once the heater stops.
  ASSERT_GE(readings.size(), 20U);
  EXPECT_NEAR(readings.front().plant, 22.0, 0.1);
  const Reading* peak = &readings.front();
  for (size_t i = 1; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    const Reading& prev = readings[i - 1];
    if (r.at < heat_off) {
      EXPECT_GT(r.plant, prev.plant) << "reading " << i;
      EXPECT_GT(r.block, r.plant) << "reading " << i;
      // The checks above demand a steady rise, so the last reading before the switch-off is the
      // highest of the heating phase.
      peak = &r;
    } else if (prev.at > heat_off + sim::seconds(30)) {
      // Heat stored in the block can still warm the plant just after the switch-off, so pairs that
      // begin within 30 s of it are skipped.
      EXPECT_LT(r.plant, prev.plant) << "reading " << i;
      EXPECT_GT(r.plant, 22.0) << "reading " << i;
    }
  }
  EXPECT_GT(peak->plant, 55.0);
  EXPECT_LT(readings.back().plant, peak->plant - 10.0);
  EXPECT_EQ(bus.violations().total(), 0U);
}

TEST(Plant, HeaterAndCoolerActOnlyWithTheirEnables) {
  struct Row {
    bool power, ctrl, hot, cold;
    bool heats, cools;
  };
  // Both actuators need power and control as well as their own enable. Rows two and three take
  // away one shared enable and stop both; rows four and five leave one actuator running alone.
  const Row rows[] = {
      {true, true, true, true, true, true},    {false, true, true, true, false, false},
      {true, false, true, true, false, false}, {true, true, false, true, false, true},
      {true, true, true, false, true, false},  {false, false, false, false, false, false},
  };
  PlantBench w;
  w.b.boot([&] {
    SystemInit();
    actuators_start();
    PWM_set(1, 40);
    Dac_value(LPC_DAC, 767);
    for (const Row& r : rows) {
      set_output(kPower, r.power);
      set_output(kCtrl, r.ctrl);
      set_output(kHot, r.hot);
      set_output(kCold, r.cold);
      // The pause outlasts the 4 us PWM period many times over, so the 40 % duty has latched
      // before the first row is checked.
      w.b.idle_for(sim::ms(1));
      // Power scales with the duty: 0.4 x 45 W = 18 W. The cooler level is the DAC code over 1024,
      // here about 0.749.
      EXPECT_DOUBLE_EQ(w.plant.heater_w(), r.heats ? 0.4 * 45.0 : 0.0)
          << r.power << r.ctrl << r.hot << r.cold;
      EXPECT_DOUBLE_EQ(w.plant.cooler_level(), r.cools ? 767.0 / 1024.0 : 0.0)
          << r.power << r.ctrl << r.hot << r.cold;
    }
  });
  w.b.run_for(sim::ms(100));
  EXPECT_TRUE(w.b.finished());
}

TEST(Plant, CsvTraceWritesTheOutputsAndTemperaturesEveryHalfSecond) {
  PlantBench w;
  char path[] = "/tmp/plant_csv_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    sim::CsvTrace csv(w.b, w.plant, w.pwm, w.dac);
    // An added column comes after the built-in ones and has its own format, so ambient_c prints as
    // 22.0 beside plant_c's 22.000.
    csv.add_column(
        "ambient_c", [&] { return w.plant.settings().ambient_c; }, "%.1f");
    std::string error;
    ASSERT_TRUE(csv.open(path, &error)) << error;
    csv.start(sim::CsvTrace::kDefaultInterval);
    w.b.boot([&] {
      SystemInit();
      actuators_start();
      // Subtracting the time start-up took makes 600 ms an absolute time. The outputs then change
      // between the rows at 0.5 s and 1.0 s, so the last row alone shows them.
      w.b.idle_for(sim::ms(600) - w.b.now());
      PWM_set(1, 50);
      Dac_value(LPC_DAC, 511);
      set_output(kPower, true);
      // Control stays low, so the cooler does not act and the temperatures remain 22.000 in the
      // last row.
      set_output(kCold, true);
    });
    w.b.run_for(sim::ms(1100));
    EXPECT_EQ(csv.rows(), 3U);
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_EQ(text,
            "time_s,plant_c,block_c,power,control,hot,cold,pwm_duty,dac_code,ambient_c\n"
            // Before the firmware drives them the actuator pins read low.
            "0.000,22.000,22.000,0,0,0,0,0.00,0,22.0\n"
            "0.500,22.000,22.000,0,0,0,0,0.00,0,22.0\n"
            "1.000,22.000,22.000,1,0,0,1,50.00,511,22.0\n");
}

// The VCD declares each output and records its changes, the duty in percent.
TEST(Plant, VcdTraceRecordsTheOutputsTheDutyAndTheDacCode) {
  PlantBench w;
  char path[] = "/tmp/plant_vcd_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    sim::VcdWriter vcd(w.b, path);
    sim::trace_outputs(vcd, w.b, w.pwm, w.dac);
    w.b.boot([&] {
      SystemInit();
      actuators_start();
      set_output(kPower, true);
      set_output(kHot, true);
      PWM_set(1, 50);
      Dac_value(LPC_DAC, 511);
      w.b.idle_for(sim::us(20));
      set_output(kHot, false);
    });
    w.b.run_for(sim::ms(20));
    ASSERT_TRUE(w.b.finished());
    vcd.flush();
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  // The identifier code of each signal, from its declaration.
  auto code_of = [&](const std::string& name, int width) {
    // The search finds the name first and then goes backwards to the nearest declaration opening
    // with that width; what lies between the two is the code.
    const std::string tail = " " + name + " $end";
    const size_t end = text.find(tail);
    if (end == std::string::npos) return std::string("?");
    const size_t start = text.rfind("$var wire " + std::to_string(width) + " ", end);
    if (start == std::string::npos) return std::string("?");
    // Skips the prefix, the width and one space: for width 1 that is 10 + 1 + 1 = 12 characters.
    const size_t code = start + std::string("$var wire ").size() + std::to_string(width).size() + 1;
    return text.substr(code, end - code);
  };
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    // Needles begin and end with a newline, and neighbouring lines share one. Stepping on by one
    // character instead of the needle's length keeps the second of two such lines from being
    // missed.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  };
  for (const char* pin : {"power", "control", "hot", "cold"}) {
    EXPECT_NE(code_of(pin, 1), "?") << pin;
  }
  const std::string hot = code_of("hot", 1);
  EXPECT_EQ(count("\n1" + hot + "\n"), 1U);
  EXPECT_EQ(count("\n0" + hot + "\n"), 2U);  // initial value and the switch-off
  // Vectors are written in binary, padded to their width: 50 is 0110010 in 7 bits, and 511 is
  // 0111111111 in 10.
  EXPECT_EQ(count("\nb0110010 " + code_of("pwm1_1_duty", 7) + "\n"), 1U);
  EXPECT_EQ(count("\nb0111111111 " + code_of("dac_code", 10) + "\n"), 1U);
}

}  // namespace
