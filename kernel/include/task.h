// Tasks: creation, the scheduler, delays, the tick count and the porting
// interface between the core and the ports.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* xTaskHandle;

// Memory regions of a task on a port with a memory protection unit; accepted
// for interface compatibility and ignored here.
typedef struct xMEMORY_REGION {
  void* pvBaseAddress;
  unsigned long ulLengthInBytes;
  unsigned long ulParameters;
} xMemoryRegion;

#define tskIDLE_PRIORITY ((unsigned portBASE_TYPE)0U)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

#define taskSCHEDULER_NOT_STARTED 0
#define taskSCHEDULER_RUNNING 1
#define taskSCHEDULER_SUSPENDED 2

// Creates a task whose control block and stack (usStackDepth words, filled
// with 0xA5) come from the kernel heap, unless puxStackBuffer supplies the
// stack. Returns pdPASS, or errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY with
// *pxCreatedTask set to NULL when the heap cannot hold it. Names keep at most
// configMAX_TASK_NAME_LEN - 1 characters. Priorities above the highest are
// clamped to configMAX_PRIORITIES - 1.
signed portBASE_TYPE xTaskGenericCreate(pdTASK_CODE pxTaskCode, const signed char* const pcName,
                                        unsigned short usStackDepth, void* pvParameters,
                                        unsigned portBASE_TYPE uxPriority,
                                        xTaskHandle* pxCreatedTask, portSTACK_TYPE* puxStackBuffer,
                                        const xMemoryRegion* const xRegions);

#define xTaskCreate(pvTaskCode, pcName, usStackDepth, pvParameters, uxPriority, pxCreatedTask)    \
  xTaskGenericCreate((pvTaskCode), kernel_api::task_name(pcName), (usStackDepth), (pvParameters), \
                     (uxPriority), (pxCreatedTask), NULL, NULL)

// Creates the idle task (priority 0, configMINIMAL_STACK_SIZE words) and
// starts the first task. Returns only when the idle task could not be
// created.
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);

// Blocks the calling task for xTicksToDelay ticks; 0 hands the processor to
// the next ready task of the same priority, if any.
void vTaskDelay(portTickType xTicksToDelay);
// Blocks until *pxPreviousWakeTime + xTimeIncrement and advances
// *pxPreviousWakeTime by the increment, for a fixed period.
void vTaskDelayUntil(portTickType* const pxPreviousWakeTime, portTickType xTimeIncrement);

// Ticks since the scheduler started.
portTickType xTaskGetTickCount(void);
portTickType xTaskGetTickCountFromISR(void);

// Stops and restarts task switching without masking interrupts; calls nest.
// xTaskResumeAll returns pdTRUE when it already switched to another task.
void vTaskSuspendAll(void);
signed portBASE_TYPE xTaskResumeAll(void);

unsigned portBASE_TYPE uxTaskGetNumberOfTasks(void);
// Smallest number of stack words a task (NULL: the caller) has left free so
// far.
unsigned portBASE_TYPE uxTaskGetStackHighWaterMark(xTaskHandle xTask);
// Present priority of a task (NULL: the caller), inherited priority included.
unsigned portBASE_TYPE uxTaskPriorityGet(xTaskHandle pxTask);
xTaskHandle xTaskGetCurrentTaskHandle(void);
portBASE_TYPE xTaskGetSchedulerState(void);
// Name stored for a task (NULL: the caller).
signed char* pcTaskGetTaskName(xTaskHandle xTaskToQuery);

// ---- Porting interface ----
// The running task's control block; its first member is the saved stack
// pointer (volatile portSTACK_TYPE* pxTopOfStack).
extern void* volatile pxCurrentTCB;
// Selects the next task to run: round-robin within the highest ready priority.
void vTaskSwitchContext(void);
// Advances the tick and wakes the tasks due; returns pdTRUE when the caller
// should request a context switch (a woken task outranks the running one, or
// the running task shares its priority with other ready tasks).
portBASE_TYPE xTaskIncrementTick(void);

// ---- Application hooks, called only when their configuration switch is 1 ----
void vApplicationMallocFailedHook(void);
void vApplicationStackOverflowHook(xTaskHandle* pxTask, signed char* pcTaskName);
void vApplicationIdleHook(void);
void vApplicationTickHook(void);

#ifdef __cplusplus
}

// xTaskCreate takes a task name as a plain string literal as well as in the
// signed characters of the kernel's interface.
namespace kernel_api {
inline const signed char* task_name(const signed char* pcName) {
  return pcName;
}
inline const signed char* task_name(const char* pcName) {
  return reinterpret_cast<const signed char*>(pcName);
}
}  // namespace kernel_api
#endif
