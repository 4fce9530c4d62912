// ResetSalidas: every output low whatever it was, directions kept, each drawn
// "off" on its screen row, then the DAC and then the heater PWM at 0.
#include <gtest/gtest.h>

#include <vector>

#include "LPC17xx.h"
#include "board.h"
#include "dac.h"
#include "dac_model.h"
#include "firmware_seam.h"
#include "main.h"
#include "models/pins.h"
#include "printf_io.h"
#include "pwm.h"
#include "pwm_model.h"
#include "station.h"
#include "vt100_screen.h"

namespace {

TEST(ResetSalidas, DrivesTheOutputsLowInOrderThenZeroesTheDacThenThePwm) {
  sim::Station st;
  sim::Board& b = st.board();
  sim::PwmModel& pwm = st.pwm();
  sim::DacModel& dac = st.dac();
  IODig* const outputs[] = {&OD_Power, &OD_Ctrl, &OD_Hot, &OD_Cold};
  std::vector<sim::Cycles> fell(4, sim::kNever);
  b.boot([&] {
    host_install_vectors();
    SystemInit();
    PrintF_start(COMM_USER, BAUD_USER);
    Dac_init(LPC_DAC);
    PWM_init(PWM_RATE);
    for (IODig* o : outputs) {
      Iodig_setPinDir(LPC_GPIO, o->g, o->p, GPIO_OUT);
      Iodig_setPinState(LPC_GPIO, o->g, o->p, GPIO_HIGH);
    }
    Iodig_setPinDir(LPC_GPIO, OD_Cold.g, OD_Cold.p, GPIO_IN);   // an input stays one
    Iodig_setPinState(LPC_GPIO, OD_Hot.g, OD_Hot.p, GPIO_LOW);  // already low stays low
    oDac = 767;
    Dac_value(LPC_DAC, 767);
    oPwm = 40;
    PWM_set(PWM_OUT, 40);
    b.idle_for(sim::us(10));
    for (int i = 0; i < 4; ++i) {
      b.pins().watch(outputs[i]->g, outputs[i]->p, [&fell, &b, i](bool high) {
        if (!high) fell[i] = b.now();
      });
    }
    ResetSalidas();
    b.idle_for(sim::us(10));
  });
  b.run_for(sim::ms(200));  // the four screen writes take about 25 ms at 19200 bit/s
  ASSERT_TRUE(b.finished());

  for (IODig* o : outputs) EXPECT_FALSE(b.pins().latch(o->g, o->p)) << int{o->p};
  EXPECT_TRUE(b.pins().output(OD_Power.g, OD_Power.p));
  EXPECT_TRUE(b.pins().output(OD_Ctrl.g, OD_Ctrl.p));
  EXPECT_TRUE(b.pins().output(OD_Hot.g, OD_Hot.p));
  EXPECT_FALSE(b.pins().output(OD_Cold.g, OD_Cold.p));
  EXPECT_EQ(oDac, 0);
  EXPECT_EQ(oPwm, 0);
  EXPECT_EQ(dac.code(), 0U);
  EXPECT_EQ(pwm.pin_duty(PWM_OUT), 0.0);

  // Power, then Control (Hot was low already), the DAC, the PWM last.
  ASSERT_NE(fell[0], sim::kNever);
  ASSERT_NE(fell[1], sim::kNever);
  EXPECT_EQ(fell[2], sim::kNever);
  EXPECT_LT(fell[0], fell[1]);
  EXPECT_LT(fell[1], dac.written_at());
  EXPECT_LT(dac.written_at(), pwm.match_written_at(PWM_OUT));

  // "off" at column 21 of rows 9 to 12, whatever each output was.
  sim::Vt100Screen screen;
  screen.feed(st.buffer(COMM_USER)->text());
  for (int row = 9; row <= 12; ++row) EXPECT_EQ(screen.text(row, VT100_PYIO, 3), "off") << row;
}

}  // namespace
