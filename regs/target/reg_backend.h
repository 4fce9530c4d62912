// Register access on the chip: every register is a plain volatile word at its
// real address, so an access compiles to a single load or store.
#pragma once

#include <cstdint>

// The CMSIS access qualifiers, for code written against them. The host
// backend has none: its register types carry the access rule, and the
// compiler's own intrinsics headers use these names for parameters.
#define __I volatile const
#define __O volatile
#define __IO volatile

using reg32_rw = volatile uint32_t;
using reg32_ro = const volatile uint32_t;
using reg32_wo = volatile uint32_t;
using reg8_rw = volatile uint8_t;

#define LPC_REG_BLOCK(type, addr) (reinterpret_cast<type*>(addr))

// Spin hint: nothing to do on the chip.
#define HAL_SPIN() \
  do {             \
  } while (0)

// Active wait: a counting loop, 7140 passes a millisecond at 100 MHz. Never
// inlined: the pass count is calibrated for this one copy of the loop, whose
// code (and so its cycles a pass) must not change with the caller or with
// link-time optimisation.
__attribute__((noinline)) inline void hal_busy_passes(uint32_t passes) {
  for (volatile uint32_t i = 0; i < passes; i = i + 1) {
  }
}
#define HAL_BUSY_PASSES(n) hal_busy_passes(n)

inline void __NOP() {
  __asm volatile("nop");
}
inline void __DSB() {
  __asm volatile("dsb" ::: "memory");
}
inline void __ISB() {
  __asm volatile("isb" ::: "memory");
}
inline uint32_t __get_BASEPRI() {
  uint32_t v;
  __asm volatile("mrs %0, basepri" : "=r"(v));
  return v;
}
inline void __set_BASEPRI(uint32_t v) {
  __asm volatile("msr basepri, %0" ::"r"(v) : "memory");
}
inline uint32_t __get_PRIMASK() {
  uint32_t v;
  __asm volatile("mrs %0, primask" : "=r"(v));
  return v;
}
inline void __set_PRIMASK(uint32_t v) {
  __asm volatile("msr primask, %0" ::"r"(v) : "memory");
}
inline void __disable_irq() {
  __asm volatile("cpsid i" ::: "memory");
}
inline void __enable_irq() {
  __asm volatile("cpsie i" ::: "memory");
}
