// The TIMER model seen from firmware: periods from the prescaler and a
// reset on match (also after a new PR or PCLK), flags only for enabled matches, write-one-to-clear,
// stop on match, the counter held while TCR resets it, and the power bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "LPC17xx.h"
#include "board.h"
#include "timer.h"

namespace {

std::vector<sim::Cycles> g_entries;

void timer0_handler() {
  g_entries.push_back(sim::Board::get().now());
  LPC_TIM0->IR = 1;
}

// Firmware side: TIMER0 from a hold, with interrupt and reset on MR0, until
// five interrupts; `started` is the time of the start.
void count_five_periods(uint32_t pr, uint32_t mr, sim::Cycles& started) {
  NVIC_EnableIRQ(TIMER0_IRQn);
  LPC_TIM0->TCR = 2;
  LPC_TIM0->PR = pr;
  LPC_TIM0->MR0 = mr;
  LPC_TIM0->MCR = 3;  // interrupt and reset on MR0
  started = sim::Board::get().now();
  LPC_TIM0->TCR = 1;
  while (g_entries.size() < 5) HAL_SPIN();
  LPC_TIM0->TCR = 2;
}

struct PeriodCase {
  uint32_t pr;
  uint32_t mr;
};

void PrintTo(const PeriodCase& c, std::ostream* os) {
  *os << "PR " << c.pr << " MR " << c.mr;
}

class TimerPeriod : public testing::TestWithParam<PeriodCase> {};

// A reset on MR0 runs MR0 + 1 counts a period; each count is PR + 1 PCLKs of
// 4 core cycles (CCLK/4 after reset's clock set-up is replaced by 100 MHz).
TEST_P(TimerPeriod, ResetOnMatchRunsMrPlusOneCountsOfPrPlusOnePclks) {
  const PeriodCase c = GetParam();
  sim::Board b;
  sim::TimerModel t0(b, 0);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, timer0_handler);
  sim::Cycles started = 0;
  const double pclk_cycles = b.sc().cycles_per_pclk(sim::Pclk::kTimer0);
  b.boot([&] { count_five_periods(c.pr, c.mr, started); });
  b.run_for(sim::seconds(1));
  ASSERT_TRUE(b.finished());
  const auto period = static_cast<sim::Cycles>((c.mr + 1) * (c.pr + 1) * pclk_cycles);
  const sim::Cycles entry =
      g_entries[0] - (started + static_cast<sim::Cycles>(c.mr * (c.pr + 1) * pclk_cycles));
  EXPECT_LE(entry, sim::us(0.2));  // the first match comes at MR counts
  for (size_t i = 1; i < g_entries.size(); ++i) {
    EXPECT_EQ(g_entries[i] - g_entries[i - 1], period) << i;
  }
  EXPECT_EQ(t0.interrupt_requests(), 5U);
}

INSTANTIATE_TEST_SUITE_P(TimerModel, TimerPeriod,
                         testing::Values(PeriodCase{0, 99}, PeriodCase{3, 9}, PeriodCase{0, 1}));

constexpr uint32_t kChangeMr = 9;

struct ChangeCase {
  const char* what;
  void (*change)();   // between the third and the fourth match
  uint32_t pr_after;  // PR from then on
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.what;
}

class PeriodChange : public testing::TestWithParam<ChangeCase> {};

