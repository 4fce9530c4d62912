// Tasks and the scheduler: control blocks, one ready list per priority walked
// round-robin, the delayed lists with the tick-count wrap, the tick, the
// context selection, suspension of switching, and the idle task.
#include <cstddef>
#include <cstring>

#include "FreeRTOS.h"
#include "list.h"
#include "task.h"
#include "task_internal.h"

namespace {

constexpr uint8_t kStackFill = 0xA5;

struct tskTCB {
  volatile portSTACK_TYPE* pxTopOfStack;  // saved stack pointer: the ports rely on it coming first
  xListItem xStateListItem;               // on a ready, delayed or waiting-without-limit list
  xListItem xEventListItem;               // on a mutex's waiting list, or on the pending-ready list
  portSTACK_TYPE* pxStack;                // lowest word of the stack
  signed char pcTaskName[configMAX_TASK_NAME_LEN];
  uint8_t uxPriority;      // present priority, inheritance included
  uint8_t uxBasePriority;  // priority given at creation
  uint8_t uxMutexesHeld;
  uint16_t usStackDepth;  // words
  // What the port keeps for each task (nothing on either port today).
  portTASK_EXTENSION_TYPE xExtension;
};
static_assert(offsetof(tskTCB, pxTopOfStack) == 0);
static_assert(configMAX_PRIORITIES >= 1 && configMAX_PRIORITIES <= 255);
static_assert(configMAX_TASK_NAME_LEN >= 1);

xList pxReadyTasksLists[configMAX_PRIORITIES];
// Delayed tasks ordered by wake time: one list for wake times in the present
// tick-count period, one for those past the next wrap. They swap at the wrap.
xList xDelayedTaskList1;
xList xDelayedTaskList2;
xList* volatile pxDelayedTaskList;
xList* volatile pxOverflowDelayedTaskList;
// Tasks made ready while switching was suspended; moved on at the resume.
xList xPendingReadyList;
// Tasks waiting for a mutex without a time limit.
xList xWaitingWithoutLimitList;
bool xListsInitialised = false;

volatile unsigned portBASE_TYPE uxCurrentNumberOfTasks = 0;
volatile portTickType xTickCount = configINITIAL_TICK_COUNT;
// No ready list above this priority holds a task (lists at or below it may
// be empty).
volatile unsigned portBASE_TYPE uxTopReadyPriority = tskIDLE_PRIORITY;
volatile bool xSchedulerRunning = false;
volatile unsigned portBASE_TYPE uxSchedulerSuspended = 0;
volatile unsigned portBASE_TYPE uxMissedTicks = 0;
volatile bool xMissedYield = false;

tskTCB* current() {
  return static_cast<tskTCB*>(pxCurrentTCB);
}
tskTCB* tcb_of(xTaskHandle xTask) {
  return static_cast<tskTCB*>(xTask);
}
tskTCB* owner_of(const xListItem* pxItem) {
  return static_cast<tskTCB*>(pxItem->pvOwner);
}
// A handle, or the running task for NULL.
tskTCB* task_or_current(xTaskHandle xTask) {
  return xTask != nullptr ? tcb_of(xTask) : current();
}

void initialise_lists() {
  for (xList& list : pxReadyTasksLists) vListInitialise(&list);
  vListInitialise(&xDelayedTaskList1);
  vListInitialise(&xDelayedTaskList2);
  vListInitialise(&xPendingReadyList);
  vListInitialise(&xWaitingWithoutLimitList);
  pxDelayedTaskList = &xDelayedTaskList1;
  pxOverflowDelayedTaskList = &xDelayedTaskList2;
  xListsInitialised = true;
}

void add_to_ready(tskTCB* pxTCB) {
  if (pxTCB->uxPriority > uxTopReadyPriority) uxTopReadyPriority = pxTCB->uxPriority;
  vListInsertEnd(&pxReadyTasksLists[pxTCB->uxPriority], &pxTCB->xStateListItem);
}

// The running task, already off its ready list, sleeps until xWakeTime.
void add_current_to_delayed(portTickType xWakeTime) {
  tskTCB* const pxTCB = current();
  pxTCB->xStateListItem.xItemValue = xWakeTime;
  if (xWakeTime < xTickCount) {
    vListInsert(pxOverflowDelayedTaskList, &pxTCB->xStateListItem);  // past the wrap
  } else {
    vListInsert(pxDelayedTaskList, &pxTCB->xStateListItem);
  }
}

// Changes the priority a task runs at, keeping its place in the ready lists
// and in the priority order of a waiting list consistent.
void set_priority(tskTCB* pxTCB, unsigned portBASE_TYPE uxNewPriority) {
  if (pxTCB->uxPriority == uxNewPriority) return;
  if (listIS_CONTAINED_WITHIN(&pxReadyTasksLists[pxTCB->uxPriority], &pxTCB->xStateListItem)) {
    uxListRemove(&pxTCB->xStateListItem);
    pxTCB->uxPriority = static_cast<uint8_t>(uxNewPriority);
    add_to_ready(pxTCB);
  } else {
    pxTCB->uxPriority = static_cast<uint8_t>(uxNewPriority);
  }
  xList* const pxEventList = pxTCB->xEventListItem.pvContainer;
  if (pxEventList != nullptr && pxEventList != &xPendingReadyList) {
    uxListRemove(&pxTCB->xEventListItem);
    pxTCB->xEventListItem.xItemValue = configMAX_PRIORITIES - uxNewPriority;
    vListInsert(pxEventList, &pxTCB->xEventListItem);
  }
}

// One tick: advances the count, swaps the delayed lists at the wrap and
// readies the tasks due. Returns true when a switch should follow.
bool advance_tick() {
  const portTickType xPrevious = xTickCount;
  const portTickType xNow = xPrevious + 1;
  xTickCount = xNow;
  // cppcheck-suppress knownConditionTrueFalse ; the count wraps at 2^32
  if (xNow < xPrevious) {
    // Every wake time of the old period has been reached by now, so the
    // present list is empty and the overflow list becomes the present one.
    xList* const pxTemp = pxDelayedTaskList;
    pxDelayedTaskList = pxOverflowDelayedTaskList;
    pxOverflowDelayedTaskList = pxTemp;
  }
  tskTCB* const pxRunning = current();
  bool xSwitch = false;
  while (!listLIST_IS_EMPTY(pxDelayedTaskList)) {
    xListItem* const pxHead = listGET_HEAD_ENTRY(pxDelayedTaskList);
    if (pxHead->xItemValue > xNow) break;
    tskTCB* const pxTCB = owner_of(pxHead);
    uxListRemove(&pxTCB->xStateListItem);
    // A timed wait for a mutex ends here too.
    if (pxTCB->xEventListItem.pvContainer != nullptr) uxListRemove(&pxTCB->xEventListItem);
    add_to_ready(pxTCB);
    if (pxRunning != nullptr && pxTCB->uxPriority > pxRunning->uxPriority) xSwitch = true;
  }
  // Time slicing among the tasks of the running priority.
  if (pxRunning != nullptr &&
      listCURRENT_LIST_LENGTH(&pxReadyTasksLists[pxRunning->uxPriority]) > 1) {
    xSwitch = true;
  }
  return xSwitch;
}

#if configCHECK_FOR_STACK_OVERFLOW >= 1
void check_stack_overflow() {
  tskTCB* const pxTCB = current();
  bool xOverflow = pxTCB->pxTopOfStack <= pxTCB->pxStack;
#if configCHECK_FOR_STACK_OVERFLOW >= 2
  // The lowest 16 bytes must still hold the fill pattern.
  const uint8_t* const pucBottom = reinterpret_cast<const uint8_t*>(pxTCB->pxStack);
  for (unsigned i = 0; i < 16; ++i) {
    if (pucBottom[i] != kStackFill) xOverflow = true;
  }
#endif
  if (xOverflow) {
    xTaskHandle xTask = pxTCB;
    vApplicationStackOverflowHook(&xTask, pxTCB->pcTaskName);
  }
}
#endif

void idle_task(void* pvParameters) {
  (void)pvParameters;
  for (;;) {
#if configIDLE_SHOULD_YIELD == 1
    if (listCURRENT_LIST_LENGTH(&pxReadyTasksLists[tskIDLE_PRIORITY]) > 1) taskYIELD();
#endif
#if configUSE_IDLE_HOOK == 1
    vApplicationIdleHook();
#endif
    portSPIN_HINT();
  }
}

}  // namespace

