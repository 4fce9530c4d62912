// On/off and band control: "Hot" and the DAC cooling level switched from the
// plant temperature and the setpoint at every step, without hysteresis.
#include "control_frame.h"
#include "dac.h"
#include "main.h"
#include "pwm.h"

namespace {

const char caTit_20[] = "Menu control On / Off\r\n\n";
const char caTiB_20[] = "Menu control Bandas \r\n\n";

FrameState st;
// step() receives only the frame state, so the variant reaches it through here; any value but 'O'
// means band control.
uint8_t s_uTipo;

// The screen shows the level written, not one read back from the pin.
void drive(const IODig& od, uint8_t level, uint8_t row) {
  Iodig_setPinState(LPC_GPIO, od.g, od.p, level);
  Frame_drawOutput(row, level == GPIO_HIGH);
}

// Hot is not touched here; the first step sets it.
void start(FrameState&) {
  drive(OD_Power, GPIO_HIGH, 9);
  drive(OD_Ctrl, GPIO_HIGH, 10);
  drive(OD_Cold, GPIO_HIGH, 12);
  oDac = 511;
  Dac_value(LPC_DAC, 511);
  oPwm = 100;
  PWM_set(PWM_OUT, 100);
}

// Band example with setpoint 50 and band 2: below 48 Hot is on with DAC 255, from 48 to just under
// 50 on with 511, from 50 to 52 off with 767, above 52 off with 1023. In 'O' mode the only split
// is at 50: 511 below it, 1023 from there up.
void step(FrameState&) {
  const float t = temp_flt[OW_SPLANTA];
  const float sp = Csg_Temp;
  const float bw = Ctrl_Banda1;
  bool hot;
  int16_t dac;
  if (s_uTipo == 'O') {
    hot = t < sp;
    dac = hot ? 511 : 1023;
  } else if (t + bw < sp) {
    hot = true;
    dac = 255;
  } else if (t < sp) {
    hot = true;
    dac = 511;
  } else if (t - bw > sp) {
    hot = false;
    dac = 1023;
  } else {
    hot = false;
    dac = 767;
  }
  drive(OD_Hot, hot ? GPIO_HIGH : GPIO_LOW, 11);
  oDac = dac;
  Dac_value(LPC_DAC, static_cast<uint32_t>(oDac));
  Frame_park();
}

struct OnOffMode {
  static constexpr uint32_t kStepLimit = 10;
  static void entered(FrameState&) {}
  static void key(FrameState&, char) {}
  static void start(FrameState& s) { ::start(s); }
  static void step(FrameState& s) { ::step(s); }
};

}  // namespace

void Control_OnOff(uint8_t uTipo) {
  s_uTipo = uTipo;
  Frame_run<OnOffMode>(st, Frame_closedLoopScreen(uTipo == 'O' ? caTit_20 : caTiB_20));
}
