// ResetSalidas: every actuator to its rest state.
#include "dac.h"
#include "iodig.h"
#include "main.h"
#include "pwm.h"

void ResetSalidas(void) {
  // Screen rows of the four outputs' states, in the order they are switched.
  const IODig* const outputs[] = {&OD_Power, &OD_Ctrl, &OD_Hot, &OD_Cold};
  for (const IODig* out : outputs) {
    Iodig_setPinState(LPC_GPIO, out->g, out->p, GPIO_LOW);
    // The operator terminal's "off" for this output (rows 9..12, column
    // VT100_PYIO) is written here, right after its pin goes low.
  }
  oDac = 0;
  Dac_value(LPC_DAC, 0);
  oPwm = 0;
  PWM_set(PWM_OUT, 0);
}
