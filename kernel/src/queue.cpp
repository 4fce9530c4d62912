// Mutexes and recursive mutexes. A give hands a held mutex straight to its
// first waiter (highest priority, longest waiting among equals), so waiters
// are served in exactly that order. While a task waits, a holder of lower
// priority runs at the waiter's priority.
#include <algorithm>
#include <iterator>

#include "FreeRTOS.h"
#include "list.h"
#include "queue.h"
#include "task.h"
#include "task_internal.h"

namespace {

struct Mutex {
  xList xTasksWaitingToReceive;                       // priority order, FIFO among equals
  volatile unsigned portBASE_TYPE uxMessagesWaiting;  // 1 while free
  void* volatile pxMutexHolder;                       // a task, kPreScheduler, or NULL while free
  unsigned portBASE_TYPE uxRecursiveCallCount;
  unsigned char ucQueueType;
};

// Holder identity of the code that runs before the scheduler starts.
char ucPreSchedulerOwner;
void* const kPreScheduler = &ucPreSchedulerOwner;

Mutex* mutex_of(xQueueHandle xQueue) {
  return static_cast<Mutex*>(xQueue);
}

void* caller_identity() {
  void* const pvTask = kernel::current_task();
  return pvTask != nullptr ? pvTask : kPreScheduler;
}

bool is_task(const void* pvHolder) {
  return pvHolder != nullptr && pvHolder != kPreScheduler;
}

}  // namespace

