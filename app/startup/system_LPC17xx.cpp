// Clock set-up of the LPC1769: the 12 MHz main oscillator feeds PLL0 at
// 400 MHz (M = 100, N = 6), divided by 4 into the 100 MHz core clock; every
// peripheral clock runs at CCLK/4 (25 MHz) until a driver changes its field.
// Pure register code, so the host runs it against the simulated board.
#include <cstdint>

#include "LPC17xx.h"

uint32_t SystemCoreClock = 100000000;

namespace {

// SCS
constexpr uint32_t SCS_OSCEN = 1u << 5;    // main oscillator enable
constexpr uint32_t SCS_OSCSTAT = 1u << 6;  // main oscillator ready

// CCLK = FCCO / (CCLKCFG + 1) = 400 MHz / 4
constexpr uint32_t CCLKCFG_DIV4 = 3;
constexpr uint32_t PCLKSEL_ALL_CCLK_DIV4 = 0;
constexpr uint32_t CLKSRCSEL_MAIN_OSC = 1;

// PLL0: FCCO = 2 x M x 12 MHz / N = 400 MHz
constexpr uint32_t PLL0_M = 100;
constexpr uint32_t PLL0_N = 6;
constexpr uint32_t PLL0CFG_NSEL_SHIFT = 16;
constexpr uint32_t PLL0CFG_VALUE = ((PLL0_N - 1) << PLL0CFG_NSEL_SHIFT) | (PLL0_M - 1);
static_assert(PLL0CFG_VALUE == 0x00050063);

constexpr uint32_t PLL0CON_PLLE0 = 1u << 0;  // enable
constexpr uint32_t PLL0CON_PLLC0 = 1u << 1;  // connect
constexpr uint32_t PLL0STAT_PLLE0_STAT = 1u << 24;
constexpr uint32_t PLL0STAT_PLLC0_STAT = 1u << 25;
constexpr uint32_t PLL0STAT_PLOCK0 = 1u << 26;
constexpr uint32_t PLL0FEED_FIRST = 0xAA;
constexpr uint32_t PLL0FEED_SECOND = 0x55;

constexpr uint32_t USBCLKCFG_OFF = 0;
constexpr uint32_t PCONP_RESET_SET = 0x042887DE;  // the chip's reset power set
constexpr uint32_t CLKOUTCFG_OFF = 0;

// FLASHCFG bits 15:12: flash access time, 4 = five CPU clocks (up to 100 MHz)
constexpr uint32_t FLASHCFG_FLASHTIM_SHIFT = 12;
constexpr uint32_t FLASHCFG_FLASHTIM_MASK = 0xFu << FLASHCFG_FLASHTIM_SHIFT;
constexpr uint32_t FLASHCFG_FLASHTIM_5CLK = 4u << FLASHCFG_FLASHTIM_SHIFT;

// A PLL0CON or PLL0CFG write takes effect only after this sequence.
void pll0_feed() {
  LPC_SC->PLL0FEED = PLL0FEED_FIRST;
  LPC_SC->PLL0FEED = PLL0FEED_SECOND;
}

}  // namespace

void SystemInit(void) {
  LPC_SC->SCS = SCS_OSCEN;
  while ((LPC_SC->SCS & SCS_OSCSTAT) == 0) {
    HAL_SPIN();
  }

  LPC_SC->CCLKCFG = CCLKCFG_DIV4;
  LPC_SC->PCLKSEL0 = PCLKSEL_ALL_CCLK_DIV4;
  LPC_SC->PCLKSEL1 = PCLKSEL_ALL_CCLK_DIV4;
  LPC_SC->CLKSRCSEL = CLKSRCSEL_MAIN_OSC;

  LPC_SC->PLL0CFG = PLL0CFG_VALUE;
  pll0_feed();
  LPC_SC->PLL0CON = PLL0CON_PLLE0;
  pll0_feed();
  while ((LPC_SC->PLL0STAT & PLL0STAT_PLOCK0) == 0) {
    HAL_SPIN();
  }
  LPC_SC->PLL0CON = PLL0CON_PLLE0 | PLL0CON_PLLC0;
  pll0_feed();
  while ((LPC_SC->PLL0STAT & (PLL0STAT_PLLE0_STAT | PLL0STAT_PLLC0_STAT)) == 0) {
    HAL_SPIN();
  }

  LPC_SC->USBCLKCFG = USBCLKCFG_OFF;
  LPC_SC->PCONP = PCONP_RESET_SET;
  LPC_SC->CLKOUTCFG = CLKOUTCFG_OFF;
  LPC_SC->FLASHCFG = (LPC_SC->FLASHCFG & ~FLASHCFG_FLASHTIM_MASK) | FLASHCFG_FLASHTIM_5CLK;
}
