// Uses of the register blocks that the register layer must accept, and, one
// per REG_CASE, uses it must reject at compile time. compile_checks.cmake
// compiles the file once per case.
#include "LPC17xx.h"

#ifdef WITH_INTRINSICS
// The register layer next to the compiler's own vector intrinsics, as a
// -march=native build sees them.
#include <immintrin.h>
#endif

void accepted() {
  LPC_UART0->THR = 'x';
  LPC_UART0->FCR = 0x07;
  LPC_GPIO[0].FIOCLR = 1U << 21;
  LPC_GPIO[0].FIOSET = 1U << 21;
  LPC_GPIO[0].FIODIR |= 1U << 21;
  const uint32_t lsr = LPC_UART0->LSR;
  (void)lsr;
}

// One line a case: the compile must fail on the line after its #if.
// clang-format off
#if REG_CASE == 1
uint32_t rejected() { return LPC_UART0->THR; }
#elif REG_CASE == 2
uint32_t rejected() { return LPC_UART0->FCR; }
#elif REG_CASE == 3
uint32_t rejected() { return LPC_GPIO[2].FIOCLR; }
#elif REG_CASE == 4
void rejected() { LPC_GPIO[2].FIOCLR |= 1U; }
#elif REG_CASE == 5
void rejected() { LPC_GPIO[2].FIOCLR &= ~1U; }
#elif REG_CASE == 6
void rejected() { LPC_UART0->LSR = 0; }
#endif
// clang-format on
