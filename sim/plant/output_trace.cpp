/*
 * Feeds a VCD writer from the pins and from listeners on the PWM and DAC models, without polling.
 * The listeners hold references to the writer and the PWM model, so both must outlive the last
 * callback.
 */
#include "output_trace.h"

#include <cmath>
#include <cstdint>

#include "../core/board.h"
#include "../models/pins.h"
#include "../trace/vcd.h"
#include "dac_model.h"
#include "plant_model.h"
#include "pwm_model.h"

namespace sim {

void trace_output_pins(VcdWriter& vcd, Board& b) {
  vcd.trace_pin(b.pins(), PlantModel::kPowerPort, PlantModel::kPowerPin, "power");
  vcd.trace_pin(b.pins(), PlantModel::kCtrlPort, PlantModel::kCtrlPin, "control");
  vcd.trace_pin(b.pins(), PlantModel::kHotPort, PlantModel::kHotPin, "hot");
  vcd.trace_pin(b.pins(), PlantModel::kColdPort, PlantModel::kColdPin, "cold");
}

void trace_output_values(VcdWriter& vcd, PwmModel& pwm, DacModel& dac) {
  const int duty = vcd.add("pwm1_1_duty", 7, 0);
  // The duty passed in is ignored in favour of pin_duty(). A duty of 0.784 is stored as 78, and 7
  // bits hold up to 127.
  pwm.listen([&vcd, &pwm, duty](int ch, double) {
    if (ch != PlantModel::kHeaterChannel) return;
    vcd.set(duty, static_cast<uint64_t>(std::lround(100.0 * pwm.pin_duty(ch))));
  });
  const int code = vcd.add("dac_code", 10, dac.code());
  dac.listen([&vcd, code](uint32_t c) { vcd.set(code, c); });
}

void trace_outputs(VcdWriter& vcd, Board& b, PwmModel& pwm, DacModel& dac) {
  trace_output_pins(vcd, b);
  trace_output_values(vcd, pwm, dac);
}

}  // namespace sim
