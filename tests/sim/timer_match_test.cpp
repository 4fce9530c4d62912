// Match registers that share a value act together at one count: every
// enabled flag is set, and a reset with a stop leaves the counter at zero.
// Without a reset the matches follow in value order, across a stop and
// after the counter wraps.
#include <gtest/gtest.h>

#include <vector>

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

struct Entry {
  double us;  // from the start of the count
  uint32_t tc;
  uint32_t ir;
};
std::vector<Entry> g_entries;
sim::Cycles g_start = 0;

void timer1_handler() {
  const uint32_t ir = LPC_TIM1->IR;
  g_entries.push_back(
      Entry{static_cast<double>(sim::Board::get().now() - g_start) / 100.0, LPC_TIM1->TC, ir});
  LPC_TIM1->IR = ir;
}

// TIMER1 held with MR0 at 10 and MR1 at 20 and their interrupt enabled, the
// clocks untouched (4 MHz IRC, PCLK 1 MHz: one count a microsecond); the
// count starts at g_start.
void hold_with_matches_at_10_and_20(uint32_t mcr) {
  NVIC_EnableIRQ(TIMER1_IRQn);
  LPC_TIM1->TCR = 2;
  LPC_TIM1->PR = 0;
  LPC_TIM1->MR0 = 10;
  LPC_TIM1->MR1 = 20;
  LPC_TIM1->MCR = mcr;
  g_start = sim::Board::get().now();
}

struct OrderCase {
  const char* what;
  uint32_t mcr;
  bool pause;  // the count stops for 100 us at 15
  std::vector<Entry> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.what;
}

class MatchOrder : public testing::TestWithParam<OrderCase> {};

// MR0 at 10 and MR1 at 20, nothing resets: the count goes on to the next
// value (after a pause, if any), and reaches MR0 again after wrapping at 2^32.
TEST_P(MatchOrder, MatchesFollowInValueOrderAcrossAStopAndAfterTheCounterWraps) {
  const OrderCase c = GetParam();
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, timer1_handler);
  b.boot([&] {
    hold_with_matches_at_10_and_20(c.mcr);
    LPC_TIM1->TCR = 1;
    if (c.pause) {
      b.idle_for(g_start + sim::us(15) - b.now());
      LPC_TIM1->TCR = 0;
      b.idle_for(sim::us(100));
      LPC_TIM1->TCR = 1;
    }
    b.idle_for(sim::seconds(4300));
    LPC_TIM1->TCR = 2;
  });
  b.run_for(sim::seconds(4301));
  ASSERT_TRUE(b.finished());
  ASSERT_EQ(g_entries.size(), c.expected.size());
  for (size_t i = 0; i < g_entries.size(); ++i) {
    EXPECT_NEAR(g_entries[i].us, c.expected[i].us, 1.0) << i;
    EXPECT_EQ(g_entries[i].tc, c.expected[i].tc) << i;
    EXPECT_EQ(g_entries[i].ir, c.expected[i].ir) << i;
  }
}

constexpr double kWrap = 4294967296.0;  // counts of a full turn of TC

INSTANTIATE_TEST_SUITE_P(
    TimerModel, MatchOrder,
    testing::Values(
        OrderCase{
            "MR0 and MR1 interrupt, a pause between",
            011,
            true,
            {{10, 10, 1}, {120, 20, 2}, {120 + kWrap - 10, 10, 1}, {130 + kWrap - 10, 20, 2}}},
        OrderCase{"MR0 alone interrupts", 001, false, {{10, 10, 1}, {10 + kWrap, 10, 1}}},
        OrderCase{"MR0 alone, a pause after it", 001, true, {{10, 10, 1}, {110 + kWrap, 10, 1}}}),
    [](const testing::TestParamInfo<OrderCase>& i) { return "Case" + std::to_string(i.index); });

