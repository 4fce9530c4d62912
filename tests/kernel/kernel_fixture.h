// Runs kernel code on the simulated board: installs the kernel port's
// handlers and boots a test body that creates tasks and starts the scheduler.
#pragma once

#include <functional>

#include "FreeRTOS.h"
#include "board.h"
#include "cpu.h"
#include "firmware_seam.h"

inline void install_kernel_handlers(sim::Board& b) {
  b.cpu().set_handler(sim::kExcSVCall, vPortSVCHandler);
  b.cpu().set_handler(sim::kExcPendSV, xPortPendSVHandler);
  b.cpu().set_handler(sim::kExcSysTick, xPortSysTickHandler);
}

// One tick: configCPU_CLOCK_HZ / configTICK_RATE_HZ cycles of the 100 MHz core.
inline constexpr sim::Cycles kTick = 99'000;
