// Queue objects of the kernel. Only mutexes are provided: plain and
// recursive, with waiters served in priority order (FIFO among equals) and
// priority inheritance for the holder.
#pragma once

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* xQueueHandle;

#define queueSEND_TO_BACK 0
#define queueSEND_TO_FRONT 1

#define queueQUEUE_TYPE_BASE ((unsigned char)0U)
#define queueQUEUE_TYPE_MUTEX ((unsigned char)1U)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((unsigned char)2U)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((unsigned char)3U)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((unsigned char)4U)

// A free mutex (queueQUEUE_TYPE_MUTEX or queueQUEUE_TYPE_RECURSIVE_MUTEX) from
// the kernel heap; NULL when the heap cannot hold it or the type is another.
xQueueHandle xQueueCreateMutex(unsigned char ucQueueType);

// Gives a mutex back (the item, wait and position are unused for a mutex).
// The highest-priority waiter, the longest-waiting among equals, becomes the
// holder at once. errQUEUE_FULL when the mutex is free already.
signed portBASE_TYPE xQueueGenericSend(xQueueHandle pxQueue, const void* const pvItemToQueue,
                                       portTickType xTicksToWait, portBASE_TYPE xCopyPosition);
// Takes a mutex, waiting up to xTicksToWait ticks (portMAX_DELAY: without
// limit) while another task holds it; errQUEUE_EMPTY when the wait ran out.
// A holder of lower priority runs at the waiter's priority meanwhile.
// xJustPeeking only reports whether the mutex is free, without waiting.
signed portBASE_TYPE xQueueGenericReceive(xQueueHandle pxQueue, void* const pvBuffer,
                                          portTickType xTicksToWait, portBASE_TYPE xJustPeeking);

// Recursive mutex: the holder may take it again; it is released at the give
// that matches the first take. Giving a mutex one does not hold fails.
portBASE_TYPE xQueueTakeMutexRecursive(xQueueHandle pxMutex, portTickType xBlockTime);
portBASE_TYPE xQueueGiveMutexRecursive(xQueueHandle xMutex);

// 1 while the mutex is free, 0 while it is held.
unsigned portBASE_TYPE uxQueueMessagesWaiting(const xQueueHandle pxQueue);
// The task holding the mutex, or NULL.
void* xQueueGetMutexHolder(xQueueHandle xSemaphore);

// Names queue objects for a kernel-aware debugger (configQUEUE_REGISTRY_SIZE
// entries).
void vQueueAddToRegistry(xQueueHandle xQueue, signed char* pcQueueName);
void vQueueUnregisterQueue(xQueueHandle xQueue);

#ifdef __cplusplus
}
#endif
