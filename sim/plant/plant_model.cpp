/*
 * Couples the thermal model to the board's outputs. The pin, PWM and DAC callbacks and the
 * periodic step all end in update(), which integrates the span since last_ with the held inputs
 * and only then samples new ones.
 */
#include "plant_model.h"

#include <algorithm>
#include <cmath>

#include "../core/board.h"
#include "../models/pins.h"

namespace sim {

PlantModel::PlantModel(Board& b, PwmModel& pwm, DacModel& dac, const PlantSettings& s)
    : b_(b),
      pwm_(pwm),
      dac_(dac),
      thermal_(s),
      step_(b.events(), 0, [this] { on_step(); }),
      step_cycles_(std::max<Cycles>(1, ms(s.step_ms))) {
  const std::string why = s.check();
  if (!why.empty()) fatal("plant: " + why);
  last_ = b.now();
  const int pins[4][2] = {
      {kPowerPort, kPowerPin}, {kCtrlPort, kCtrlPin}, {kHotPort, kHotPin}, {kColdPort, kColdPin}};
  for (const auto& p : pins) {
    b.pins().set_external(p[0], p[1], false);
    b.pins().watch(p[0], p[1], [this](bool) { update(); });
  }
  // Channels count from 1 and pins from 0, so channel 1 is pin 0 of port 2.
  b.pins().set_external(2, kHeaterChannel - 1, false);
  pwm.listen([this](int, double) { update(); });
  dac.listen([this](uint32_t) { update(); });
  // No time has passed since last_, so this only takes the first inputs, after the pins were
  // pulled low.
  update();
  step_.at(b.now() + step_cycles_);
}

bool PlantModel::power() const {
  return b_.pins().level(kPowerPort, kPowerPin);
}
bool PlantModel::control() const {
  return b_.pins().level(kCtrlPort, kCtrlPin);
}
bool PlantModel::hot() const {
  return b_.pins().level(kHotPort, kHotPin);
}
bool PlantModel::cold() const {
  return b_.pins().level(kColdPort, kColdPin);
}

double PlantModel::heater_duty() const {
  return pwm_.pin_duty(kHeaterChannel);
}

double PlantModel::heater_w() const {
  return power() && control() && hot() ? settings().heater_w * heater_duty() : 0.0;
}

double PlantModel::cooler_level() const {
  return power() && control() && cold() ? dac_.output() : 0.0;
}

void PlantModel::update() {
  const Cycles now = b_.now();
  // When several inputs change at one moment, only the first call integrates; the others just
  // sample again.
  if (now > last_) thermal_.step(to_seconds(now - last_), heat_w_, cool_);
  last_ = now;
  heat_w_ = heater_w();
  cool_ = cooler_level();
}

void PlantModel::on_step() {
  update();
  step_.at(b_.now() + step_cycles_);
}

Thermal PlantModel::peek() const {
  Thermal t = thermal_;
  const Cycles now = b_.now();
  if (now > last_) t.step(to_seconds(now - last_), heat_w_, cool_);
  return t;
}

void PlantModel::set_ambient(double c) {
  // The span already elapsed must be integrated with the old ambient before the new one applies.
  update();
  thermal_.set_ambient(c);
}

double PlantModel::plant_c() {
  update();
  return thermal_.plant_c();
}

double PlantModel::block_c() {
  update();
  return thermal_.block_c();
}

}  // namespace sim
