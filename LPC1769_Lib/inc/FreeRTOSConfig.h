// Kernel configuration of the station.
#pragma once

// Scheduling and time. The tick is derived from a 99 MHz clock while the core
// runs at 100 MHz: the SysTick reload is 98,999 and a tick lasts 99,000 core
// cycles (0.99 ms); the firmware counts a tick as one millisecond.
#define configUSE_PREEMPTION 1
#define configCPU_CLOCK_HZ ((unsigned long)99000000)
#define configTICK_RATE_HZ ((portTickType)1000)
#define configMAX_PRIORITIES 5
#define configMINIMAL_STACK_SIZE ((unsigned short)80)
#define configMAX_TASK_NAME_LEN 12
#define configIDLE_SHOULD_YIELD 0
#define configUSE_16_BIT_TICKS 0

// Kernel heap: best fit, freed blocks not merged.
#define configTOTAL_HEAP_SIZE ((size_t)(19 * 1024))

// Kernel objects.
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 0
#define configQUEUE_REGISTRY_SIZE 10

// Hooks and checks, all off: the kernel calls none of the hook functions.
#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configUSE_MALLOC_FAILED_HOOK 0
#define configCHECK_FOR_STACK_OVERFLOW 0
#define configUSE_CO_ROUTINES 0
#define configUSE_TRACE_FACILITY 0

// Interrupt priorities, as the 8-bit register values (5 implemented bits).
// The kernel's own interrupts (SysTick, PendSV) run at the lowest priority;
// critical sections mask every interrupt at or below the system-call
// priority, so the handlers above it (priority 0) are never held off and must
// not call the kernel.
#define configPRIO_BITS 5
#define configKERNEL_INTERRUPT_PRIORITY (31 << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5 << (8 - configPRIO_BITS))

// Kernel invariants (a mutex given back by its holder, a freed block that is
// allocated, a kernel call from an interrupt the kernel may mask): a failed
// check calls vAssertCalled, which stops the board (a fatal report on the
// simulated board, a halt on the chip). Building with TAVREL_NO_KERNEL_ASSERT
// removes the checks and their cost.
#ifndef TAVREL_NO_KERNEL_ASSERT
extern "C" [[noreturn]] void vAssertCalled(const char* pcFile, int iLine);
#define configASSERT(x)                              \
  do {                                               \
    if ((x) == 0) vAssertCalled(__FILE__, __LINE__); \
  } while (0)
#endif

// Optional kernel operations.
#define INCLUDE_vTaskDelay 1
#define INCLUDE_vTaskDelayUntil 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xQueueGetMutexHolder 1
#define INCLUDE_vTaskPrioritySet 0
#define INCLUDE_vTaskDelete 0
#define INCLUDE_vTaskCleanUpResources 0
#define INCLUDE_vTaskSuspend 0
