// LPC1769 register blocks under their CMSIS names, written from the chip's
// memory map. The backend (reg_backend.h, chosen by the build) decides what a
// register is: a volatile word on the chip, a bus proxy on the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reg_backend.h"

// Exception and interrupt numbers (negative: core exceptions).
enum IRQn_Type : int {
  NonMaskableInt_IRQn = -14,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WDT_IRQn = 0,
  TIMER0_IRQn = 1,
  TIMER1_IRQn = 2,
  TIMER2_IRQn = 3,
  TIMER3_IRQn = 4,
  UART0_IRQn = 5,
  UART1_IRQn = 6,
  UART2_IRQn = 7,
  UART3_IRQn = 8,
  PWM1_IRQn = 9,
  I2C0_IRQn = 10,
  I2C1_IRQn = 11,
  I2C2_IRQn = 12,
  SPI_IRQn = 13,
  SSP0_IRQn = 14,
  SSP1_IRQn = 15,
  PLL0_IRQn = 16,
  RTC_IRQn = 17,
  EINT0_IRQn = 18,
  EINT1_IRQn = 19,
  EINT2_IRQn = 20,
  EINT3_IRQn = 21,
  ADC_IRQn = 22,
  BOD_IRQn = 23,
  USB_IRQn = 24,
  CAN_IRQn = 25,
  DMA_IRQn = 26,
  I2S_IRQn = 27,
  ENET_IRQn = 28,
  RIT_IRQn = 29,
  MCPWM_IRQn = 30,
  QEI_IRQn = 31,
  PLL1_IRQn = 32,
  USBActivity_IRQn = 33,
  CANActivity_IRQn = 34,
};
inline constexpr int LPC_IRQ_COUNT = 35;  // vector slot of IRQ n is 16 + n

// ---- System control ----
struct LPC_SC_TypeDef {
  reg32_rw FLASHCFG;  // 0x000: bits 15:12 flash access time
  uint32_t RESERVED0[31];
  reg32_rw PLL0CON;   // 0x080: bit 0 enable, bit 1 connect (after feed)
  reg32_rw PLL0CFG;   // 0x084: MSEL 14:0 (M-1), NSEL 23:16 (N-1)
  reg32_ro PLL0STAT;  // 0x088: bit 24 enabled, 25 connected, 26 locked
  reg32_wo PLL0FEED;  // 0x08C: 0xAA then 0x55 commits CON/CFG
  uint32_t RESERVED1[4];
  reg32_rw PLL1CON;  // 0x0A0
  reg32_rw PLL1CFG;
  reg32_ro PLL1STAT;
  reg32_wo PLL1FEED;
  uint32_t RESERVED2[4];
  reg32_rw PCON;   // 0x0C0
  reg32_rw PCONP;  // 0x0C4: peripheral power bits
  uint32_t RESERVED3[15];
  reg32_rw CCLKCFG;    // 0x104: CCLK = PLL0 out / (CCLKCFG + 1)
  reg32_rw USBCLKCFG;  // 0x108
  reg32_rw CLKSRCSEL;  // 0x10C: 0 IRC, 1 main oscillator, 2 RTC
  uint32_t RESERVED4[36];
  reg32_rw SCS;  // 0x1A0: bit 5 OSCEN, bit 6 OSCSTAT
  uint32_t RESERVED5;
  reg32_rw PCLKSEL0;  // 0x1A8: two bits a peripheral
  reg32_rw PCLKSEL1;  // 0x1AC
  uint32_t RESERVED6[6];
  reg32_rw CLKOUTCFG;  // 0x1C8
};
static_assert(offsetof(LPC_SC_TypeDef, PLL0CON) == 0x080);
static_assert(offsetof(LPC_SC_TypeDef, PLL0FEED) == 0x08C);
static_assert(offsetof(LPC_SC_TypeDef, PLL1CON) == 0x0A0);
static_assert(offsetof(LPC_SC_TypeDef, PCON) == 0x0C0);
static_assert(offsetof(LPC_SC_TypeDef, PCONP) == 0x0C4);
static_assert(offsetof(LPC_SC_TypeDef, CCLKCFG) == 0x104);
static_assert(offsetof(LPC_SC_TypeDef, CLKSRCSEL) == 0x10C);
static_assert(offsetof(LPC_SC_TypeDef, SCS) == 0x1A0);
static_assert(offsetof(LPC_SC_TypeDef, PCLKSEL0) == 0x1A8);
static_assert(offsetof(LPC_SC_TypeDef, PCLKSEL1) == 0x1AC);
static_assert(offsetof(LPC_SC_TypeDef, CLKOUTCFG) == 0x1C8);

