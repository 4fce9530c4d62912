// Services of the task core for the mutex code: blocking on a waiting list,
// waking its first waiter, timeouts and priority inheritance. Every call is
// made inside a critical section.
#pragma once

#include "FreeRTOS.h"
#include "list.h"
#include "task.h"

namespace kernel {

struct TimeOut {
  portTickType xTimeOnEntering;
};

bool scheduler_running();
// The running task; NULL before the scheduler starts.
xTaskHandle current_task();

// Moves the running task from its ready list onto pxEventList (ordered by
// priority, FIFO among equals) and, unless xTicksToWait is portMAX_DELAY,
// onto the delayed list for a timeout. The caller then yields.
void place_on_event_list(xList* pxEventList, portTickType xTicksToWait);
// Makes the first task of a non-empty waiting list ready and returns it.
xTaskHandle unblock_first_waiter(xList* pxEventList);
// Priority of the first waiter of a list, 0 when it is empty.
unsigned portBASE_TYPE first_waiter_priority(const xList* pxEventList);

void set_timeout(TimeOut* pxTimeOut);
// True once the wait that started at set_timeout has used *pxTicksToWait
// ticks; otherwise *pxTicksToWait becomes what is left.
bool timeout_expired(TimeOut* pxTimeOut, portTickType* pxTicksToWait);

// Mutex bookkeeping of a task: how many it holds, and the priority it runs at.
void mutex_acquired(xTaskHandle xTask);
// Back to the base priority once the task holds no mutex.
void mutex_released(xTaskHandle xTask);
// Raises the holder to the running task's priority if that is higher.
void inherit_priority(xTaskHandle xHolder);
// After a waiter gave up: the holder of a single mutex runs at the higher of
// its base priority and uxHighestWaiter.
void inherit_after_timeout(xTaskHandle xHolder, unsigned portBASE_TYPE uxHighestWaiter);
// A ready task outranks the running one.
bool higher_priority_ready();

}  // namespace kernel
