#include "heating_sample.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace plot_sample {

std::vector<std::string> setup_block(const std::string& title) {
  return {"!TITL " + title, "!USRS Control PID", "!AMAX 50",     "!AMIN 10",
          "!SPAN 0, 125",   "!SPAN 50, 100",     "!SPAN 10, 50", "!AMUL 1",
          "!TMAX 50",       "!TMIN 0",           "!PNTS 8000",   "!SHFT ON",
          "!MAXS",          "!TSMP ON",          "!CMMR ON",     "!CLMM",
          "!CLRM",          "!SAVD ON",          "!SAVM ON",     "!RSET",
          "!PLOT ON"};
}

namespace {

const std::vector<std::string> kBlock =
    setup_block("ZEB KVRM VEK - taller de control de temperatura");

constexpr double kAmbient = 21.5;
constexpr double kSetpoint = 45.0;
constexpr double kTau = 70.0;       // s, plant under control
constexpr double kCoolTau = 160.0;  // s, plant left alone
constexpr double kHold = 38.0;      // % duty that holds the setpoint
constexpr double kPowerOn = 15.0;   // s: Power and Control on
constexpr double kStart = 20.0;     // s: control starts (Hot, Cold on)
constexpr double kResend = 200.0;   // s: the operator's S key
constexpr double kCycle = 0.88;     // s: one acquisition cycle

struct State {
  double plant, block, duty;
  int dac;
  bool power, control, hot, cold;
};

State at(double t, double stop) {
  State s{kAmbient + 0.4, kAmbient + 0.4, 0, 0, t >= kPowerOn, t >= kPowerOn, false, false};
  if (t >= stop) {
    const double peak = kSetpoint - (kSetpoint - s.plant) * std::exp(-(stop - kStart) / kTau);
    s.plant = kAmbient + (peak - kAmbient) * std::exp(-(t - stop) / kCoolTau);
    s.block = s.plant + 1.5 * std::exp(-(t - stop) / 20.0);
    s.power = s.control = false;
    return s;
  }
  if (t >= kStart) {
    const double e = std::exp(-(t - kStart) / kTau);
    s.plant = kSetpoint - (kSetpoint - s.plant) * e;
    s.duty = std::round(kHold + (100 - kHold) * e);
    s.block = s.plant + 0.12 * s.duty * (1 - std::exp(-(t - kStart) / 6.0));
    s.dac = 511;
    s.hot = s.cold = true;
  }
  return s;
}

}  // namespace

Session heating_session(double seconds) {
  Session out{"", "time_s,plant_c,block_c,power,control,hot,cold,pwm_duty,dac_code\n", 0, 0};
  const double stop = seconds * 0.8;
  for (const std::string& line : kBlock) out.stream += line + "\r";
  for (int i = 0; i <= static_cast<int>(seconds * 2); ++i) {
    const double t = i * 0.5;
    const State s = at(t, stop);
    std::array<char, 128> row{};
    std::snprintf(row.data(), row.size(), "%.3f,%.3f,%.3f,%d,%d,%d,%d,%.0f,%d\n", t, s.plant,
                  s.block, s.power, s.control, s.hot, s.cold, s.duty, s.dac);
    out.csv += row.data();
  }
  std::size_t block_line = kBlock.size();  // next line of the re-sent block, if any
  const int cycles = static_cast<int>(seconds / kCycle);
  for (int n = 1; n <= cycles; ++n) {
    const double t = n * kCycle;
    // The sensor lags the plant a little, reads in sixteenths of a degree
    // and wobbles by one step now and then.
    const double wobble = (out.data_lines % 7 == 3) ? 0.0625 : 0.0;
    const double reading = std::round((at(t - 0.4, stop).plant + wobble) * 16) / 16;
    std::array<char, 16> line{};
    std::snprintf(line.data(), line.size(), "%6.2f\r", reading);
    out.stream += line.data();
    ++out.data_lines;
    if (t >= kResend && out.resends == 0) {
      block_line = 0;
      ++out.resends;
    }
    // The menu task sends the block line by line while data lines go on.
    for (int k = 0; k < 8 && block_line < kBlock.size(); ++k) {
      out.stream += kBlock[block_line++] + "\r";
    }
  }
  return out;
}

}  // namespace plot_sample