// ---- Pin connect block ----
struct LPC_PINCON_TypeDef {
  reg32_rw PINSEL0;  // 0x00: P0.0-15, two bits a pin
  reg32_rw PINSEL1;  // 0x04: P0.16-31
  reg32_rw PINSEL2;  // 0x08: P1.0-15
  reg32_rw PINSEL3;  // 0x0C: P1.16-31
  reg32_rw PINSEL4;  // 0x10: P2.0-15
  reg32_rw PINSEL5;
  reg32_rw PINSEL6;
  reg32_rw PINSEL7;
  reg32_rw PINSEL8;
  reg32_rw PINSEL9;
  reg32_rw PINSEL10;  // 0x28
  uint32_t RESERVED0[5];
  reg32_rw PINMODE0;  // 0x40: 00 pull-up, 01 repeater, 10 none, 11 pull-down
  reg32_rw PINMODE1;
  reg32_rw PINMODE2;
  reg32_rw PINMODE3;
  reg32_rw PINMODE4;  // 0x50
  reg32_rw PINMODE5;
  reg32_rw PINMODE6;
  reg32_rw PINMODE7;
  reg32_rw PINMODE8;
  reg32_rw PINMODE9;     // 0x64
  reg32_rw PINMODE_OD0;  // 0x68: one bit a pin, 1 = open drain
  reg32_rw PINMODE_OD1;
  reg32_rw PINMODE_OD2;
  reg32_rw PINMODE_OD3;
  reg32_rw PINMODE_OD4;  // 0x78
  reg32_rw I2CPADCFG;    // 0x7C
};
static_assert(offsetof(LPC_PINCON_TypeDef, PINSEL4) == 0x10);
static_assert(offsetof(LPC_PINCON_TypeDef, PINSEL10) == 0x28);
static_assert(offsetof(LPC_PINCON_TypeDef, PINMODE0) == 0x40);
static_assert(offsetof(LPC_PINCON_TypeDef, PINMODE4) == 0x50);
static_assert(offsetof(LPC_PINCON_TypeDef, PINMODE_OD0) == 0x68);
static_assert(offsetof(LPC_PINCON_TypeDef, PINMODE_OD4) == 0x78);

// ---- Fast GPIO, one block a port, stride 0x20 ----
struct LPC_GPIO_TypeDef {
  reg32_rw FIODIR;  // 0x00: 1 = output
  uint32_t RESERVED0[3];
  reg32_rw FIOMASK;  // 0x10
  reg32_rw FIOPIN;   // 0x14: pin levels (write sets the latch)
  reg32_rw FIOSET;   // 0x18: write 1s to set latch bits
  reg32_wo FIOCLR;   // 0x1C: write 1s to clear latch bits
};
static_assert(offsetof(LPC_GPIO_TypeDef, FIOMASK) == 0x10);
static_assert(offsetof(LPC_GPIO_TypeDef, FIOPIN) == 0x14);
static_assert(offsetof(LPC_GPIO_TypeDef, FIOSET) == 0x18);
static_assert(offsetof(LPC_GPIO_TypeDef, FIOCLR) == 0x1C);
static_assert(sizeof(LPC_GPIO_TypeDef) == 0x20);

// ---- Timers 0..3 ----
struct LPC_TIM_TypeDef {
  reg32_rw IR;   // 0x00: bits 0..3 MR0..MR3 flags, write 1 to clear
  reg32_rw TCR;  // 0x04: bit 0 enable, bit 1 reset
  reg32_rw TC;   // 0x08
  reg32_rw PR;   // 0x0C
  reg32_rw PC;   // 0x10
  reg32_rw MCR;  // 0x14: per MRn: bit 3n interrupt, 3n+1 reset, 3n+2 stop
  reg32_rw MR0;  // 0x18
  reg32_rw MR1;  // 0x1C
  reg32_rw MR2;  // 0x20
  reg32_rw MR3;  // 0x24
  reg32_rw CCR;  // 0x28
  reg32_ro CR0;  // 0x2C
  reg32_ro CR1;  // 0x30
  uint32_t RESERVED0[2];
  reg32_rw EMR;  // 0x3C
  uint32_t RESERVED1[12];
  reg32_rw CTCR;  // 0x70
};
static_assert(offsetof(LPC_TIM_TypeDef, TCR) == 0x04);
static_assert(offsetof(LPC_TIM_TypeDef, MCR) == 0x14);
static_assert(offsetof(LPC_TIM_TypeDef, MR0) == 0x18);
static_assert(offsetof(LPC_TIM_TypeDef, MR3) == 0x24);
static_assert(offsetof(LPC_TIM_TypeDef, CR1) == 0x30);
static_assert(offsetof(LPC_TIM_TypeDef, EMR) == 0x3C);
static_assert(offsetof(LPC_TIM_TypeDef, CTCR) == 0x70);

