// Match registers that share a value act together at one count: every
// enabled flag is set, and a reset with a stop leaves the counter at zero.
#include <gtest/gtest.h>

#include "LPC17xx.h"
#include "board.h"
#include "timer.h"

namespace {

struct SharedCase {
  const char* what;
  uint32_t mcr;
  uint32_t ir;    // flags after the match
  uint32_t tc;    // counter after the match and 5 more counts' time
  uint32_t tcr;   // enable cleared by a stop
  uint64_t irqs;  // interrupt requests counted
};

void PrintTo(const SharedCase& c, std::ostream* os) {
  *os << c.what;
}

class SharedMatch : public testing::TestWithParam<SharedCase> {};

// MR0 and MR1 both hold 20; MR2 at 40 is an interrupt only, to show where the
// counter went on after a reset.
TEST_P(SharedMatch, ActionsOfEveryChannelApplyAtTheSharedCount) {
  const SharedCase c = GetParam();
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.boot([&] {
    // Clocks untouched: 4 MHz IRC, PCLK 1 MHz, one count a microsecond.
    LPC_TIM1->TCR = 2;
    LPC_TIM1->PR = 0;
    LPC_TIM1->MR0 = 20;
    LPC_TIM1->MR1 = 20;
    LPC_TIM1->MR2 = 40;
    LPC_TIM1->MCR = c.mcr;
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(25.5));
    EXPECT_EQ(LPC_TIM1->IR, c.ir);
    EXPECT_EQ(LPC_TIM1->TC, c.tc);
    EXPECT_EQ(LPC_TIM1->TCR, c.tcr);
    LPC_TIM1->TCR = 2;
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(t1.interrupt_requests(), c.irqs);
}

INSTANTIATE_TEST_SUITE_P(
    TimerModel, SharedMatch,
    testing::Values(SharedCase{"both interrupt", 011, 3, 25, 1, 2},
                    SharedCase{"one interrupts, the other resets", 021, 1, 4, 1, 1},
                    SharedCase{"one channel resets and stops", 006, 0, 0, 0, 0},
                    SharedCase{"MR0 resets, MR1 interrupts and stops", 052, 2, 0, 0, 1},
                    SharedCase{"MR0 interrupts and stops, MR1 interrupts", 015, 3, 20, 0, 2}),
    [](const testing::TestParamInfo<SharedCase>& i) { return "Case" + std::to_string(i.index); });

}  // namespace
