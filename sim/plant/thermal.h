// The thermal plant of the bench: a control block that carries the heater and
// the cooler, and the plant proper, each one lumped heat capacity. The block
// exchanges heat with the plant; both lose heat to the ambient air. The heater
// puts its power into the block in proportion to the PWM duty; the cooler, a
// fan on the block, adds a block-to-ambient conductance in proportion to the
// DAC level, so it can cool towards the ambient but never below it.
//
// The defaults make full heat (heater at 100 %, no cooling) take the plant
// from 22 to 60 degrees in about three minutes, and let each closed-loop mode
// of the station hold a setpoint anywhere from 30 to 60 degrees with its fixed
// output levels: at 100 % against the cooler at half level the plant settles
// near 70 degrees, the PID mode holds 60 degrees at a duty of about 78 %, and
// the cooler alone brings the plant back towards the ambient.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct PlantSettings {
  double ambient_c = 22.0;              // ambient air temperature, deg C
  double start_c = 22.0;                // block and plant temperature at reset, deg C
  double heater_w = 45.0;               // heater power at 100 % duty, W
  double cooler_w_per_k = 1.0;          // block-ambient conductance the fan adds at full level, W/K
  double block_j_per_k = 50.0;          // heat capacity of the control block, J/K
  double plant_j_per_k = 120.0;         // heat capacity of the plant, J/K
  double block_plant_w_per_k = 6.0;     // conductance block - plant, W/K
  double block_ambient_w_per_k = 0.15;  // conductance block - ambient, W/K
  double plant_ambient_w_per_k = 0.25;  // conductance plant - ambient, W/K
  double step_ms = 10.0;                // period of the plant's step event, ms of virtual time

  struct Field {
    const char* key;
    double PlantSettings::*member;
    const char* help;
  };
  // Every setting with its key and meaning, in declaration order.
  static const std::vector<Field>& fields();
  // Sets one setting by key; false (with a reason in *error) for an unknown
  // key or a value out of its range.
  bool set(const std::string& key, double value, std::string* error);
  // Parses "key=value"; the same result as set().
  bool set(const std::string& assignment, std::string* error);
  // Empty when every setting is in range, else the first reason.
  std::string check() const;
};

// The two temperatures and their exact-enough integration under constant
// inputs: fourth-order Runge-Kutta with sub-steps of at most a twentieth of
// the fastest time constant, so any setting in range stays accurate.
class Thermal {
 public:
  explicit Thermal(const PlantSettings& s);
  double block_c() const { return block_c_; }
  double plant_c() const { return plant_c_; }
  // Moves `dt_s` seconds on with `heat_w` into the block and the cooler at
  // `cool_level` (0..1).
  void step(double dt_s, double heat_w, double cool_level);
  const PlantSettings& settings() const { return s_; }
  // The air around the bench changes temperature (a disturbance).
  void set_ambient(double c) { s_.ambient_c = c; }

 private:
  void derivs(double tb, double tp, double heat_w, double g_cool, double* db, double* dp) const;
  PlantSettings s_;
  double block_c_;
  double plant_c_;
};

}  // namespace sim