// ---- UARTs 0..3 (one layout; UART1's modem registers sit in its gaps) ----
struct LPC_UART_TypeDef {
  union {
    reg32_ro RBR;  // 0x00 read, DLAB = 0
    reg32_wo THR;  // 0x00 write, DLAB = 0
    reg32_rw DLL;  // 0x00, DLAB = 1
  };
  union {
    reg32_rw IER;  // 0x04, DLAB = 0
    reg32_rw DLM;  // 0x04, DLAB = 1
  };
  union {
    reg32_ro IIR;  // 0x08 read: bit 0 = 0 while pending, bits 3:1 identification
    reg32_wo FCR;  // 0x08 write: FIFO control
  };
  reg32_rw LCR;  // 0x0C: bit 7 DLAB
  reg32_rw MCR;  // 0x10 (UART1 only)
  reg32_ro LSR;  // 0x14: reading clears OE, PE, FE, BI
  reg32_ro MSR;  // 0x18 (UART1 only)
  reg32_rw SCR;  // 0x1C
  reg32_rw ACR;  // 0x20
  reg32_rw ICR;  // 0x24
  reg32_rw FDR;  // 0x28: reset 0x10, no fractional division
  uint32_t RESERVED0;
  reg32_rw TER;  // 0x30
};
using LPC_UART1_TypeDef = LPC_UART_TypeDef;
static_assert(offsetof(LPC_UART_TypeDef, IER) == 0x04);
static_assert(offsetof(LPC_UART_TypeDef, IIR) == 0x08);
static_assert(offsetof(LPC_UART_TypeDef, LCR) == 0x0C);
static_assert(offsetof(LPC_UART_TypeDef, LSR) == 0x14);
static_assert(offsetof(LPC_UART_TypeDef, SCR) == 0x1C);
static_assert(offsetof(LPC_UART_TypeDef, FDR) == 0x28);
static_assert(offsetof(LPC_UART_TypeDef, TER) == 0x30);

// ---- PWM1 ----
struct LPC_PWM_TypeDef {
  reg32_rw IR;   // 0x00
  reg32_rw TCR;  // 0x04: bit 0 enable, 1 reset, 3 PWM mode
  reg32_rw TC;   // 0x08
  reg32_rw PR;   // 0x0C
  reg32_rw PC;   // 0x10
  reg32_rw MCR;  // 0x14
  reg32_rw MR0;  // 0x18: period
  reg32_rw MR1;  // 0x1C
  reg32_rw MR2;  // 0x20
  reg32_rw MR3;  // 0x24
  reg32_rw CCR;  // 0x28
  reg32_ro CR0;  // 0x2C
  reg32_ro CR1;
  reg32_ro CR2;
  reg32_ro CR3;  // 0x38
  uint32_t RESERVED0;
  reg32_rw MR4;  // 0x40
  reg32_rw MR5;  // 0x44
  reg32_rw MR6;  // 0x48
  reg32_rw PCR;  // 0x4C: bits 9..14 PWMENA1..6
  reg32_rw LER;  // 0x50: bit n latches MRn at the next period start
  uint32_t RESERVED1[7];
  reg32_rw CTCR;  // 0x70
};
static_assert(offsetof(LPC_PWM_TypeDef, MR0) == 0x18);
static_assert(offsetof(LPC_PWM_TypeDef, CCR) == 0x28);
static_assert(offsetof(LPC_PWM_TypeDef, MR4) == 0x40);
static_assert(offsetof(LPC_PWM_TypeDef, PCR) == 0x4C);
static_assert(offsetof(LPC_PWM_TypeDef, LER) == 0x50);
static_assert(offsetof(LPC_PWM_TypeDef, CTCR) == 0x70);

