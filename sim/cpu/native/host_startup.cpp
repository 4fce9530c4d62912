// Board start-up on the simulated LPC1769: the same handler names as the
// chip's vector table, installed into the simulated core, and the reset entry
// that the board boots.
#include <cstdio>
#include <cstdlib>

#include "LPC17xx.h"
#include "board.h"
#include "cpu.h"
#include "firmware_seam.h"

// Default handlers: weak, so that the firmware's own take their slots.
extern "C" {

void host_default_handler(void);

void NMI_Handler(void) __attribute__((weak, alias("host_default_handler")));
void HardFault_Handler(void) __attribute__((weak, alias("host_default_handler")));
void MemManage_Handler(void) __attribute__((weak, alias("host_default_handler")));
void BusFault_Handler(void) __attribute__((weak, alias("host_default_handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("host_default_handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("host_default_handler")));
void IntDefaultHandler(void) __attribute__((weak, alias("host_default_handler")));
void vPortSVCHandler(void) __attribute__((weak, alias("host_default_handler")));
void xPortPendSVHandler(void) __attribute__((weak, alias("host_default_handler")));
void xPortSysTickHandler(void) __attribute__((weak, alias("host_default_handler")));
void TIMER1_IRQHandler(void) __attribute__((weak, alias("host_default_handler")));
void Uart0_IRQHandler(void) __attribute__((weak, alias("host_default_handler")));
void Uart1_IRQHandler(void) __attribute__((weak, alias("host_default_handler")));
void Uart2_IRQHandler(void) __attribute__((weak, alias("host_default_handler")));
void Uart3_IRQHandler(void) __attribute__((weak, alias("host_default_handler")));

}  // extern "C"

namespace {

struct Vector {
  int exception;
  sim::Cpu::Handler handler;
};

// The slots that are not the default handler, by exception number.
const Vector kVectors[] = {
    {2, NMI_Handler},
    {3, HardFault_Handler},
    {4, MemManage_Handler},
    {5, BusFault_Handler},
    {6, UsageFault_Handler},
    {sim::kExcSVCall, vPortSVCHandler},
    {12, DebugMon_Handler},
    {sim::kExcPendSV, xPortPendSVHandler},
    {sim::kExcSysTick, xPortSysTickHandler},
    {sim::kExcIrq0 + TIMER1_IRQn, TIMER1_IRQHandler},
    {sim::kExcIrq0 + UART0_IRQn, Uart0_IRQHandler},
    {sim::kExcIrq0 + UART1_IRQn, Uart1_IRQHandler},
    {sim::kExcIrq0 + UART2_IRQn, Uart2_IRQHandler},
    {sim::kExcIrq0 + UART3_IRQn, Uart3_IRQHandler},
};

static_assert(sim::kNumExceptions == 16 + LPC_IRQ_COUNT);

}  // namespace

extern "C" {

// Taken for an exception whose handler the firmware does not provide.
void host_default_handler(void) {
  const int exception = sim::Board::get().cpu().current_exception();
  if (exception >= sim::kExcIrq0) {
    std::fprintf(stderr, "unexpected interrupt %d (IRQ %d)\n", exception,
                 exception - sim::kExcIrq0);
  } else {
    std::fprintf(stderr, "unexpected interrupt %d\n", exception);
  }
  std::abort();
}

void host_install_vectors(void) {
  sim::Cpu& cpu = sim::Board::get().cpu();
  for (int irq = 0; irq < LPC_IRQ_COUNT; ++irq) {
    cpu.set_handler(sim::kExcIrq0 + irq, IntDefaultHandler);
  }
  for (const Vector& v : kVectors) {
    cpu.set_handler(v.exception, v.handler);
  }
}

void host_reset_entry(void) {
  host_install_vectors();
  SystemInit();
  firmware_main();
}

}  // extern "C"
