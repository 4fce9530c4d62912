// A board with TIMER0, TIMER1 and the 1-Wire net on P0.21, the 1-Wire
// engine's interrupt handler installed, and a runner that boots a firmware
// body after the clock set-up and ow_init.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <functional>
#include <vector>

#include "LPC17xx.h"
#include "board.h"
#include "onewire_bus.h"
#include "ow.h"
#include "timer.h"

// Time from a match to the handler's first pin or timer action: exception
// entry and the handler's IR read and write.
inline constexpr sim::Cycles kLatency = sim::us(0.25);

// Two ROM codes of family 0x28 that first differ at bit position 9 (bit 0
// of byte 1, counted from 1): the one with a 0 there is found first.
inline const uint64_t kRomA = sim::make_rom(0x28, 0x00000000A5A4);
inline const uint64_t kRomB = sim::make_rom(0x28, 0x00000000A5A5);

struct OwBench {
  sim::Board b;
  sim::TimerModel timer0{b, 0};
  sim::TimerModel timer1{b, 1};
  sim::OneWireBus bus{b};
  sim::LineLog line{b, bus.net()};

  OwBench() { b.cpu().set_handler(sim::kExcIrq0 + TIMER1_IRQn, TIMER1_IRQHandler); }

  // Boots `body` after SystemInit and ow_init and runs until it returns.
  void run(std::function<void()> body, sim::Cycles limit = sim::seconds(20)) {
    b.boot([this, body] {
      SystemInit();
      ow_init();
      line.clear();
      body();
      std::fflush(stdout);
    });
    b.run_for(limit);
    ASSERT_TRUE(b.finished()) << "the firmware body did not return";
  }

  // Low pulses that began at or after `from`.
  std::vector<sim::LineLog::Low> lows_from(sim::Cycles from) const {
    std::vector<sim::LineLog::Low> out;
    std::copy_if(line.lows().begin(), line.lows().end(), std::back_inserter(out),
                 [from](const sim::LineLog::Low& l) { return l.fall >= from; });
    return out;
  }
};

inline double to_us(sim::Cycles c) {
  return static_cast<double>(c) / 100.0;
}

// Holds TIMER1 off: TIMER0, at the same priority, interrupts `at_us` after
// arm_block() and its handler runs for `len_us`, as a slow interrupt would.
inline sim::Cycles g_block_len = 0;
inline sim::Cycles g_block_began = 0;

inline void block_handler() {
  LPC_TIM0->IR = 0x3F;
  g_block_began = sim::Board::get().now();
  sim::Board::get().busy(g_block_len);
}

inline void install_block(sim::Board& b) {
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, block_handler);
}

// Firmware side: TIMER0 counts 25 a microsecond and stops at its match.
inline void arm_block(double at_us, double len_us) {
  g_block_len = sim::us(len_us);
  NVIC_EnableIRQ(TIMER0_IRQn);
  LPC_TIM0->TCR = 2;
  LPC_TIM0->PR = 0;
  LPC_TIM0->MR0 = static_cast<uint32_t>(25 * at_us) - 1;
  LPC_TIM0->MCR = 1U | 4U;  // interrupt and stop on MR0
  LPC_TIM0->TCR = 1;
}
