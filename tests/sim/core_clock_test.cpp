// The simulated core counts at the CCLK that the clock registers set: a
// SysTick period of LOAD + 1 core cycles and the counted active wait (7140
// passes a millisecond at 100 MHz) take as long as on the chip at that clock.
#include <gtest/gtest.h>

#include <vector>

#include "LPC17xx.h"
#include "board.h"

extern "C" void SystemInit(void);

namespace {

struct Clock {
  uint32_t cclkcfg;  // PLL0 at 400 MHz divided by CCLKCFG + 1
  uint32_t mhz;
};

std::vector<sim::Cycles> g_ticks;
sim::Cycles g_busy_took = 0;
uint32_t g_cclkcfg = 0;

void systick_handler() {
  g_ticks.push_back(sim::Board::get().now());
}

class CoreClock : public ::testing::TestWithParam<Clock> {};

TEST_P(CoreClock, SysTickLoadForOneMillisecondAndSevenThousandPassesTakeTheirTime) {
  const Clock c = GetParam();
  g_cclkcfg = c.cclkcfg;
  sim::Board b;
  b.cpu().set_handler(sim::kExcSysTick, systick_handler);
  sim::Cycles started = 0;
  b.boot([&started, load = c.mhz * 1000 - 1] {
    SystemInit();
    LPC_SC->CCLKCFG = g_cclkcfg;
    const sim::Cycles before = sim::Board::get().now();
    HAL_BUSY_PASSES(7140);
    g_busy_took = sim::Board::get().now() - before;
    SysTick->LOAD = load;
    SysTick->VAL = 0;
    started = sim::Board::get().now();
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  });
  b.run_for(sim::ms(30));
  // 7140 passes are 100,000 core cycles: 1 ms at 100 MHz, 2 ms at 50 MHz.
  EXPECT_EQ(g_busy_took, sim::ms(100.0 / c.mhz));
  ASSERT_GE(g_ticks.size(), 5U);
  // The first request comes LOAD core cycles after the start (and the
  // exception entry), then one every LOAD + 1: exactly 1 ms apart.
  EXPECT_EQ(g_ticks[0] - started, sim::ms(1) - sim::ms(1) / (c.mhz * 1000) + 12);
  for (size_t i = 1; i < g_ticks.size(); ++i) {
    EXPECT_EQ(g_ticks[i] - g_ticks[i - 1], sim::ms(1)) << "tick " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cclk, CoreClock,
                         ::testing::Values(Clock{3, 100}, Clock{4, 80}, Clock{7, 50}),
                         [](const auto& info) { return std::to_string(info.param.mhz) + "MHz"; });

}  // namespace