// ---- DAC ----
struct LPC_DAC_TypeDef {
  reg32_rw DACR;       // 0x00: bits 15:6 value, bit 16 BIAS
  reg32_rw DACCTRL;    // 0x04
  reg32_rw DACCNTVAL;  // 0x08
};
static_assert(offsetof(LPC_DAC_TypeDef, DACCNTVAL) == 0x08);

// ---- Cortex-M3 core ----
struct SysTick_Type {
  reg32_rw CTRL;   // 0xE000E010: bit 0 enable, 1 interrupt, 2 core clock, 16 count flag
  reg32_rw LOAD;   // 0xE000E014
  reg32_rw VAL;    // 0xE000E018
  reg32_ro CALIB;  // 0xE000E01C
};

struct NVIC_Type {
  reg32_rw ISER[8];  // 0xE000E100: write 1 to enable
  uint32_t RESERVED0[24];
  reg32_rw ICER[8];  // 0xE000E180: write 1 to disable
  uint32_t RESERVED1[24];
  reg32_rw ISPR[8];  // 0xE000E200: write 1 to pend
  uint32_t RESERVED2[24];
  reg32_rw ICPR[8];  // 0xE000E280: write 1 to clear pending
  uint32_t RESERVED3[24];
  reg32_ro IABR[8];  // 0xE000E300: active bits
  uint32_t RESERVED4[56];
  reg8_rw IP[240];  // 0xE000E400: one byte an IRQ, bits 7:3 implemented
  uint32_t RESERVED5[644];
  reg32_wo STIR;  // 0xE000EF00
};
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);

struct SCB_Type {
  reg32_ro CPUID;  // 0xE000ED00
  reg32_rw ICSR;   // 0xE000ED04: bit 28 PENDSVSET, 27 PENDSVCLR, 26 PENDSTSET, 25 PENDSTCLR
  reg32_rw VTOR;   // 0xE000ED08
  reg32_rw AIRCR;  // 0xE000ED0C
  reg32_rw SCR;    // 0xE000ED10
  reg32_rw CCR;    // 0xE000ED14
  reg32_rw SHPR1;  // 0xE000ED18: MemManage, BusFault, UsageFault
  reg32_rw SHPR2;  // 0xE000ED1C: SVCall in bits 31:24
  reg32_rw SHPR3;  // 0xE000ED20: PendSV 23:16, SysTick 31:24
  reg32_rw SHCSR;  // 0xE000ED24
  reg32_rw CFSR;   // 0xE000ED28
  reg32_rw HFSR;   // 0xE000ED2C
};
static_assert(offsetof(SCB_Type, ICSR) == 0x04);
static_assert(offsetof(SCB_Type, SHPR2) == 0x1C);
static_assert(offsetof(SCB_Type, SHPR3) == 0x20);

struct CoreDebug_Type {
  reg32_rw DHCSR;  // 0xE000EDF0: bit 0 C_DEBUGEN, a debugger is attached
  reg32_wo DCRSR;
  reg32_rw DCRDR;
  reg32_rw DEMCR;
};

#define SCB_ICSR_PENDSVSET_Msk (1UL << 28)
#define SCB_ICSR_PENDSVCLR_Msk (1UL << 27)
#define SCB_ICSR_PENDSTSET_Msk (1UL << 26)
#define SCB_ICSR_PENDSTCLR_Msk (1UL << 25)
#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)
#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1UL << 0)
#define __NVIC_PRIO_BITS 5

// ---- Base addresses ----
#define LPC_FLASH_BASE 0x00000000UL
#define LPC_RAM_BASE 0x10000000UL
#define LPC_GPIO_BASE 0x2009C000UL
#define LPC_TIM0_BASE 0x40004000UL
#define LPC_TIM1_BASE 0x40008000UL
#define LPC_UART0_BASE 0x4000C000UL
#define LPC_UART1_BASE 0x40010000UL
#define LPC_PWM1_BASE 0x40018000UL
#define LPC_PINCON_BASE 0x4002C000UL
#define LPC_DAC_BASE 0x4008C000UL
#define LPC_TIM2_BASE 0x40090000UL
#define LPC_TIM3_BASE 0x40094000UL
#define LPC_UART2_BASE 0x40098000UL
#define LPC_UART3_BASE 0x4009C000UL
#define LPC_SC_BASE 0x400FC000UL
#define SysTick_BASE 0xE000E010UL
#define NVIC_BASE 0xE000E100UL
#define SCB_BASE 0xE000ED00UL
#define CoreDebug_BASE 0xE000EDF0UL

