// Entry header of the kernel: every kernel user includes it first. It brings
// in the application's configuration, the port, and defaults for the
// switches the configuration leaves out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "projdefs.h"
#include "FreeRTOSConfig.h"
#include "portable.h"

#ifndef configUSE_PREEMPTION
#error "FreeRTOSConfig.h must define configUSE_PREEMPTION"
#endif
#if configUSE_PREEMPTION != 1
#error "this kernel schedules preemptively only: configUSE_PREEMPTION must be 1"
#endif
#ifndef configMAX_PRIORITIES
#error "FreeRTOSConfig.h must define configMAX_PRIORITIES"
#endif
#ifndef configMINIMAL_STACK_SIZE
#error "FreeRTOSConfig.h must define configMINIMAL_STACK_SIZE"
#endif
#ifndef configTOTAL_HEAP_SIZE
#error "FreeRTOSConfig.h must define configTOTAL_HEAP_SIZE"
#endif
#ifndef configMAX_TASK_NAME_LEN
#error "FreeRTOSConfig.h must define configMAX_TASK_NAME_LEN"
#endif
#ifndef configMAX_SYSCALL_INTERRUPT_PRIORITY
#error "FreeRTOSConfig.h must define configMAX_SYSCALL_INTERRUPT_PRIORITY"
#endif
#if defined(configUSE_COUNTING_SEMAPHORES) && (configUSE_COUNTING_SEMAPHORES != 0)
#error "counting semaphores are not provided by this kernel"
#endif
#if defined(configUSE_CO_ROUTINES) && (configUSE_CO_ROUTINES != 0)
#error "co-routines are not provided by this kernel"
#endif

#if !defined(portSPIN_HINT) || !defined(portASSERT_TASK_CONTEXT)
#error "the port must define portSPIN_HINT() and portASSERT_TASK_CONTEXT()"
#endif

#ifndef configUSE_IDLE_HOOK
#define configUSE_IDLE_HOOK 0
#endif
#ifndef configUSE_TICK_HOOK
#define configUSE_TICK_HOOK 0
#endif
#ifndef configUSE_MALLOC_FAILED_HOOK
#define configUSE_MALLOC_FAILED_HOOK 0
#endif
#ifndef configCHECK_FOR_STACK_OVERFLOW
#define configCHECK_FOR_STACK_OVERFLOW 0
#endif
#ifndef configIDLE_SHOULD_YIELD
#define configIDLE_SHOULD_YIELD 1
#endif
#ifndef configUSE_MUTEXES
#define configUSE_MUTEXES 0
#endif
#ifndef configUSE_RECURSIVE_MUTEXES
#define configUSE_RECURSIVE_MUTEXES 0
#endif
#ifndef configQUEUE_REGISTRY_SIZE
#define configQUEUE_REGISTRY_SIZE 0
#endif
// Tick count the scheduler starts from; a test image may start it close to
// the 32-bit wrap to exercise the overflow handling early.
#ifndef configINITIAL_TICK_COUNT
#define configINITIAL_TICK_COUNT 0
#endif
// Kernel invariants: configASSERT(x) stops the system where x is false. The
// configuration maps it to the platform's stop; left undefined, the checks
// and the bookkeeping behind them compile to nothing.
#ifndef configASSERT
#define configASSERT(x) ((void)0)
#define configASSERT_DEFINED 0
#else
#define configASSERT_DEFINED 1
#endif
// An interrupt handler that calls the kernel must run at or below the
// system-call priority, where the kernel's critical sections mask it.
#if configASSERT_DEFINED == 1
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()
#else
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() ((void)0)
#endif

#ifndef INCLUDE_vTaskDelay
#define INCLUDE_vTaskDelay 0
#endif
#ifndef INCLUDE_vTaskDelayUntil
#define INCLUDE_vTaskDelayUntil 0
#endif
#ifndef INCLUDE_uxTaskPriorityGet
#define INCLUDE_uxTaskPriorityGet 0
#endif
#ifndef INCLUDE_xTaskGetCurrentTaskHandle
#define INCLUDE_xTaskGetCurrentTaskHandle 0
#endif
#ifndef INCLUDE_uxTaskGetStackHighWaterMark
#define INCLUDE_uxTaskGetStackHighWaterMark 0
#endif
#ifndef INCLUDE_xTaskGetSchedulerState
#define INCLUDE_xTaskGetSchedulerState 0
#endif
#ifndef INCLUDE_xQueueGetMutexHolder
#define INCLUDE_xQueueGetMutexHolder 0
#endif
