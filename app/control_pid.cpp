// PID control: controller 0 of the PID bank, velocity form, varies the heater
// duty while all four outputs are on and the DAC sits at its middle level.
#include "control_frame.h"
#include "dac.h"
#include "main.h"
#include "pid.h"
#include "pwm.h"

namespace {

const char caTit_20[] = "Menu control PID\r\n\n";

FrameState st;
rpid rpid_val;

void drive_on(const IODig& od, uint8_t row) {
  Iodig_setPinState(LPC_GPIO, od.g, od.p, GPIO_HIGH);
  Frame_drawOutput(row, true);
}

void entered(FrameState&) {
  Pid_setParam(0, 1, static_cast<rpid>(Csg_Temp), 0.0, 1.0, 0.2, 0.0, 0.0, 100.0, 0.5, 1.0, 0.0);
}

void start(FrameState&) {
  drive_on(OD_Power, 9);
  drive_on(OD_Ctrl, 10);
  drive_on(OD_Cold, 12);
  drive_on(OD_Hot, 11);
  oDac = 511;
  Dac_value(LPC_DAC, 511);
}

void step(FrameState&) {
  rpid_val = Pid_calc(0, static_cast<rpid>(temp_flt[OW_SPLANTA]), static_cast<rpid>(Csg_Temp));
  oPwm = static_cast<int16_t>(rpid_val);  // truncation toward zero
  oPwm = static_cast<int16_t>(PWM_VALIM(oPwm));
  PWM_set(PWM_OUT, static_cast<uint32_t>(oPwm));
  Frame_park();
}

struct PidMode {
  static constexpr uint32_t kStepLimit = 20;
  static void entered(FrameState& s) { ::entered(s); }
  static void key(FrameState&, char) {}
  static void start(FrameState& s) { ::start(s); }
  static void step(FrameState& s) { ::step(s); }
};

}  // namespace

void Control_Pid(void) {
  Frame_run<PidMode>(st, Frame_closedLoopScreen(caTit_20));
}