#define LPC_SC LPC_REG_BLOCK(LPC_SC_TypeDef, LPC_SC_BASE)
#define LPC_PINCON LPC_REG_BLOCK(LPC_PINCON_TypeDef, LPC_PINCON_BASE)
#define LPC_GPIO LPC_REG_BLOCK(LPC_GPIO_TypeDef, LPC_GPIO_BASE)
#define LPC_GPIO0 (&LPC_GPIO[0])
#define LPC_GPIO1 (&LPC_GPIO[1])
#define LPC_GPIO2 (&LPC_GPIO[2])
#define LPC_GPIO3 (&LPC_GPIO[3])
#define LPC_GPIO4 (&LPC_GPIO[4])
#define LPC_TIM0 LPC_REG_BLOCK(LPC_TIM_TypeDef, LPC_TIM0_BASE)
#define LPC_TIM1 LPC_REG_BLOCK(LPC_TIM_TypeDef, LPC_TIM1_BASE)
#define LPC_TIM2 LPC_REG_BLOCK(LPC_TIM_TypeDef, LPC_TIM2_BASE)
#define LPC_TIM3 LPC_REG_BLOCK(LPC_TIM_TypeDef, LPC_TIM3_BASE)
#define LPC_UART0 LPC_REG_BLOCK(LPC_UART_TypeDef, LPC_UART0_BASE)
#define LPC_UART1 LPC_REG_BLOCK(LPC_UART1_TypeDef, LPC_UART1_BASE)
#define LPC_UART2 LPC_REG_BLOCK(LPC_UART_TypeDef, LPC_UART2_BASE)
#define LPC_UART3 LPC_REG_BLOCK(LPC_UART_TypeDef, LPC_UART3_BASE)
#define LPC_PWM1 LPC_REG_BLOCK(LPC_PWM_TypeDef, LPC_PWM1_BASE)
#define LPC_DAC LPC_REG_BLOCK(LPC_DAC_TypeDef, LPC_DAC_BASE)
#define SysTick LPC_REG_BLOCK(SysTick_Type, SysTick_BASE)
#define NVIC LPC_REG_BLOCK(NVIC_Type, NVIC_BASE)
#define SCB LPC_REG_BLOCK(SCB_Type, SCB_BASE)
#define CoreDebug LPC_REG_BLOCK(CoreDebug_Type, CoreDebug_BASE)

// ---- NVIC helpers ----
inline void NVIC_EnableIRQ(IRQn_Type irq) {
  NVIC->ISER[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 0x1F);
}
inline void NVIC_DisableIRQ(IRQn_Type irq) {
  NVIC->ICER[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 0x1F);
}
inline void NVIC_SetPendingIRQ(IRQn_Type irq) {
  NVIC->ISPR[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 0x1F);
}
inline void NVIC_ClearPendingIRQ(IRQn_Type irq) {
  NVIC->ICPR[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 0x1F);
}
// Priority 0..31 (5 implemented bits, stored in bits 7:3).
inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
  const uint32_t v = (priority << (8 - __NVIC_PRIO_BITS)) & 0xFFU;
  if (irq >= 0) {
    NVIC->IP[static_cast<uint32_t>(irq)] = static_cast<uint8_t>(v);
    return;
  }
  // System handlers: SHPR1..3 hold exceptions 4..15, one byte each.
  const uint32_t exc = static_cast<uint32_t>(irq + 16);
  const uint32_t shift = (exc & 3U) * 8U;
  reg32_rw& shpr = (exc < 8) ? SCB->SHPR1 : (exc < 12) ? SCB->SHPR2 : SCB->SHPR3;
  shpr = (shpr & ~(0xFFUL << shift)) | (v << shift);
}
inline uint32_t NVIC_GetPriority(IRQn_Type irq) {
  if (irq >= 0)
    return static_cast<uint32_t>(NVIC->IP[static_cast<uint32_t>(irq)]) >> (8 - __NVIC_PRIO_BITS);
  const uint32_t exc = static_cast<uint32_t>(irq + 16);
  const uint32_t shift = (exc & 3U) * 8U;
  const uint32_t word = (exc < 8) ? SCB->SHPR1 : (exc < 12) ? SCB->SHPR2 : SCB->SHPR3;
  return ((word >> shift) & 0xFFU) >> (8 - __NVIC_PRIO_BITS);
}

// Core clock, set by SystemInit (100 MHz once the PLL runs).
extern "C" uint32_t SystemCoreClock;
extern "C" void SystemInit(void);
