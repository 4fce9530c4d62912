// The heater PWM driver on the PWM1 model: duties seen on the pins, the
// latch at the period start, the fall-back channel, and the failure paths.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "board.h"
#include "models/pins.h"
#include "models/sc.h"
#include "portable.h"
#include "pwm.h"
#include "pwm_model.h"

namespace {

// In CPU cycles: at 100 MHz one count of the 25 MHz PWM clock takes 4 cycles, so 100 counts take
// 400.
constexpr sim::Cycles kPeriod = 400;  // 100 counts at 25 MHz: 4 us

class PwmTest : public ::testing::Test {
 protected:
  sim::Board b;
  sim::PwmModel pwm{b};
};

TEST_F(PwmTest, InitRunsEveryChannelAtZeroWithA250kHzCarrier) {
  b.boot([&] {
    SystemInit();
    // Another peripheral's clock field must survive the PWM clock set-up.
    LPC_SC->PCLKSEL0 = LPC_SC->PCLKSEL0 | (1U << 6);  // UART0 at CCLK
    EXPECT_EQ(PWM_init(100), 1);
  });
  b.run_for(sim::ms(20));
  ASSERT_TRUE(b.finished());
  EXPECT_TRUE(pwm.running());
  EXPECT_DOUBLE_EQ(b.sc().pclk_hz(sim::Pclk::kPwm1), 25e6);
  // UART0 keeps its 100 MHz only if PWM_init changes its own field of PCLKSEL0 and leaves the
  // other bits alone.
  EXPECT_DOUBLE_EQ(b.sc().pclk_hz(sim::Pclk::kUart0), 100e6);
  EXPECT_DOUBLE_EQ(pwm.period_cycles(), static_cast<double>(kPeriod));
  for (int ch = 1; ch <= 6; ++ch) {
    EXPECT_EQ(b.pins().function(2, ch - 1), 1U) << "P2." << ch - 1;
    EXPECT_EQ(pwm.pin_duty(ch), 0.0) << "channel " << ch;
  }
  for (int pin = 6; pin < 16; ++pin) EXPECT_EQ(b.pins().function(2, pin), 0U) << "P2." << pin;
}

TEST_F(PwmTest, SetWritesTheChannelAndFallsBackToChannelOne) {
  struct Row {
    uint32_t chn, value;
    int channel;  // the channel that must show the value
    double duty;
  };
  // Channels 0, 7, 9 and 0xFFFFFFFF lie outside 1 to 6 and land on channel 1. A value of 150
  // exceeds the 100-count period and shows as full duty.
  const Row rows[] = {
      {1, 50, 1, 0.50}, {0, 30, 1, 0.30}, {9, 30, 1, 0.30},         {1, 150, 1, 1.0},
      {1, 100, 1, 1.0}, {1, 0, 1, 0.0},   {2, 25, 2, 0.25},         {3, 99, 3, 0.99},
      {6, 75, 6, 0.75}, {7, 10, 1, 0.10}, {0xFFFFFFFF, 1, 1, 0.01},
  };
  b.boot([&] {
    SystemInit();
    ASSERT_EQ(PWM_init(100), 1);
    double expected[7] = {};
    for (const Row& r : rows) {
      EXPECT_EQ(PWM_set(r.chn, r.value), 1);
      // Expectations carry over from row to row, since a channel keeps its duty until it is set
      // again: after the row for channel 3, channel 2 must still show 0.25.
      expected[r.channel] = r.duty;
      // A new duty waits for the next period start, so two periods guarantee that it has latched.
      b.idle_for(2 * kPeriod);
      for (int ch = 1; ch <= 6; ++ch) {
        EXPECT_DOUBLE_EQ(pwm.pin_duty(ch), expected[ch])
            << "PWM_set(" << r.chn << ", " << r.value << "), channel " << ch;
      }
    }
  });
  b.run_for(sim::ms(30));
  EXPECT_TRUE(b.finished());
}

TEST_F(PwmTest, ANewDutyTakesEffectAtTheNextPeriodStartWithoutEventsPerPeriod) {
  std::vector<sim::Cycles> changes;
  pwm.listen([&](int ch, double) {
    if (ch == 1) changes.push_back(b.now());
  });
  sim::Cycles set_at = 0;
  b.boot([&] {
    SystemInit();
    PWM_init(100);
    b.idle_for(kPeriod * 10 + kPeriod / 3);  // well inside a period
    set_at = b.now();
    PWM_set(1, 50);
    EXPECT_EQ(pwm.pin_duty(1), 0.0);  // the shadow register waits for the latch
    b.idle_for(sim::ms(10));          // 2500 periods
  });
  b.run_for(sim::ms(40));
  ASSERT_TRUE(b.finished());
  // PWM_init leaves channel 1 at 0, which is no change to the listener, so the step to 50 % is the
  // single entry.
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_GT(changes[0], set_at);
  EXPECT_LE(changes[0] - set_at, kPeriod);
  EXPECT_EQ(pwm.pin_duty(1), 0.5);
  // One latch after PWM_init and one after PWM_set: nothing happens per period.
  EXPECT_EQ(pwm.latches(), 2U);
}

TEST_F(PwmTest, PinShowsItsGpioLevelWhenNotRoutedToThePwm) {
  b.boot([&] {
    SystemInit();
    PWM_init(100);
    PWM_set(1, 50);
    b.idle_for(2 * kPeriod);
    EXPECT_EQ(pwm.pin_duty(1), 0.5);
    // The write returns P2.0 to P2.15 to GPIO. From here pin_duty follows the pin's level, 1.0 or
    // 0.0, while channel_duty still reports the 0.5 set in the block.
    LPC_PINCON->PINSEL4 = 0;  // P2.0 back to GPIO, driven high
    LPC_GPIO[2].FIODIR = 1;
    LPC_GPIO[2].FIOSET = 1;
    EXPECT_EQ(pwm.pin_duty(1), 1.0);
    EXPECT_EQ(pwm.channel_duty(1), 0.5);
    LPC_GPIO[2].FIOCLR = 1;
    EXPECT_EQ(pwm.pin_duty(1), 0.0);
  });
  b.run_for(sim::ms(30));
  EXPECT_TRUE(b.finished());
}

TEST_F(PwmTest, SetBeforeInitReturnsZeroAndChangesNothing) {
  b.boot([&] {
    SystemInit();
    EXPECT_EQ(PWM_set(1, 50), 0);
  });
  b.run_for(sim::ms(20));
  ASSERT_TRUE(b.finished());
  EXPECT_EQ(pwm.written_match(1), 0U);
  EXPECT_EQ(pwm.pending_latches(), 0U);
  EXPECT_FALSE(pwm.running());
}

TEST_F(PwmTest, InitWithTheKernelHeapExhaustedReturnsZeroAndLeavesTheHardwareUntouched) {
  uint32_t pconp_before = 0, pconp_after = 0, pclksel_before = 0, pclksel_after = 0;
  b.boot([&] {
    SystemInit();
    vPortHeapRestrict(0);
    // Clearing the PWM1 power bit first gives the check its force: if PWM_init switched the block
    // on before its allocation failed, PCONP would differ afterwards.
    LPC_SC->PCONP = LPC_SC->PCONP & ~(1U << 6);
    pconp_before = LPC_SC->PCONP;
    pclksel_before = LPC_SC->PCLKSEL0;
    EXPECT_EQ(PWM_init(100), 0);
    pconp_after = LPC_SC->PCONP;
    pclksel_after = LPC_SC->PCLKSEL0;
    EXPECT_EQ(LPC_PINCON->PINSEL4, 0U);
    EXPECT_EQ(PWM_set(1, 50), 0);
  });
  b.run_for(sim::ms(20));
  ASSERT_TRUE(b.finished());
  EXPECT_EQ(pconp_after, pconp_before);
  EXPECT_EQ(pclksel_after, pclksel_before);
  EXPECT_FALSE(b.sc().powered(sim::PwmModel::kPconpBit));
  EXPECT_FALSE(pwm.running());
}

// ---- Uses of the block the model does not serve stop the run loudly ----
void run_on_pwm(void (*body)()) {
  // EXPECT_DEATH runs this in a child process, so the run that stops there does not end the test
  // program.
  sim::Board b;
  sim::PwmModel pwm(b);
  b.boot([&] {
    SystemInit();
    body();
  });
  b.run_for(sim::ms(20));
}

void period_set_up() {
  // Bit 1 of MCR restarts the counter on a match with MR0, which makes MR0 the period of 100
  // counts.
  LPC_PWM1->MCR = 2;
  LPC_PWM1->MR0 = 100;
}

TEST(PwmDeathTest, ModesTheModelDoesNotServeAreReported) {
  EXPECT_DEATH(run_on_pwm([] { LPC_PWM1->PCR = 1U << 2; }), "PWM1: double-edge");
  EXPECT_DEATH(run_on_pwm([] {
                 period_set_up();
                 // TCR bit 0 starts the counter; bit 3, PWM mode, is missing. The value 9 used
                 // further down sets both.
                 LPC_PWM1->TCR = 1;
               }),
               "PWM1: counter enabled without PWM mode");
  EXPECT_DEATH(run_on_pwm([] {
                 period_set_up();
                 LPC_PWM1->TCR = 9;
                 LPC_PWM1->MCR = 3;  // interrupt on MR0
               }),
               "PWM1: MCR 0x00000003 while counting");
  EXPECT_DEATH(run_on_pwm([] {
                 LPC_SC->PCONP = LPC_SC->PCONP & ~(1U << 6);
                 LPC_PWM1->MR1 = 5;
               }),
               "PWM1: register access while the block is unpowered");
  EXPECT_DEATH(run_on_pwm([] {
                 // period_set_up is not used here because it would fill MR0. The expected text is
                 // a regular expression, hence its escaped brackets.
                 LPC_PWM1->MCR = 2;
                 LPC_PWM1->TCR = 9;  // MR0 still 0
               }),
               "PWM1: counter running with a period \\(MR0\\) of 0");
}

}  // namespace
