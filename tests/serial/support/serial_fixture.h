// The four UART models on a simulated board, each with a test buffer at the
// far end, and the handlers of the UART driver and the kernel installed: the
// firmware under test runs after SystemInit, at 100 MHz.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "LPC17xx.h"
#include "board.h"
#include "cpu.h"
#include "endpoint.h"
#include "firmware_seam.h"
#include "uart.h"
#include "uart_model.h"

struct SerialBoard {
  explicit SerialBoard(std::array<uint32_t, 4> far_rates = {19200, 19200, 19200, 19200}) {
    for (int n = 0; n < 4; ++n) {
      const size_t i = static_cast<size_t>(n);
      uart[i] = std::make_unique<sim::UartModel>(b, n);
      far[i] = std::make_unique<sim::BufferEndpoint>(b, "far end", far_rates[i]);
      far[i]->attach(*uart[i]);
    }
    sim::Cpu& cpu = b.cpu();
    cpu.set_handler(sim::kExcIrq0 + UART0_IRQn, Uart0_IRQHandler);
    cpu.set_handler(sim::kExcIrq0 + UART1_IRQn, Uart1_IRQHandler);
    cpu.set_handler(sim::kExcIrq0 + UART2_IRQn, Uart2_IRQHandler);
    cpu.set_handler(sim::kExcIrq0 + UART3_IRQn, Uart3_IRQHandler);
    cpu.set_handler(sim::kExcSVCall, vPortSVCHandler);
    cpu.set_handler(sim::kExcPendSV, xPortPendSVHandler);
    cpu.set_handler(sim::kExcSysTick, xPortSysTickHandler);
  }

  // Boots `body` after the clock set-up.
  void boot(std::function<void()> body) {
    b.boot([body] {
      SystemInit();
      body();
    });
  }

  sim::Board b;
  std::array<std::unique_ptr<sim::UartModel>, 4> uart;
  std::array<std::unique_ptr<sim::BufferEndpoint>, 4> far;
};

// One tick: 99,000 cycles of the 100 MHz core.
inline constexpr sim::Cycles kTick = 99'000;
