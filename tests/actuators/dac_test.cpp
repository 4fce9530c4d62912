// The DAC driver on the DAC model: values and wrap-around, BIAS, settling and
// the routing of AOUT to P0.26.
#include <gtest/gtest.h>

#include "LPC17xx.h"
#include "board.h"
#include "dac.h"
#include "dac_model.h"
#include "models/pins.h"
#include "models/sc.h"

namespace {

// The model is built on the board, so `b` must be declared first; it is then also destroyed last.
class DacTest : public ::testing::Test {
 protected:
  sim::Board b;
  sim::DacModel dac{b};
};

TEST_F(DacTest, InitRoutesAoutClocksTheDacAndOutputsZeroWithBiasClear) {
  b.boot([&] {
    SystemInit();
    // The fields of P0.25 are set as well, so that an init writing whole registers instead of
    // P0.26's two bits would fail the checks below. DACR starts nonzero for the same reason: a
    // zero afterwards must come from Dac_init.
    LPC_PINCON->PINMODE1 = 3U << 20 | 3U << 18;  // P0.26 pull-down, P0.25 too
    LPC_PINCON->PINSEL1 = 1U << 18;              // P0.25 on another function
    LPC_DAC->DACR = DACR_BIAS_MSK | (700U << 6);
    Dac_init(LPC_DAC);
    EXPECT_EQ(LPC_PINCON->PINMODE1, 3U << 18);
    EXPECT_EQ(LPC_PINCON->PINSEL1, (2U << 20) | (1U << 18));
    EXPECT_EQ(LPC_DAC->DACR, 0U);
  });
  b.run_for(sim::ms(20));
  ASSERT_TRUE(b.finished());
  EXPECT_TRUE(dac.routed());
  EXPECT_FALSE(dac.bias());
  EXPECT_EQ(dac.code(), 0U);
  EXPECT_DOUBLE_EQ(b.sc().pclk_hz(sim::Pclk::kDac), 100e6);
  // PWM1 still at a quarter of the 100 MHz clock shows that the DAC's divider was changed alone.
  EXPECT_DOUBLE_EQ(b.sc().pclk_hz(sim::Pclk::kPwm1), 25e6);
}

TEST_F(DacTest, ValueKeepsTheLowTenBitsAndReturnsThem) {
  struct Row {
    uint32_t in, returned;
  };
  // Excess bits are dropped, not clamped: 1024 becomes 0, and 0x12345 & 0x3FF is 0x345.
  const Row rows[] = {{511, 511}, {1024, 0}, {1023, 1023}, {0, 0}, {1, 1}, {0x12345, 0x345}};
  b.boot([&] {
    SystemInit();
    Dac_init(LPC_DAC);
    for (const Row& r : rows) {
      EXPECT_EQ(Dac_value(LPC_DAC, r.in), r.returned) << r.in;
      EXPECT_EQ(LPC_DAC->DACR, r.returned << 6) << r.in;
      // Longer than the slower settling time of 2.5 us, so the new code has arrived whatever BIAS
      // is.
      b.idle_for(sim::us(5));
      EXPECT_EQ(dac.code(), r.returned) << r.in;
      EXPECT_DOUBLE_EQ(dac.output(), r.returned / 1024.0) << r.in;
    }
  });
  b.run_for(sim::ms(20));
  EXPECT_TRUE(b.finished());
}

TEST_F(DacTest, OnlyTheSlowRateSetsBiasAndValueWritesKeepIt) {
  b.boot([&] {
    SystemInit();
    Dac_init(LPC_DAC);
    Dac_value(LPC_DAC, 300);
    // A 1 is not the slow rate's constant and must leave BIAS clear.
    Dac_setBias(LPC_DAC, 1);
    EXPECT_EQ(LPC_DAC->DACR, 300U << 6);
    Dac_setBias(LPC_DAC, DAC_MAXRATE_400kHz);
    EXPECT_EQ(LPC_DAC->DACR, DACR_BIAS_MSK | (300U << 6));
    Dac_value(LPC_DAC, 1023);
    EXPECT_EQ(LPC_DAC->DACR, DACR_BIAS_MSK | (1023U << 6));
    Dac_setBias(LPC_DAC, DAC_MAXRATE_1MHz);
    EXPECT_EQ(LPC_DAC->DACR, 1023U << 6);
    Dac_value(LPC_DAC, 5);
    EXPECT_EQ(LPC_DAC->DACR, 5U << 6);
  });
  b.run_for(sim::ms(20));
  EXPECT_TRUE(b.finished());
}

// Brackets the settling time from both sides: the code must not have arrived 20 cycles before the
// limit and must be there at the limit.
TEST_F(DacTest, BiasSelectsTheSettlingTime) {
  struct Row {
    uint32_t bias;
    sim::Cycles settled_after;
  };
  const Row rows[] = {{DAC_MAXRATE_1MHz, sim::us(1)}, {DAC_MAXRATE_400kHz, sim::us(2.5)}};
  b.boot([&] {
    SystemInit();
    Dac_init(LPC_DAC);
    uint32_t code = 100;
    for (const Row& r : rows) {
      Dac_setBias(LPC_DAC, r.bias);
      b.idle_for(sim::us(10));
      // A fresh code per row, 200 and then 300, so the value left by the previous row cannot
      // satisfy the check.
      code += 100;
      Dac_value(LPC_DAC, code);
      const sim::Cycles written = b.now();
      b.idle_for(r.settled_after - 20);
      EXPECT_NE(dac.code(), code) << "bias " << r.bias;
      // The rest of the wait is counted from `written`, so cycles spent since then are not added
      // to it.
      b.idle_for(written + r.settled_after - b.now());
      EXPECT_EQ(dac.code(), code) << "bias " << r.bias;
    }
  });
  b.run_for(sim::ms(20));
  EXPECT_TRUE(b.finished());
}

TEST_F(DacTest, OutputReachesThePinOnlyWhileP026IsAout) {
  b.boot([&] {
    SystemInit();
    Dac_value(LPC_DAC, 511);  // before Dac_init: P0.26 is still GPIO
    b.idle_for(sim::us(5));
    EXPECT_EQ(dac.code(), 511U);
    // The converter has settled on 511, yet the output reads zero until the pin is routed.
    EXPECT_EQ(dac.output(), 0.0);
    Dac_init(LPC_DAC);
    Dac_value(LPC_DAC, 511);
    b.idle_for(sim::us(5));
    EXPECT_DOUBLE_EQ(dac.output(), 511.0 / 1024.0);
  });
  b.run_for(sim::ms(20));
  EXPECT_TRUE(b.finished());
}

// The two macros differ above the range: DAC_VALIM takes 1024 to 1023, while DAC_VALUE masks it to
// 0.
TEST(DacLimits, ValimClampsToTheTenBitRangeAndValueTakesTheLowBits) {
  struct Row {
    int in, clamped;
  };
  const Row rows[] = {{-51, 0},     {-1, 0},      {0, 0},      {511, 511},
                      {1023, 1023}, {1024, 1023}, {1074, 1023}};
  for (const Row& r : rows) EXPECT_EQ(DAC_VALIM(r.in), r.clamped) << r.in;
  EXPECT_EQ(DAC_VALUE(511), 511U << 6);
  EXPECT_EQ(DAC_VALUE(1024), 0U);
  EXPECT_EQ(DAC_VALUE(0xFFFF), 0x3FFU << 6);
}

}  // namespace