extern "C" {

void* volatile pxCurrentTCB = nullptr;

signed portBASE_TYPE xTaskGenericCreate(pdTASK_CODE pxTaskCode, const signed char* const pcName,
                                        unsigned short usStackDepth, void* pvParameters,
                                        unsigned portBASE_TYPE uxPriority,
                                        xTaskHandle* pxCreatedTask, portSTACK_TYPE* puxStackBuffer,
                                        const xMemoryRegion* const xRegions) {
  (void)xRegions;
  if (pxCreatedTask != nullptr) *pxCreatedTask = nullptr;
  if (pxTaskCode == nullptr || usStackDepth == 0) return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
  if (uxPriority >= configMAX_PRIORITIES) uxPriority = configMAX_PRIORITIES - 1;

  auto* const pxTCB = static_cast<tskTCB*>(pvPortMalloc(sizeof(tskTCB)));
  if (pxTCB == nullptr) return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
  const size_t xStackBytes = static_cast<size_t>(usStackDepth) * sizeof(portSTACK_TYPE);
  portSTACK_TYPE* pxStack = puxStackBuffer;
  if (pxStack == nullptr) pxStack = static_cast<portSTACK_TYPE*>(pvPortMalloc(xStackBytes));
  if (pxStack == nullptr) {
    vPortFree(pxTCB);
    return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
  }
  // The fill shows how deep the stack has ever been used.
  std::memset(pxStack, kStackFill, xStackBytes);

  pxTCB->pxStack = pxStack;
  pxTCB->usStackDepth = usStackDepth;
  pxTCB->uxPriority = static_cast<uint8_t>(uxPriority);
  pxTCB->uxBasePriority = static_cast<uint8_t>(uxPriority);
  pxTCB->uxMutexesHeld = 0;
  size_t n = 0;
  if (pcName != nullptr) {
    for (; n + 1 < configMAX_TASK_NAME_LEN && pcName[n] != 0; ++n) pxTCB->pcTaskName[n] = pcName[n];
  }
  pxTCB->pcTaskName[n] = 0;
  portTASK_EXTENSION_INIT(&pxTCB->xExtension);
  vListInitialiseItem(&pxTCB->xStateListItem, pxTCB);
  vListInitialiseItem(&pxTCB->xEventListItem, pxTCB);

  const auto uxTop = reinterpret_cast<uintptr_t>(pxStack + (usStackDepth - 1));
  auto* const pxTopOfStack =
      reinterpret_cast<portSTACK_TYPE*>(uxTop & ~static_cast<uintptr_t>(portBYTE_ALIGNMENT - 1));
  pxTCB->pxTopOfStack = pxPortInitialiseStack(pxTopOfStack, pxTaskCode, pvParameters);

  taskENTER_CRITICAL();
  if (!xListsInitialised) initialise_lists();
  uxCurrentNumberOfTasks = uxCurrentNumberOfTasks + 1;
  // Before the scheduler starts, the task created last at the highest
  // priority so far is the one that will run first; its peers of that
  // priority follow in the order they were created.
  if (current() == nullptr || (!xSchedulerRunning && pxTCB->uxPriority >= current()->uxPriority)) {
    pxCurrentTCB = pxTCB;
  }
  add_to_ready(pxTCB);
  const bool xPreempt = xSchedulerRunning && pxTCB->uxPriority > current()->uxPriority;
  if (xPreempt) portYIELD_WITHIN_API();
  taskEXIT_CRITICAL();

  if (pxCreatedTask != nullptr) *pxCreatedTask = pxTCB;
  return pdPASS;
}

void vTaskStartScheduler(void) {
  const signed portBASE_TYPE xIdle = xTaskGenericCreate(
      idle_task, reinterpret_cast<const signed char*>("IDLE"), configMINIMAL_STACK_SIZE, nullptr,
      tskIDLE_PRIORITY, nullptr, nullptr, nullptr);
  if (xIdle != pdPASS) return;
  // Held until the first task starts; the port's start clears it.
  portDISABLE_INTERRUPTS();
  xTickCount = configINITIAL_TICK_COUNT;
  xSchedulerRunning = true;
  portTASK_SWITCHED_IN(&current()->xExtension);  // the task chosen at creation runs first
  (void)xPortStartScheduler();
}

void vTaskEndScheduler(void) {
  portDISABLE_INTERRUPTS();
  xSchedulerRunning = false;
  vPortEndScheduler();
}

#if INCLUDE_vTaskDelay == 1
void vTaskDelay(portTickType xTicksToDelay) {
  portASSERT_TASK_CONTEXT();
  if (!xSchedulerRunning) return;
  taskENTER_CRITICAL();
  if (xTicksToDelay > 0) {
    const portTickType xWakeTime = xTickCount + xTicksToDelay;
    uxListRemove(&current()->xStateListItem);
    add_current_to_delayed(xWakeTime);
  }
  // Taken when the critical section ends; with no delay this only passes the
  // processor to the next ready task of the same priority.
  portYIELD_WITHIN_API();
  taskEXIT_CRITICAL();
}
#endif

#if INCLUDE_vTaskDelayUntil == 1
void vTaskDelayUntil(portTickType* const pxPreviousWakeTime, portTickType xTimeIncrement) {
  portASSERT_TASK_CONTEXT();
  if (!xSchedulerRunning) return;
  taskENTER_CRITICAL();
  const portTickType xNow = xTickCount;
  const portTickType xPrevious = *pxPreviousWakeTime;
  const portTickType xWakeTime = xPrevious + xTimeIncrement;
  // Sleep only if the wake time lies ahead of now, seen from the previous one
  // (all three may straddle a wrap).
  const bool xSleep = static_cast<portTickType>(xWakeTime - xPrevious) >
                      static_cast<portTickType>(xNow - xPrevious);
  *pxPreviousWakeTime = xWakeTime;
  if (xSleep) {
    uxListRemove(&current()->xStateListItem);
    add_current_to_delayed(xWakeTime);
  }
  portYIELD_WITHIN_API();
  taskEXIT_CRITICAL();
}
#endif

portTickType xTaskGetTickCount(void) {
  taskENTER_CRITICAL();
  const portTickType xTicks = xTickCount;
  taskEXIT_CRITICAL();
  return xTicks;
}

portTickType xTaskGetTickCountFromISR(void) {
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  return xTickCount;
}

void vTaskSuspendAll(void) {
  uxSchedulerSuspended = uxSchedulerSuspended + 1;
}

signed portBASE_TYPE xTaskResumeAll(void) {
  bool xYielded = false;
  taskENTER_CRITICAL();
  uxSchedulerSuspended = uxSchedulerSuspended - 1;
  if (uxSchedulerSuspended == 0 && uxCurrentNumberOfTasks > 0) {
    tskTCB* const pxRunning = current();
    while (!listLIST_IS_EMPTY(&xPendingReadyList)) {
      tskTCB* const pxTCB = owner_of(listGET_HEAD_ENTRY(&xPendingReadyList));
      uxListRemove(&pxTCB->xEventListItem);
      uxListRemove(&pxTCB->xStateListItem);
      add_to_ready(pxTCB);
      if (pxRunning != nullptr && pxTCB->uxPriority > pxRunning->uxPriority) xMissedYield = true;
    }
    // Ticks that came while switching was suspended, one by one, so that no
    // wake time and no wrap is skipped.
    while (uxMissedTicks > 0) {
      if (advance_tick()) xMissedYield = true;
      uxMissedTicks = uxMissedTicks - 1;
    }
    if (xMissedYield && xSchedulerRunning) {
      xMissedYield = false;
      xYielded = true;
      portYIELD_WITHIN_API();
    }
  }
  taskEXIT_CRITICAL();
  return xYielded ? pdTRUE : pdFALSE;
}

unsigned portBASE_TYPE uxTaskGetNumberOfTasks(void) {
  return uxCurrentNumberOfTasks;
}

#if INCLUDE_uxTaskGetStackHighWaterMark == 1
unsigned portBASE_TYPE uxTaskGetStackHighWaterMark(xTaskHandle xTask) {
  const tskTCB* const pxTCB = task_or_current(xTask);
  const auto* const pucStack = reinterpret_cast<const uint8_t*>(pxTCB->pxStack);
  const size_t xBytes = static_cast<size_t>(pxTCB->usStackDepth) * sizeof(portSTACK_TYPE);
  size_t xUntouched = 0;
  while (xUntouched < xBytes && pucStack[xUntouched] == kStackFill) ++xUntouched;
  return xUntouched / sizeof(portSTACK_TYPE);
}
#endif

#if INCLUDE_uxTaskPriorityGet == 1
unsigned portBASE_TYPE uxTaskPriorityGet(xTaskHandle pxTask) {
  taskENTER_CRITICAL();
  const unsigned portBASE_TYPE uxPriority = task_or_current(pxTask)->uxPriority;
  taskEXIT_CRITICAL();
  return uxPriority;
}
#endif

#if INCLUDE_xTaskGetCurrentTaskHandle == 1
xTaskHandle xTaskGetCurrentTaskHandle(void) {
  return pxCurrentTCB;
}
#endif

#if INCLUDE_xTaskGetSchedulerState == 1
portBASE_TYPE xTaskGetSchedulerState(void) {
  if (!xSchedulerRunning) return taskSCHEDULER_NOT_STARTED;
  return uxSchedulerSuspended == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}
#endif

signed char* pcTaskGetTaskName(xTaskHandle xTaskToQuery) {
  return task_or_current(xTaskToQuery)->pcTaskName;
}

void vTaskSwitchContext(void) {
  if (uxSchedulerSuspended != 0) {
    xMissedYield = true;  // switch at the resume instead
    return;
  }
#if configCHECK_FOR_STACK_OVERFLOW >= 1
  check_stack_overflow();
#endif
  while (uxTopReadyPriority > tskIDLE_PRIORITY &&
         listLIST_IS_EMPTY(&pxReadyTasksLists[uxTopReadyPriority])) {
    uxTopReadyPriority = uxTopReadyPriority - 1;
  }
  if (listLIST_IS_EMPTY(&pxReadyTasksLists[uxTopReadyPriority])) return;
  xMissedYield = false;
  pxCurrentTCB = listGET_OWNER_OF_NEXT_ENTRY(&pxReadyTasksLists[uxTopReadyPriority]);
  portTASK_SWITCHED_IN(&current()->xExtension);
}

portBASE_TYPE xTaskIncrementTick(void) {
  bool xSwitch = false;
  if (uxSchedulerSuspended == 0) {
    xSwitch = advance_tick();
  } else {
    uxMissedTicks = uxMissedTicks + 1;
  }
#if configUSE_TICK_HOOK == 1
  vApplicationTickHook();
#endif
  return xSwitch ? pdTRUE : pdFALSE;
}

}  // extern "C"

