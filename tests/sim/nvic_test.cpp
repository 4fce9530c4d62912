// The exception engine seen from firmware: registers written through the
// register layer, handlers taken by priority at register accesses.
#include <gtest/gtest.h>

#include <string>

#include "LPC17xx.h"
#include "board.h"

namespace {

std::string g_log;

void timer0_handler() {
  g_log += "T0<";
  // A priority-0 interrupt pended from inside a priority-8 handler nests.
  NVIC_SetPendingIRQ(UART0_IRQn);
  g_log += ">";
}
void uart0_handler() {
  g_log += "U0";
}
void timer1_handler() {
  g_log += "T1";
}

TEST(Nvic, HandlersNestOnlyByPriorityAndMasksHoldLowerOnesOff) {
  sim::Board b;
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, timer0_handler);
  b.cpu().set_handler(sim::kExcIrq0 + UART0_IRQn, uart0_handler);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, timer1_handler);
  b.boot([] {
    NVIC_SetPriority(TIMER0_IRQn, 8);
    NVIC_SetPriority(TIMER1_IRQn, 8);
    NVIC_SetPriority(UART0_IRQn, 0);
    EXPECT_EQ(NVIC_GetPriority(TIMER0_IRQn), 8U);
    EXPECT_EQ(NVIC->IP[TIMER0_IRQn], 8U << 3);
    NVIC_EnableIRQ(TIMER0_IRQn);
    NVIC_EnableIRQ(TIMER1_IRQn);
    NVIC_EnableIRQ(UART0_IRQn);

    NVIC_SetPendingIRQ(TIMER0_IRQn);  // taken at once, UART0 nests inside
    EXPECT_EQ(g_log, "T0<U0>");

    // BASEPRI 40 (priority 5) holds priority 8 off but not priority 0.
    g_log.clear();
    __set_BASEPRI(5 << 3);
    NVIC_SetPendingIRQ(TIMER1_IRQn);
    NVIC_SetPendingIRQ(UART0_IRQn);
    EXPECT_EQ(g_log, "U0");
    EXPECT_NE(NVIC->ISPR[0] & (1U << TIMER1_IRQn), 0U);
    __set_BASEPRI(0);  // lowering the mask takes the held interrupt
    EXPECT_EQ(g_log, "U0T1");

    // PRIMASK masks even priority 0.
    g_log.clear();
    __disable_irq();
    NVIC_SetPendingIRQ(UART0_IRQn);
    EXPECT_EQ(g_log, "");
    __enable_irq();
    EXPECT_EQ(g_log, "U0");

    // A disabled interrupt stays pending.
    g_log.clear();
    NVIC_DisableIRQ(TIMER1_IRQn);
    NVIC_SetPendingIRQ(TIMER1_IRQn);
    EXPECT_EQ(g_log, "");
    NVIC_EnableIRQ(TIMER1_IRQn);
    EXPECT_EQ(g_log, "T1");
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

uint32_t g_active_in_timer0 = 0;
uint32_t g_active_in_uart0 = 0;

void timer0_raising_itself() {
  g_active_in_timer0 = NVIC->IABR[0];
  g_log += "T0<";
  // Made more urgent than UART0 while active: UART0 waits for its return.
  NVIC_SetPriority(TIMER0_IRQn, 1);
  NVIC_SetPendingIRQ(UART0_IRQn);
  g_log += ">";
}
void uart0_reading_active() {
  g_active_in_uart0 = NVIC->IABR[0];
  g_log += "U0";
}

// IABR shows the handlers in progress, nested ones included; a handler whose
// priority is raised while it runs holds off what it beat no longer.
TEST(Nvic, ActiveBitsShowNestingAndAnActiveHandlersNewPriorityHolds) {
  sim::Board b;
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, timer0_raising_itself);
  b.cpu().set_handler(sim::kExcIrq0 + UART0_IRQn, uart0_reading_active);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, timer0_handler);
  b.boot([] {
    NVIC_SetPriority(TIMER0_IRQn, 8);
    NVIC_SetPriority(TIMER1_IRQn, 8);
    NVIC_SetPriority(UART0_IRQn, 4);
    NVIC_EnableIRQ(TIMER0_IRQn);
    NVIC_EnableIRQ(TIMER1_IRQn);
    NVIC_EnableIRQ(UART0_IRQn);
    EXPECT_EQ(NVIC->IABR[0], 0U);

    NVIC_SetPendingIRQ(TIMER1_IRQn);  // its handler pends UART0, which nests
    EXPECT_EQ(g_log, "T0<U0>");
    EXPECT_EQ(g_active_in_uart0, (1U << TIMER1_IRQn) | (1U << UART0_IRQn));

    g_log.clear();
    NVIC_SetPendingIRQ(TIMER0_IRQn);
    EXPECT_EQ(g_log, "T0<>U0");
    EXPECT_EQ(g_active_in_timer0, 1U << TIMER0_IRQn);
    EXPECT_EQ(g_active_in_uart0, 1U << UART0_IRQn);
    EXPECT_EQ(NVIC->IABR[0], 0U);
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

}  // namespace
