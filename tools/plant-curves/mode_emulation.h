// The station's ways of driving the plant, emulated on the thermal model
// alone (no board, no firmware tasks) to show and check that the plant's
// defaults suit them. Each mode sets the outputs the station's modes set:
//   full heat: Power, Control and Hot on, PWM 100 %, no cooling;
//   on/off:    Power, Control, Cold on, PWM 100 %; Hot on below the setpoint
//              with the DAC at 511, else off with the DAC at 1023;
//   bands:     as on/off with four bands of 2 degrees: DAC 255/511/767/1023;
//   PID:       all four on, DAC 511, PWM duty from controller 0 of the PID
//              bank in its velocity form with the PID mode's settings.
// The timing follows the firmware's: a reading of the plant sensor (to 1/16
// degree) every 1.6 s, an on/off or band step every 11 passes of 60 ms and a
// PID step every 21 passes.
#pragma once

#include <cstdio>
#include <vector>

#include "thermal.h"

namespace sim {

enum class Mode { kFullHeat, kOnOff, kBands, kPid, kOff };

struct ModeSample {
  double time_s;
  double plant_c;
  double block_c;
  double reading_c;
  bool hot;
  int pwm_duty;
  int dac_code;
};

struct ModeRunOptions {
  double setpoint_c = 45.0;
  double duration_s = 1800.0;
  double sample_s = 1.0;   // interval of the samples returned
  double reading_s = 1.6;  // plant sensor reading interval
  double pass_s = 0.060;   // one pass of a mode's console loop
  double band_c = 2.0;     // band width of the band rule
};

// Runs `mode` from the settings' start temperature; one sample every sample_s.
std::vector<ModeSample> run_mode(Mode mode, const PlantSettings& plant, const ModeRunOptions& o);

// Writes samples as CSV with a header.
void write_mode_csv(std::FILE* out, const std::vector<ModeSample>& samples, double setpoint_c);

}  // namespace sim