// A new PR while counting, or a new PCLK across a hold: the periods after it
// are those of the new setting, not of the one the matches were set up under.
TEST_P(PeriodChange, PeriodsFollowANewPrescaleOrPclk) {
  const ChangeCase c = GetParam();
  g_entries.clear();
  sim::Board b;
  sim::TimerModel t0(b, 0);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, timer0_handler);
  b.boot([&] {
    NVIC_EnableIRQ(TIMER0_IRQn);
    LPC_TIM0->TCR = 2;
    LPC_TIM0->PR = 0;
    LPC_TIM0->MR0 = kChangeMr;
    LPC_TIM0->MCR = 3;  // interrupt and reset on MR0
    LPC_TIM0->TCR = 1;
    while (g_entries.size() < 3) HAL_SPIN();
    c.change();
    while (g_entries.size() < 6) HAL_SPIN();
    LPC_TIM0->TCR = 2;
  });
  b.run_for(sim::seconds(1));
  ASSERT_TRUE(b.finished());
  ASSERT_EQ(g_entries.size(), 6U);
  const double pclk_cycles = b.sc().cycles_per_pclk(sim::Pclk::kTimer0);
  const auto period = static_cast<sim::Cycles>((kChangeMr + 1) * (c.pr_after + 1) * pclk_cycles);
  for (size_t i = 4; i < g_entries.size(); ++i) {
    EXPECT_EQ(g_entries[i] - g_entries[i - 1], period) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    TimerModel, PeriodChange,
    testing::Values(ChangeCase{"PR written while counting", [] { LPC_TIM0->PR = 3; }, 3},
                    ChangeCase{"PCLK raised to CCLK while held",
                               [] {
                                 LPC_TIM0->TCR = 2;
                                 LPC_TIM0->MR0 = kChangeMr;  // set again at the old PCLK
                                 LPC_SC->PCLKSEL0 = (LPC_SC->PCLKSEL0 & ~(3U << 2)) | (1U << 2);
                                 LPC_TIM0->TCR = 1;
                               },
                               0},
                    ChangeCase{"PCLK raised to CCLK across a hold, nothing else written",
                               [] {
                                 LPC_TIM0->TCR = 2;
                                 LPC_SC->PCLKSEL0 = (LPC_SC->PCLKSEL0 & ~(3U << 2)) | (1U << 2);
                                 LPC_TIM0->TCR = 1;
                               },
                               0}),
    [](const testing::TestParamInfo<ChangeCase>& i) {
      return std::string(i.index == 0 ? "NewPr" : i.index == 1 ? "NewPclk" : "NewPclkAlone");
    });

struct HeldWrite {
  const char* what;
  uint32_t pr;
  uint32_t tc;  // written while held
  uint32_t pc;  // the same
  uint32_t mr0;
  double match_us;  // the first match after the start (PCLK 1 MHz)
};

void PrintTo(const HeldWrite& c, std::ostream* os) {
  *os << c.what;
}

class WrittenWhileHeld : public testing::TestWithParam<HeldWrite> {};

