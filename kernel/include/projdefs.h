// Basic kernel definitions shared by every header: the task entry type,
// truth values and the error codes returned by the kernel calls.
#pragma once

// A task's entry function; it receives the parameter given at creation and
// never returns.
typedef void (*pdTASK_CODE)(void*);

#define pdTRUE ((portBASE_TYPE)1)
#define pdFALSE ((portBASE_TYPE)0)

#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((portBASE_TYPE)0)
#define errQUEUE_FULL ((portBASE_TYPE)0)

#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errNO_TASK_TO_RUN (-2)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)