namespace kernel {

bool scheduler_running() {
  return xSchedulerRunning;
}

// Null until the scheduler runs: code in main is no task, even once the
// first task to run has been chosen.
xTaskHandle current_task() {
  return xSchedulerRunning ? pxCurrentTCB : nullptr;
}

void place_on_event_list(xList* pxEventList, portTickType xTicksToWait) {
  tskTCB* const pxTCB = current();
  pxTCB->xEventListItem.xItemValue = configMAX_PRIORITIES - pxTCB->uxPriority;
  vListInsert(pxEventList, &pxTCB->xEventListItem);
  uxListRemove(&pxTCB->xStateListItem);
  if (xTicksToWait == portMAX_DELAY) {
    vListInsertEnd(&xWaitingWithoutLimitList, &pxTCB->xStateListItem);
  } else {
    add_current_to_delayed(xTickCount + xTicksToWait);
  }
}

xTaskHandle unblock_first_waiter(xList* pxEventList) {
  tskTCB* const pxTCB = owner_of(listGET_HEAD_ENTRY(pxEventList));
  uxListRemove(&pxTCB->xEventListItem);
  if (uxSchedulerSuspended == 0) {
    uxListRemove(&pxTCB->xStateListItem);
    add_to_ready(pxTCB);
  } else {
    vListInsertEnd(&xPendingReadyList, &pxTCB->xEventListItem);
  }
  return pxTCB;
}

unsigned portBASE_TYPE first_waiter_priority(const xList* pxEventList) {
  if (listLIST_IS_EMPTY(pxEventList)) return tskIDLE_PRIORITY;
  return configMAX_PRIORITIES - listGET_HEAD_ENTRY(pxEventList)->xItemValue;
}

void set_timeout(TimeOut* pxTimeOut) {
  pxTimeOut->xTimeOnEntering = xTickCount;
}

bool timeout_expired(TimeOut* pxTimeOut, portTickType* pxTicksToWait) {
  if (*pxTicksToWait == portMAX_DELAY) return false;
  const portTickType xNow = xTickCount;
  const portTickType xElapsed = xNow - pxTimeOut->xTimeOnEntering;
  if (xElapsed >= *pxTicksToWait) {
    *pxTicksToWait = 0;
    return true;
  }
  *pxTicksToWait -= xElapsed;
  pxTimeOut->xTimeOnEntering = xNow;
  return false;
}

void mutex_acquired(xTaskHandle xTask) {
  ++tcb_of(xTask)->uxMutexesHeld;
}

void mutex_released(xTaskHandle xTask) {
  tskTCB* const pxTCB = tcb_of(xTask);
  if (pxTCB->uxMutexesHeld > 0) --pxTCB->uxMutexesHeld;
  if (pxTCB->uxMutexesHeld == 0) set_priority(pxTCB, pxTCB->uxBasePriority);
}

void inherit_priority(xTaskHandle xHolder) {
  tskTCB* const pxHolder = tcb_of(xHolder);
  if (pxHolder->uxPriority < current()->uxPriority) set_priority(pxHolder, current()->uxPriority);
}

void inherit_after_timeout(xTaskHandle xHolder, unsigned portBASE_TYPE uxHighestWaiter) {
  tskTCB* const pxHolder = tcb_of(xHolder);
  // With more mutexes held, other waiters may justify the present priority.
  if (pxHolder->uxMutexesHeld != 1) return;
  const unsigned portBASE_TYPE uxBase = pxHolder->uxBasePriority;
  set_priority(pxHolder, uxHighestWaiter > uxBase ? uxHighestWaiter : uxBase);
}

bool higher_priority_ready() {
  const tskTCB* const pxRunning = current();
  if (pxRunning == nullptr) return false;
  for (unsigned portBASE_TYPE p = uxTopReadyPriority; p > pxRunning->uxPriority; --p) {
    if (!listLIST_IS_EMPTY(&pxReadyTasksLists[p])) return true;
  }
  return false;
}

}  // namespace kernel
