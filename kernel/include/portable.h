// What every port provides to the portable kernel core, and the heap.
#pragma once

#include <stddef.h>

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lays out the first context of a task so that the port's switch code starts
// pxCode(pvParameters) on it. pxTopOfStack is the highest word of the task's
// stack, 8-byte aligned; the result is the task's initial saved stack pointer,
// which the core stores in the task's first TCB member.
portSTACK_TYPE* pxPortInitialiseStack(portSTACK_TYPE* pxTopOfStack, pdTASK_CODE pxCode,
                                      void* pvParameters);

// Starts the tick and the first task (the one pxCurrentTCB names). Returns
// only if the scheduler could not start.
portBASE_TYPE xPortStartScheduler(void);
void vPortEndScheduler(void);

// Kernel heap: configTOTAL_HEAP_SIZE bytes, best fit, freed blocks kept as
// they are (never merged), every block 8-byte aligned.
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetFreeHeapSize(void);
// Allocations refused since reset for want of room (the malloc-failed hook
// is off, so this is how a tool sees that the heap ran out).
size_t xPortGetFailedAllocationCount(void);
// Makes only the first xBytes of the heap usable, so that exhaustion can be
// provoked. Effective only before the first allocation; later calls are
// ignored.
void vPortHeapRestrict(size_t xBytes);

// Asserts that the running handler, if any, may call the kernel (its
// priority is at or below configMAX_SYSCALL_INTERRUPT_PRIORITY).
void vPortValidateInterruptPriority(void);

#ifdef __cplusplus
}
#endif