// A hold after a count, then TC or PC written: the start counts on from
// them, and the first match comes after the counts left to its value.
TEST_P(WrittenWhileHeld, AStartCountsOnFromTheTcAndPcWrittenWhileHeld) {
  const HeldWrite c = GetParam();
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.boot([&] {
    // Clocks untouched: 4 MHz IRC, PCLK 1 MHz, one PCLK a microsecond.
    LPC_TIM1->TCR = 2;
    LPC_TIM1->PR = c.pr;
    LPC_TIM1->MR0 = c.mr0;
    LPC_TIM1->MCR = 1;  // interrupt only
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(0.5));
    LPC_TIM1->TCR = 2;
    LPC_TIM1->TC = c.tc;
    LPC_TIM1->PC = c.pc;
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(c.match_us - 0.5));
    EXPECT_EQ(LPC_TIM1->IR, 0U);
    b.idle_for(sim::us(1));
    EXPECT_EQ(LPC_TIM1->IR, 1U);
    EXPECT_EQ(LPC_TIM1->TC, c.mr0);
    LPC_TIM1->TCR = 2;
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

INSTANTIATE_TEST_SUITE_P(TimerModel, WrittenWhileHeld,
                         testing::Values(HeldWrite{"TC at 5, MR0 at 9", 0, 5, 0, 9, 4},
                                         HeldWrite{"PC at 2 of PR 3, MR0 at 1", 3, 0, 2, 1, 2}),
                         [](const testing::TestParamInfo<HeldWrite>& i) {
                           return i.index == 0 ? std::string("Tc") : std::string("Pc");
                         });

// PLL0 from the IRC at M = 36, N = 1 (FCCO 288 MHz), CCLK 96 MHz: a PCLK of
// CCLK/4 is then 24 MHz, 4 1/6 virtual cycles.
void pll_to_96_mhz() {
  auto feed = [] {
    LPC_SC->PLL0FEED = 0xAA;
    LPC_SC->PLL0FEED = 0x55;
  };
  LPC_SC->PLL0CFG = 35;
  feed();
  LPC_SC->PLL0CON = 1;
  feed();
  while ((LPC_SC->PLL0STAT & (1U << 26)) == 0) HAL_SPIN();
  LPC_SC->CCLKCFG = 2;
  LPC_SC->PLL0CON = 3;
  feed();
}

// A count started from a hold on a PCLK that is no whole number of cycles:
// with MR0 = 23 and a reset on it, every 24 counts are one microsecond.
TEST(TimerModel, AFractionalPclkMatchesEveryPeriodFromAHold) {
  g_entries.clear();
  sim::Board b;
  sim::TimerModel t0(b, 0);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, timer0_handler);
  sim::Cycles started = 0;
  b.boot([&] {
    pll_to_96_mhz();
    count_five_periods(0, 23, started);
  });
  b.run_for(sim::seconds(1));
  ASSERT_TRUE(b.finished());
  EXPECT_DOUBLE_EQ(b.sc().cycles_per_pclk(sim::Pclk::kTimer0), 100.0 / 24);
  ASSERT_EQ(g_entries.size(), 5U);
  EXPECT_GE(g_entries[0] - started, sim::us(1));
  EXPECT_LE(g_entries[0] - started, sim::us(1.2));
  for (size_t i = 1; i < g_entries.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(g_entries[i] - g_entries[i - 1]), 100.0, 1.0) << i;
  }
}

TEST(TimerModel, FlagsStopAndCounterResetBehaveAsTheChip) {
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.boot([&] {
    // Clocks untouched: 4 MHz IRC, PCLK 1 MHz, one count a microsecond.
    LPC_TIM1->TCR = 2;
    LPC_TIM1->PR = 0;
    LPC_TIM1->MR0 = 10;  // interrupt only
    LPC_TIM1->MR1 = 20;  // no action: no flag
    LPC_TIM1->MR2 = 30;  // stop, no interrupt
    LPC_TIM1->MCR = (1U << 0) | (4U << 6);
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(50));
    EXPECT_EQ(LPC_TIM1->IR, 1U);
    EXPECT_EQ(LPC_TIM1->TC, 30U);  // stopped at its match
    EXPECT_EQ(LPC_TIM1->TCR, 0U);  // enable cleared by the stop
    LPC_TIM1->IR = 2;              // a 1 where no flag is set changes nothing
    EXPECT_EQ(LPC_TIM1->IR, 1U);
    LPC_TIM1->IR = 1;
    EXPECT_EQ(LPC_TIM1->IR, 0U);

    LPC_TIM1->TCR = 3;  // enabled but held in reset
    b.idle_for(sim::us(10));
    EXPECT_EQ(LPC_TIM1->TC, 0U);
    LPC_TIM1->MCR = 0;
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(7));
    EXPECT_EQ(LPC_TIM1->TC, 7U);
    LPC_TIM1->PR = 1;  // now one count each two PCLKs
    b.idle_for(sim::us(10));
    EXPECT_EQ(LPC_TIM1->TC, 12U);
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(t1.interrupt_requests(), 1U);
}

