// Manual control: the four digital outputs with their interlock chain, the
// DAC level and the heater duty, each in coarse and fine steps. An output's
// state is never kept: it is read back from its pin each time.
#include "control_frame.h"
#include "dac.h"
#include "main.h"
#include "pwm.h"
#include "task.h"

namespace {

const char caTit_20[] = "Menu control manual\r\n\n";
const char caTit_21[] = "I/O Digital        [OUT]       \r\n";
const char caTit_22[] = "Power ....... P    [off]       \r\n";
const char caTit_23[] = "Control ..... O    [off]       \r\n";
const char caTit_24[] = "Hot ......... H    [off]       \r\n";
const char caTit_25[] = "Cold ........ C    [off]       \r\n";
const char caTit_26[] = "                               \r\n";
const char caTit_31[] = "Comandos\r\n";
const char caTit_32[] = "Reset Stamp.. S                \r\n";
const char caTit_33[] = "Reset ....... R                \r\n";
const char caTit_34[] = "Salir ....... X                \r\n\n";
const char caTit_35[] = "Seleccione una opcion: ";
const char caTit_41[] = "OneWire DS18B20  [planta]  [bloque]\r\n";
const char caTit_42[] = "Temperatura oC   [      ]  [      ]\r\n";
const char caTit_51[] = "Out DAC %         [   0 ]     \r\n";
const char caTit_52[] = "              J<< j< K >l >>L \r\n";
const char caTit_53[] = "Out PWM %         [   0 ]     \r\n";
const char caTit_54[] = "              B<< b< N >m >>M \r\n";

constexpr uint8_t kRowPower = 9;
constexpr uint8_t kRowCtrl = 10;
constexpr uint8_t kRowHot = 11;
constexpr uint8_t kRowCold = 12;

FrameState st;

bool reads_on(const IODig& od) {
  return Iodig_getPinState(LPC_GPIO, od.g, od.p) != 0;
}

// Writes the opposite level, lets the other tasks run once, and returns the
// level read back, which decides what follows.
bool toggle(const IODig& od) {
  const uint8_t was = Iodig_getPinState(LPC_GPIO, od.g, od.p);
  Iodig_setPinState(LPC_GPIO, od.g, od.p, was != 0 ? GPIO_LOW : GPIO_HIGH);
  vTaskDelay(0);
  return reads_on(od);
}

// Writes low without reading the pin first, so an output that is already off just stays off and
// its text is rewritten.
void switch_off(const IODig& od, uint8_t row) {
  Iodig_setPinState(LPC_GPIO, od.g, od.p, GPIO_LOW);
  Frame_drawOutput(row, false);
}

// Key steps of 51 and 10 counts are about 5% and 1%: from 511, shown as 50, L gives 562, shown as
// 55. The value kept is the one that went through DAC_VALIM, so the next key steps from there.
void set_dac(int value) {
  oDac = static_cast<int16_t>(DAC_VALIM(value));
  Dac_value(LPC_DAC, static_cast<uint32_t>(oDac));
}

// The limit must come before the unsigned cast: from 3, B gives -2, which becomes 0 instead of a
// huge count. The next idle refresh shows the new duty, because oPwm then differs from oPwm_old.
void set_pwm(int value) {
  oPwm = static_cast<int16_t>(PWM_VALIM(value));
  PWM_set(PWM_OUT, static_cast<uint32_t>(oPwm));
}

void key(FrameState&, char k) {
  switch (k) {
    case 'P':
    case 'p':
      // If the pin still reads low after high was written, Power counts as off, and Control, Hot
      // and Cold are switched off with it. Switching Power on again does not bring them back.
      if (toggle(OD_Power)) {
        Frame_drawOutput(kRowPower, true);
      } else {
        Frame_drawOutput(kRowPower, false);
        switch_off(OD_Ctrl, kRowCtrl);
        switch_off(OD_Hot, kRowHot);
        switch_off(OD_Cold, kRowCold);
      }
      Frame_park();
      return;
    case 'O':
    case 'o':
      // Control can only be toggled while Power is on. A refused key has drawn nothing, so it
      // returns without parking the cursor.
      if (!reads_on(OD_Power)) return;
      if (toggle(OD_Ctrl)) {
        Frame_drawOutput(kRowCtrl, true);
      } else {
        Frame_drawOutput(kRowCtrl, false);
        switch_off(OD_Hot, kRowHot);
        switch_off(OD_Cold, kRowCold);
      }
      Frame_park();
      return;
    case 'H':
    case 'h':
    case 'C':
    case 'c': {
      // Hot and Cold each need Power and Control, but neither checks the other, so both can be on
      // together.
      if (!reads_on(OD_Power) || !reads_on(OD_Ctrl)) return;
      const bool hot = k == 'H' || k == 'h';
      Frame_drawOutput(hot ? kRowHot : kRowCold, toggle(hot ? OD_Hot : OD_Cold));
      Frame_park();
      return;
    }
    // The DAC and PWM keys are outside the interlock and change their values with Power off too.
    case 'J':
      set_dac(oDac - 51);
      return;
    case 'j':
      set_dac(oDac - 10);
      return;
    case 'K':
    case 'k':
      set_dac(511);
      return;
    case 'l':
      set_dac(oDac + 10);
      return;
    case 'L':
      set_dac(oDac + 51);
      return;
    case 'B':
      set_pwm(oPwm - 5);
      return;
    case 'b':
      set_pwm(oPwm - 1);
      return;
    case 'N':
    case 'n':
      set_pwm(50);
      return;
    case 'm':
      set_pwm(oPwm + 1);
      return;
    case 'M':
      set_pwm(oPwm + 5);
      return;
    default:
      return;
  }
}

// Frame_run names all of these members, so even the empty ones must exist, although the manual
// layout never yields kStart or a due step. The :: in key() matters: a plain key would find the
// member itself and recurse without end.
struct ManualMode {
  static constexpr uint32_t kStepLimit = 0;  // no control step
  static void entered(FrameState&) {}
  static void key(FrameState& s, char k) { ::key(s, k); }
  static void start(FrameState&) {}
  static void step(FrameState&) {}
};

}  // namespace

void Control_Manual(void) {
  static const ModeScreen screen{Layout::kManual,
                                 {caTit_20, caTit_21, caTit_22, caTit_23, caTit_24, caTit_25,
                                  caTit_26, caTit_31, caTit_32, caTit_33, caTit_34, caTit_35},
                                 {caTit_41, caTit_42, caTit_51, caTit_52, caTit_53, caTit_54}};
  Frame_run<ManualMode>(st, screen);
}
