// A failed kernel invariant on the chip: the core stops where it is, with
// interrupts off, so that nothing runs on a corrupted kernel. With a debugger
// attached it halts at a breakpoint first, the caller's file and line in r0
// and r1.
#include "FreeRTOS.h"
#include "LPC17xx.h"

extern "C" void vAssertCalled(const char* pcFile, int iLine) {
  __disable_irq();
  if ((CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0) {
    register const char* r0 __asm("r0") = pcFile;
    register int r1 __asm("r1") = iLine;
    __asm volatile("bkpt #0" ::"r"(r0), "r"(r1));
  }
  for (;;) {
    __asm volatile("" ::: "memory");
  }
}
