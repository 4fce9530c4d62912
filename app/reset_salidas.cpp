// ResetSalidas: every actuator to its rest state, shown on the mode screen.
#include "dac.h"
#include "iodig.h"
#include "main.h"
#include "printf_io.h"
#include "pwm.h"

void ResetSalidas(void) {
  // The four outputs in turn, each drawn "off" on its row right after its pin
  // goes low; their directions are not touched.
  const IODig* const outputs[] = {&OD_Power, &OD_Ctrl, &OD_Hot, &OD_Cold};
  int row = 9;
  for (const IODig* out : outputs) {
    Iodig_setPinState(LPC_GPIO, out->g, out->p, GPIO_LOW);
    PrintF_print(COMM_USER, VT100_POS, row++, VT100_PYIO, "off");
  }
  oDac = 0;
  Dac_value(LPC_DAC, 0);
  oPwm = 0;
  PWM_set(PWM_OUT, 0);
}
