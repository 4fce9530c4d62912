// Reset entry and exception vector table of the LPC1769 image.
//
// The table is placed at flash address 0 by the linker script. Word 7 is left
// 0 here and filled after the link with the value that makes words 0..7 sum
// to 0, which the boot ROM requires of a valid image.
#include <cstddef>
#include <cstdint>

#include "LPC17xx.h"

extern "C" {

// Linker script symbols: initialised data image in flash at _etext, its RAM
// copy _data.._edata, zeroed data _bss.._ebss; the main stack's top.
extern uint32_t _etext[];
extern uint32_t _data[];
extern uint32_t _edata[];
extern uint32_t _bss[];
extern uint32_t _ebss[];
void _vStackTop(void);

void __libc_init_array(void);

[[noreturn]] void ResetISR(void);

// Core faults and traps: each stops in its own loop, so a debugger shows which.
void NMI_Handler(void) __attribute__((weak));
void HardFault_Handler(void) __attribute__((weak));
void MemManage_Handler(void) __attribute__((weak));
void BusFault_Handler(void) __attribute__((weak));
void UsageFault_Handler(void) __attribute__((weak));
void DebugMon_Handler(void) __attribute__((weak));
void IntDefaultHandler(void);

// Kernel port.
void vPortSVCHandler(void);
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);

// Device handlers, provided by the drivers; until one is linked its slot
// runs the default handler.
void TIMER1_IRQHandler(void) __attribute__((weak, alias("IntDefaultHandler")));
void Uart0_IRQHandler(void) __attribute__((weak, alias("IntDefaultHandler")));
void Uart1_IRQHandler(void) __attribute__((weak, alias("IntDefaultHandler")));
void Uart2_IRQHandler(void) __attribute__((weak, alias("IntDefaultHandler")));
void Uart3_IRQHandler(void) __attribute__((weak, alias("IntDefaultHandler")));

// The C library calls these around the constructor and destructor arrays;
// the image has no crti/crtn code, so they are empty.
void _init(void);
void _fini(void);

}  // extern "C"

// main is entered through its symbol: C++ does not let a program name main.
extern "C" int app_main(void) __asm__("main");

namespace {

using Vector = void (*)(void);

constexpr std::size_t VECTOR_COUNT = 16 + LPC_IRQ_COUNT;  // 51
constexpr uint32_t CRP_NONE = 0xFFFFFFFF;                 // no code read protection

}  // namespace

extern "C" {

__attribute__((section(".isr_vector"), used)) const Vector g_pfnVectors[VECTOR_COUNT] = {
    // Core exceptions
    _vStackTop,           // 0: initial main stack pointer
    ResetISR,             // 1: reset
    NMI_Handler,          // 2
    HardFault_Handler,    // 3
    MemManage_Handler,    // 4
    BusFault_Handler,     // 5
    UsageFault_Handler,   // 6
    nullptr,              // 7: checksum of words 0..6, filled after the link
    nullptr,              // 8: reserved
    nullptr,              // 9: reserved
    nullptr,              // 10: reserved
    vPortSVCHandler,      // 11: SVCall
    DebugMon_Handler,     // 12
    nullptr,              // 13: reserved
    xPortPendSVHandler,   // 14: PendSV
    xPortSysTickHandler,  // 15: SysTick

    // Device interrupts, slot 16 + IRQ number
    IntDefaultHandler,  // 16: WDT
    IntDefaultHandler,  // 17: TIMER0
    TIMER1_IRQHandler,  // 18: TIMER1 (1-Wire time slots)
    IntDefaultHandler,  // 19: TIMER2
    IntDefaultHandler,  // 20: TIMER3
    Uart0_IRQHandler,   // 21: UART0
    Uart1_IRQHandler,   // 22: UART1
    Uart2_IRQHandler,   // 23: UART2
    Uart3_IRQHandler,   // 24: UART3
    IntDefaultHandler,  // 25: PWM1
    IntDefaultHandler,  // 26: I2C0
    IntDefaultHandler,  // 27: I2C1
    IntDefaultHandler,  // 28: I2C2
    IntDefaultHandler,  // 29: SPI
    IntDefaultHandler,  // 30: SSP0
    IntDefaultHandler,  // 31: SSP1
    IntDefaultHandler,  // 32: PLL0
    IntDefaultHandler,  // 33: RTC
    IntDefaultHandler,  // 34: EINT0
    IntDefaultHandler,  // 35: EINT1
    IntDefaultHandler,  // 36: EINT2
    IntDefaultHandler,  // 37: EINT3
    IntDefaultHandler,  // 38: ADC
    IntDefaultHandler,  // 39: BOD
    IntDefaultHandler,  // 40: USB
    IntDefaultHandler,  // 41: CAN
    IntDefaultHandler,  // 42: DMA
    IntDefaultHandler,  // 43: I2S
    IntDefaultHandler,  // 44: ENET
    IntDefaultHandler,  // 45: RIT
    IntDefaultHandler,  // 46: MCPWM
    IntDefaultHandler,  // 47: QEI
    IntDefaultHandler,  // 48: PLL1
    IntDefaultHandler,  // 49: USB activity
    IntDefaultHandler,  // 50: CAN activity
};

// Code read protection word, at flash offset 0x2FC.
__attribute__((section(".crp"), used)) const uint32_t g_crpWord = CRP_NONE;

void ResetISR(void) {
  const std::size_t data_words =
      (reinterpret_cast<uintptr_t>(_edata) - reinterpret_cast<uintptr_t>(_data)) / 4;
  for (std::size_t i = 0; i < data_words; ++i) {
    _data[i] = _etext[i];
  }
  const std::size_t bss_words =
      (reinterpret_cast<uintptr_t>(_ebss) - reinterpret_cast<uintptr_t>(_bss)) / 4;
  for (std::size_t i = 0; i < bss_words; ++i) {
    _bss[i] = 0;
  }

  SystemInit();
  __libc_init_array();  // C++ constructors and the C library's start-up
  app_main();
  for (;;) {
  }
}

void NMI_Handler(void) {
  for (;;) {
  }
}
void HardFault_Handler(void) {
  for (;;) {
  }
}
void MemManage_Handler(void) {
  for (;;) {
  }
}
void BusFault_Handler(void) {
  for (;;) {
  }
}
void UsageFault_Handler(void) {
  for (;;) {
  }
}
void DebugMon_Handler(void) {
  for (;;) {
  }
}
void IntDefaultHandler(void) {
  for (;;) {
  }
}

void _init(void) {}
void _fini(void) {}

}  // extern "C"
