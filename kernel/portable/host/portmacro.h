// Kernel port for the simulated board: the same interrupt model as the
// Cortex-M3 port (PendSV switch, SysTick tick, BASEPRI critical sections), with
// task contexts as fibers of the simulator instead of saved register frames.
#pragma once

#include <cstdint>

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

extern "C" {
void vPortEnterCritical(void);
void vPortExitCritical(void);
unsigned long ulPortSetInterruptMask(void);
void vPortClearInterruptMask(unsigned long ulMask);
void vPortAssertTaskContext(void);
}

#define portYIELD() (SCB->ICSR = SCB_ICSR_PENDSVSET_Msk)
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(x) \
  do {                           \
    if (x) portYIELD();          \
  } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

#define portDISABLE_INTERRUPTS() __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY)
#define portENABLE_INTERRUPTS() __set_BASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortClearInterruptMask(x)

#define portNOP() __NOP()
// Body of the idle loop: lets virtual time move on to the next event.
#define portSPIN_HINT() HAL_SPIN()
// A blocking call from an interrupt handler is a firmware fault: report it.
#define portASSERT_TASK_CONTEXT() vPortAssertTaskContext()

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

// The host's C library keeps no per-task state that the tasks could share in
// a harmful way (one host thread runs them all, one at a time).
struct portTaskExtension {
  char unused;
};
typedef struct portTaskExtension portTASK_EXTENSION_TYPE;
#define portTASK_EXTENSION_INIT(p) ((void)(p))
#define portTASK_SWITCHED_IN(p) ((void)(p))
