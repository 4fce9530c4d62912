// Semaphore names over the kernel's queue objects: mutexes and recursive
// mutexes.
#pragma once

#include "queue.h"

// Maps semaphore operations onto the queue calls by macro alone, so a semaphore handle is the
// queue handle itself.
typedef xQueueHandle xSemaphoreHandle;

#define semGIVE_BLOCK_TIME ((portTickType)0U)

#define xSemaphoreCreateMutex() xQueueCreateMutex(queueQUEUE_TYPE_MUTEX)
#define xSemaphoreCreateRecursiveMutex() xQueueCreateMutex(queueQUEUE_TYPE_RECURSIVE_MUTEX)

#define xSemaphoreTake(xSemaphore, xBlockTime) \
  xQueueGenericReceive((xSemaphore), NULL, (xBlockTime), pdFALSE)
#define xSemaphoreGive(xSemaphore) \
  xQueueGenericSend((xSemaphore), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)

// Use these as a pair: the plain take and give bypass the count that decides the final release.
#define xSemaphoreTakeRecursive(xMutex, xBlockTime) xQueueTakeMutexRecursive((xMutex), (xBlockTime))
#define xSemaphoreGiveRecursive(xMutex) xQueueGiveMutexRecursive((xMutex))