// A probe that inspects TC at a match's own time, in an event that runs
// before the timer's alarm, applies that match: the alarm then finds it done
// and only moves on to the next one, which still comes at its own count.
TEST(TimerModel, AMatchAppliedByAnInspectionBeforeItsAlarmIsAppliedOnce) {
  g_entries.clear();
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, timer1_handler);
  struct Probe {
    sim::TimerModel* timer;
    uint32_t tc;
  } probe{&t1, 0};
  b.boot([&] {
    hold_with_matches_at_10_and_20(011);  // interrupts on MR0 and MR1
    b.events().schedule(
        g_start + sim::us(10), -1,
        [](void* ctx, uint64_t) {
          auto* p = static_cast<Probe*>(ctx);
          p->tc = p->timer->tc();
        },
        &probe, 0);
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(30));
    LPC_TIM1->TCR = 2;
  });
  b.run_for(sim::ms(1));
  ASSERT_TRUE(b.finished());
  EXPECT_EQ(probe.tc, 10U);
  ASSERT_EQ(g_entries.size(), 2U);
  EXPECT_NEAR(g_entries[0].us, 10, 1.0);
  EXPECT_EQ(g_entries[0].tc, 10U);
  EXPECT_EQ(g_entries[0].ir, 1U);
  EXPECT_NEAR(g_entries[1].us, 20, 1.0);
  EXPECT_EQ(g_entries[1].tc, 20U);
  EXPECT_EQ(g_entries[1].ir, 2U);
}

// A hold written at a match's own time, by an event that runs before the
// timer's alarm, applies that match first: its flag is set, and the handler
// finds the counter held at zero.
TEST(TimerModel, AHoldAtAMatchsOwnTimeAppliesThatMatchFirst) {
  g_entries.clear();
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, timer1_handler);
  b.boot([&] {
    hold_with_matches_at_10_and_20(011);  // interrupts on MR0 and MR1
    b.events().schedule(
        g_start + sim::us(10), -1,
        [](void* ctx, uint64_t) { static_cast<sim::TimerModel*>(ctx)->write(0x04, 2, 4); }, &t1, 0);
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(30));
  });
  b.run_for(sim::ms(1));
  ASSERT_TRUE(b.finished());
  EXPECT_EQ(t1.interrupt_requests(), 1U);
  ASSERT_EQ(g_entries.size(), 1U);
  EXPECT_NEAR(g_entries[0].us, 10, 1.0);
  EXPECT_EQ(g_entries[0].tc, 0U);
  EXPECT_EQ(g_entries[0].ir, 1U);
}

// Two flags set at one count hold the interrupt line high until the last of
// them is cleared: a handler that clears one flag an entry is entered once
// for each, and no more.
TEST(TimerModel, TheInterruptLineStaysHighUntilTheLastFlagIsCleared) {
  g_entries.clear();
  sim::Board b;
  sim::TimerModel t1(b, 1);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, [] {
    const uint32_t ir = LPC_TIM1->IR;
    g_entries.push_back(
        Entry{static_cast<double>(sim::Board::get().now() - g_start) / 100.0, LPC_TIM1->TC, ir});
    LPC_TIM1->IR = ir & (~ir + 1);  // the lowest flag alone
  });
  b.boot([&] {
    hold_with_matches_at_10_and_20(011);  // interrupts on MR0 and MR1
    LPC_TIM1->MR1 = 10;
    LPC_TIM1->TCR = 1;
    b.idle_for(sim::us(30));
    LPC_TIM1->TCR = 2;
  });
  b.run_for(sim::ms(1));
  ASSERT_TRUE(b.finished());
  ASSERT_EQ(g_entries.size(), 2U);
  EXPECT_EQ(g_entries[0].ir, 3U);
  EXPECT_EQ(g_entries[1].ir, 2U);
  for (const Entry& e : g_entries) {
    EXPECT_NEAR(e.us, 10, 1.0);
    EXPECT_EQ(e.tc, 10U);
  }
}

// The first match of a count is the least value above TC: one equal to TC
// at the start would be missed, so the model stops with the channel's name.
TEST(TimerModelDeathTest, AStartOnAMatchValueIsFatal) {
  EXPECT_DEATH(
      {
        sim::Board b;
        sim::TimerModel t1(b, 1);
        b.boot([] {
          LPC_TIM1->TCR = 2;
          LPC_TIM1->MR0 = 5;
          LPC_TIM1->MR1 = 0;
          LPC_TIM1->MCR = 011;
          LPC_TIM1->TCR = 1;
        });
        b.run_for(sim::ms(1));
      },
      "TIMER1: counting starts on a match value \\(MR1 = TC\\)");
}

}  // namespace
