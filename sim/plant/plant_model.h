// The thermal plant on the simulated board. The heater takes the PWM duty seen
// on P2.0 (PWM1.1) while Power (P0.22), Control (P2.11) and Hot (P2.12) are
// high; the cooler takes the DAC output while Power, Control and Cold (P2.13)
// are high. Inputs are held between changes: every change of those pins, of
// the PWM duties and of the DAC code first brings the temperatures up to the
// present with the old inputs, and a step event every `step_ms` keeps them
// current, so the result does not depend on when anyone looks.
//
// The actuator drivers on the board have pull-down resistors: P0.22, P2.0
// and P2.11..P2.13 read low (heater and cooler off) until the firmware drives
// them, where the chip's own pull-ups alone would switch everything on.
#pragma once

#include "../actuators/dac_model.h"
#include "../actuators/pwm_model.h"
#include "../core/event_queue.h"
#include "thermal.h"

namespace sim {

class Board;

class PlantModel {
 public:
  PlantModel(Board& b, PwmModel& pwm, DacModel& dac, const PlantSettings& s = PlantSettings{});
  PlantModel(const PlantModel&) = delete;
  PlantModel& operator=(const PlantModel&) = delete;

  // Temperatures at the present virtual time, deg C.
  double plant_c();
  double block_c();
  // The same, worked out on a copy: the model's own integration is left as
  // it is, so an observer that looks at moments of its own (a status line
  // refreshed by the wall clock) cannot change a run by a rounding.
  double peek_plant_c() const { return peek().plant_c(); }
  double peek_block_c() const { return peek().block_c(); }

  // The ambient air is `c` deg C from now on.
  void set_ambient(double c);

  // The outputs as the plant sees them: pin levels and the drive levels.
  bool power() const;
  bool control() const;
  bool hot() const;
  bool cold() const;
  double heater_duty() const;   // PWM duty on P2.0, 0..1
  double heater_w() const;      // power going into the block now, W
  double cooler_level() const;  // cooler drive now, 0..1

  const PlantSettings& settings() const { return thermal_.settings(); }

  // Pins and PWM channel of the station's actuators.
  static constexpr int kPowerPort = 0, kPowerPin = 22;
  static constexpr int kCtrlPort = 2, kCtrlPin = 11;
  static constexpr int kHotPort = 2, kHotPin = 12;
  static constexpr int kColdPort = 2, kColdPin = 13;
  static constexpr int kHeaterChannel = 1;

 private:
  // Integrates from the last update to now with the held inputs, then takes
  // the inputs anew.
  void update();
  void on_step();
  Thermal peek() const;

  Board& b_;
  PwmModel& pwm_;
  DacModel& dac_;
  Thermal thermal_;
  Alarm step_;
  Cycles step_cycles_;
  Cycles last_ = 0;
  double heat_w_ = 0.0;
  double cool_ = 0.0;
};

}  // namespace sim
