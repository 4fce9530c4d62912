// Kernel port for the Cortex-M3 (LPC1769) with GCC: types, BASEPRI critical
// sections, and the yield as a pended PendSV.
#pragma once

#include <stdint.h>

#include "LPC17xx.h"

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

typedef uint32_t portTickType;
#define portMAX_DELAY ((portTickType)0xFFFFFFFFUL)

#define portSTACK_GROWTH (-1)
#define portTICK_RATE_MS ((portTickType)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8

#ifdef __cplusplus
extern "C" {
#endif
void vPortEnterCritical(void);
void vPortExitCritical(void);
// Exception handlers for the vector table.
void vPortSVCHandler(void);
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);
#ifdef __cplusplus
}
#endif

// Masks the interrupts at or below the system-call priority and returns the
// previous mask, for handlers that may nest.
inline unsigned long ulPortSetInterruptMask(void) {
  const unsigned long ulPrevious = __get_BASEPRI();
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  return ulPrevious;
}
inline void vPortClearInterruptMask(unsigned long ulMask) {
  __set_BASEPRI(static_cast<uint32_t>(ulMask));
}

#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortClearInterruptMask(x)
#define portDISABLE_INTERRUPTS() __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY)
#define portENABLE_INTERRUPTS() __set_BASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

// The switch runs in PendSV, at the lowest priority: inside a critical
// section it waits for the section to end.
#define portYIELD()                     \
  do {                                  \
    SCB->ICSR = SCB_ICSR_PENDSVSET_Msk; \
    __DSB();                            \
    __ISB();                            \
  } while (0)
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(x)     \
  do {                               \
    if ((x) != pdFALSE) portYIELD(); \
  } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

#define portNOP() __NOP()
// Idle loop body and blocking-call check: nothing to do on the chip.
#define portSPIN_HINT() \
  do {                  \
  } while (0)
#define portASSERT_TASK_CONTEXT() \
  do {                            \
  } while (0)

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

// No per-task C library state: the firmware formats its text itself and uses
// no C library stream, so no task has conversion or stream state of newlib's
// to keep apart from another's (and the image links none of its streams).
struct portTaskExtension {
  char unused;
};
typedef struct portTaskExtension portTASK_EXTENSION_TYPE;
#define portTASK_EXTENSION_INIT(p) ((void)(p))
#define portTASK_SWITCHED_IN(p) ((void)(p))