// Match actions cleared while counting: the counter held and started again
// runs on with no match to come.
TEST(TimerModel, AStartAfterTheMatchActionsAreClearedFindsNoMatch) {
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.boot([&] {
    // Clocks untouched: 4 MHz IRC, PCLK 1 MHz, one count a microsecond.
    LPC_TIM1->TCR = 2;
    LPC_TIM1->PR = 0;
    LPC_TIM1->MR0 = 10;
    LPC_TIM1->MCR = 1;  // interrupt only
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(2));
    LPC_TIM1->MCR = 0;
    LPC_TIM1->TCR = 2;
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(20));
    EXPECT_EQ(LPC_TIM1->IR, 0U);
    EXPECT_EQ(LPC_TIM1->TC, 20U);
    LPC_TIM1->TCR = 2;
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(t1.interrupt_requests(), 0U);
}

TEST(TimerModelDeathTest, AccessWithThePowerBitClearIsFatal) {
  EXPECT_DEATH(
      {
        sim::Board b;
        sim::TimerModel t2(b, 2);
        b.boot([] { LPC_TIM2->TCR = 1; });
        b.run_for(sim::ms(1));
      },
      "TIMER2: register access while its power bit PCONP.22 is clear");
}

// The power bit is followed across PCONP writes: switched on, the timer
// counts (1 MHz PCLK from the untouched clocks); switched off again, its
// next access is fatal.
TEST(TimerModelDeathTest, AccessAfterThePowerBitIsClearedAgainIsFatal) {
  EXPECT_DEATH(
      {
        sim::Board b;
        sim::TimerModel t2(b, 2);
        b.boot([&] {
          LPC_SC->PCONP = LPC_SC->PCONP | (1U << 22);
          LPC_TIM2->TCR = 1;
          b.idle_for(sim::us(10));
          std::fprintf(stderr, "TC %u while powered\n", static_cast<unsigned>(LPC_TIM2->TC));
          LPC_SC->PCONP = LPC_SC->PCONP & ~(1U << 22);
          const uint32_t after = LPC_TIM2->TC;  // fatal
          std::fprintf(stderr, "TC %u after\n", static_cast<unsigned>(after));
        });
        b.run_for(sim::ms(1));
      },
      "TC 10 while powered.*TIMER2: register access while its power bit PCONP.22 is clear");
}

struct UnpoweredAccess {
  const char* what;
  void (*access)();
};

void PrintTo(const UnpoweredAccess& c, std::ostream* os) {
  *os << c.what;
}

class UnpoweredDeathTest : public testing::TestWithParam<UnpoweredAccess> {};

// IR and TCR, served on their own paths while powered, are refused like any
// other register once the power bit is cleared again.
TEST_P(UnpoweredDeathTest, IrAndTcrAfterThePowerBitIsClearedAgainAreFatal) {
  const UnpoweredAccess c = GetParam();
  EXPECT_DEATH(
      {
        sim::Board b;
        sim::TimerModel t2(b, 2);
        b.boot([&] {
          LPC_SC->PCONP = LPC_SC->PCONP | (1U << 22);
          LPC_TIM2->TCR = 2;
          LPC_TIM2->IR = 1;
          std::fprintf(stderr, "IR %u while powered\n", static_cast<unsigned>(LPC_TIM2->IR));
          LPC_SC->PCONP = LPC_SC->PCONP & ~(1U << 22);
          c.access();
          std::fprintf(stderr, "served\n");
        });
        b.run_for(sim::ms(1));
      },
      "IR 0 while powered.*TIMER2: register access while its power bit PCONP.22 is clear");
}

INSTANTIATE_TEST_SUITE_P(
    TimerModel, UnpoweredDeathTest,
    testing::Values(UnpoweredAccess{"IR read",
                                    [] {
                                      const uint32_t ir = LPC_TIM2->IR;
                                      std::fprintf(stderr, "IR %u\n", static_cast<unsigned>(ir));
                                    }},
                    UnpoweredAccess{"IR written", [] { LPC_TIM2->IR = 1; }},
                    UnpoweredAccess{"TCR written", [] { LPC_TIM2->TCR = 1; }}),
    [](const testing::TestParamInfo<UnpoweredAccess>& i) {
      return std::string(i.index == 0 ? "IrRead" : i.index == 1 ? "IrWrite" : "TcrWrite");
    });

}  // namespace