extern "C" {

xQueueHandle xQueueCreateMutex(unsigned char ucQueueType) {
  if (ucQueueType != queueQUEUE_TYPE_MUTEX && ucQueueType != queueQUEUE_TYPE_RECURSIVE_MUTEX) {
    return nullptr;
  }
  auto* const pxMutex = static_cast<Mutex*>(pvPortMalloc(sizeof(Mutex)));
  if (pxMutex == nullptr) return nullptr;
  vListInitialise(&pxMutex->xTasksWaitingToReceive);
  pxMutex->uxMessagesWaiting = 1;
  pxMutex->pxMutexHolder = nullptr;
  pxMutex->uxRecursiveCallCount = 0;
  pxMutex->ucQueueType = ucQueueType;
  return pxMutex;
}

signed portBASE_TYPE xQueueGenericSend(xQueueHandle pxQueue, const void* const pvItemToQueue,
                                       portTickType xTicksToWait, portBASE_TYPE xCopyPosition) {
  (void)pvItemToQueue;
  (void)xTicksToWait;
  (void)xCopyPosition;
  Mutex* const pxMutex = mutex_of(pxQueue);
  taskENTER_CRITICAL();
  if (pxMutex->uxMessagesWaiting > 0) {
    taskEXIT_CRITICAL();
    return errQUEUE_FULL;
  }
  void* const pvHolder = pxMutex->pxMutexHolder;
  // Only the holder gives a mutex back.
  configASSERT(pvHolder == caller_identity());
  if (is_task(pvHolder)) kernel::mutex_released(pvHolder);
  if (!listLIST_IS_EMPTY(&pxMutex->xTasksWaitingToReceive)) {
    xTaskHandle const xNext = kernel::unblock_first_waiter(&pxMutex->xTasksWaitingToReceive);
    pxMutex->pxMutexHolder = xNext;
    kernel::mutex_acquired(xNext);
  } else {
    pxMutex->pxMutexHolder = nullptr;
    pxMutex->uxMessagesWaiting = 1;
  }
  // The new holder, or another task once an inherited priority is dropped.
  if (kernel::higher_priority_ready()) portYIELD_WITHIN_API();
  taskEXIT_CRITICAL();
  return pdPASS;
}

signed portBASE_TYPE xQueueGenericReceive(xQueueHandle pxQueue, void* const pvBuffer,
                                          portTickType xTicksToWait, portBASE_TYPE xJustPeeking) {
  (void)pvBuffer;
  Mutex* const pxMutex = mutex_of(pxQueue);
  if (xTicksToWait != 0 && xJustPeeking == pdFALSE) portASSERT_TASK_CONTEXT();
  kernel::TimeOut xTimeOut{};
  bool xWaited = false;
  for (;;) {
    taskENTER_CRITICAL();
    void* const pvMe = caller_identity();
    if (xWaited && pxMutex->pxMutexHolder == pvMe) {
      taskEXIT_CRITICAL();  // handed over by the previous holder's give
      return pdPASS;
    }
    if (pxMutex->uxMessagesWaiting > 0) {
      if (xJustPeeking == pdFALSE) {
        pxMutex->uxMessagesWaiting = 0;
        pxMutex->pxMutexHolder = pvMe;
        if (is_task(pvMe)) kernel::mutex_acquired(pvMe);
      }
      taskEXIT_CRITICAL();
      return pdPASS;
    }
    if (xTicksToWait == 0 || xJustPeeking != pdFALSE || !kernel::scheduler_running()) {
      taskEXIT_CRITICAL();
      return errQUEUE_EMPTY;
    }
    if (!xWaited) {
      kernel::set_timeout(&xTimeOut);
    } else if (kernel::timeout_expired(&xTimeOut, &xTicksToWait)) {
      // This task has left the waiting list already; the holder keeps only
      // the priority the remaining waiters give it.
      void* const pvHolder = pxMutex->pxMutexHolder;
      if (is_task(pvHolder)) {
        kernel::inherit_after_timeout(
            pvHolder, kernel::first_waiter_priority(&pxMutex->xTasksWaitingToReceive));
      }
      taskEXIT_CRITICAL();
      return errQUEUE_EMPTY;
    }
    void* const pvHolder = pxMutex->pxMutexHolder;
    if (is_task(pvHolder)) kernel::inherit_priority(pvHolder);
    kernel::place_on_event_list(&pxMutex->xTasksWaitingToReceive, xTicksToWait);
    xWaited = true;
    portYIELD_WITHIN_API();
    taskEXIT_CRITICAL();  // the switch happens here
  }
}

#if configUSE_RECURSIVE_MUTEXES == 1
portBASE_TYPE xQueueTakeMutexRecursive(xQueueHandle pxMutex, portTickType xBlockTime) {
  Mutex* const pxM = mutex_of(pxMutex);
  // Only the holder itself can make this comparison true, so it needs no lock.
  if (pxM->pxMutexHolder == caller_identity()) {
    ++pxM->uxRecursiveCallCount;
    return pdPASS;
  }
  const signed portBASE_TYPE xResult = xQueueGenericReceive(pxMutex, nullptr, xBlockTime, pdFALSE);
  if (xResult == pdPASS) ++pxM->uxRecursiveCallCount;
  return xResult;
}

portBASE_TYPE xQueueGiveMutexRecursive(xQueueHandle xMutex) {
  Mutex* const pxM = mutex_of(xMutex);
  if (pxM->pxMutexHolder != caller_identity()) return pdFAIL;
  --pxM->uxRecursiveCallCount;
  if (pxM->uxRecursiveCallCount == 0) {
    (void)xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
  }
  return pdPASS;
}
#endif

unsigned portBASE_TYPE uxQueueMessagesWaiting(const xQueueHandle pxQueue) {
  taskENTER_CRITICAL();
  const unsigned portBASE_TYPE uxCount = mutex_of(pxQueue)->uxMessagesWaiting;
  taskEXIT_CRITICAL();
  return uxCount;
}

#if INCLUDE_xQueueGetMutexHolder == 1
void* xQueueGetMutexHolder(xQueueHandle xSemaphore) {
  taskENTER_CRITICAL();
  void* const pvHolder = mutex_of(xSemaphore)->pxMutexHolder;
  taskEXIT_CRITICAL();
  return is_task(pvHolder) ? pvHolder : nullptr;
}
#endif

#if configQUEUE_REGISTRY_SIZE > 0
// Read by kernel-aware debuggers.
typedef struct xQUEUE_REGISTRY_ITEM {
  // cppcheck-suppress unusedStructMember ; read by the debugger only
  signed char* pcQueueName;
  xQueueHandle xHandle;
} xQueueRegistryItem;

xQueueRegistryItem xQueueRegistry[configQUEUE_REGISTRY_SIZE];

void vQueueAddToRegistry(xQueueHandle xQueue, signed char* pcQueueName) {
  taskENTER_CRITICAL();
  xQueueRegistryItem* const pxFree =
      std::find_if(std::begin(xQueueRegistry), std::end(xQueueRegistry),
                   [](const xQueueRegistryItem& xItem) { return xItem.xHandle == nullptr; });
  if (pxFree != std::end(xQueueRegistry)) *pxFree = {pcQueueName, xQueue};
  taskEXIT_CRITICAL();
}

void vQueueUnregisterQueue(xQueueHandle xQueue) {
  taskENTER_CRITICAL();
  xQueueRegistryItem* const pxEntry =
      std::find_if(std::begin(xQueueRegistry), std::end(xQueueRegistry),
                   [xQueue](const xQueueRegistryItem& xItem) { return xItem.xHandle == xQueue; });
  if (pxEntry != std::end(xQueueRegistry)) *pxEntry = {nullptr, nullptr};
  taskEXIT_CRITICAL();
}
#endif

}  // extern "C"
