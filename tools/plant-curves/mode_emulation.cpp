/*
 * Runs a control mode on the thermal model alone and returns samples at a fixed interval, which
 * the second function prints as CSV rows. Each 10 ms step refreshes the held sensor reading when
 * due, lets a closed-loop rule set the outputs from it, records a sample, and integrates the plant
 * last. The rules therefore act on the held reading, not on the model's true temperature.
 */
#include "mode_emulation.h"

#include <algorithm>
#include <cmath>

#include "pid.h"

namespace sim {

namespace {
constexpr double kDt = 0.01;  // integration step, s
constexpr double kHeaterFullDuty = 100.0;
}  // namespace

std::vector<ModeSample> run_mode(Mode mode, const PlantSettings& plant, const ModeRunOptions& o) {
  Thermal th(plant);
  const bool closed_loop = mode == Mode::kOnOff || mode == Mode::kBands || mode == Mode::kPid;
  // With the default pass of 0.06 s a PID step comes every 1.26 s, an on/off or band step every
  // 0.66 s.
  const double step_s = o.pass_s * (mode == Mode::kPid ? 21 : 11);

  bool power = mode != Mode::kOff;
  bool hot = mode == Mode::kFullHeat || mode == Mode::kPid;
  bool cold = closed_loop;
  int duty = (mode == Mode::kFullHeat || mode == Mode::kOnOff || mode == Mode::kBands) ? 100 : 0;
  int dac = closed_loop ? 511 : 0;
  if (mode == Mode::kPid) {
    Pid_init(1);
    Pid_setParam(0, 1, th.plant_c(), 0.0, 1.0, 0.2, 0.0, 0.0, 100.0, 0.5, 1.0, 0.0);
  }

  std::vector<ModeSample> out;
  double reading = std::round(th.plant_c() * 16.0) / 16.0;
  const long steps = std::lround(o.duration_s / kDt);
  // At least one step, since these counts are divisors in the loop; 1.6 s gives 160.
  const long read_every = std::max(1L, std::lround(o.reading_s / kDt));
  const long step_every = std::max(1L, std::lround(step_s / kDt));
  const long sample_every = std::max(1L, std::lround(o.sample_s / kDt));
  for (long i = 0; i <= steps; ++i) {
    if (i % read_every == 0) reading = std::round(th.plant_c() * 16.0) / 16.0;
    // Control acts at the end of its interval, first at i = 65 for 0.66 s; the starting outputs
    // hold until then.
    if (closed_loop && i % step_every == step_every - 1) {
      const float t = static_cast<float>(reading);
      const float sp = static_cast<float>(o.setpoint_c);
      const float bw = static_cast<float>(o.band_c);
      if (mode == Mode::kOnOff) {
        hot = t < sp;
        dac = hot ? 511 : 1023;
      } else if (mode == Mode::kBands) {
        hot = t < sp;
        // With setpoint 45 and band 2: below 43 gives 255, from 43 to under 45 gives 511, 45 to 47
        // gives 767, above 47 gives 1023.
        dac = t + bw < sp ? 255 : t < sp ? 511 : t - bw > sp ? 1023 : 767;
      } else {
        const double u = Pid_calc(0, static_cast<double>(t), static_cast<double>(sp));
        duty = std::clamp(static_cast<int>(u), 0, 100);
      }
    }
    if (i % sample_every == 0) {
      out.push_back(ModeSample{static_cast<double>(i) * kDt, th.plant_c(), th.block_c(), reading,
                               hot, duty, dac});
    }
    const double heat = power && hot ? plant.heater_w * duty / kHeaterFullDuty : 0.0;
    const double cool = power && cold ? dac / 1024.0 : 0.0;
    th.step(kDt, heat, cool);
  }
  return out;
}

void write_mode_csv(std::FILE* out, const std::vector<ModeSample>& samples, double setpoint_c) {
  std::fputs("time_s,plant_c,block_c,reading_c,setpoint_c,hot,pwm_duty,dac_code\n", out);
  for (const ModeSample& s : samples) {
    std::fprintf(out, "%.2f,%.3f,%.3f,%.4f,%.1f,%d,%d,%d\n", s.time_s, s.plant_c, s.block_c,
                 s.reading_c, setpoint_c, s.hot ? 1 : 0, s.pwm_duty, s.dac_code);
  }
}

}  // namespace sim
