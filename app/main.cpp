// Module main: the firmware's start-up sequence and the kernel hooks.
#include "main.h"

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "task.h"

extern "C" {

// Kernel heap exhausted: stop here.
void vApplicationMallocFailedHook(void) {
  for (;;) {
    HAL_SPIN();
  }
}

// A task overran its stack: stop here.
void vApplicationStackOverflowHook(xTaskHandle* pxTask, signed char* pcTaskName) {
  (void)pxTask;
  (void)pcTaskName;
  for (;;) {
    HAL_SPIN();
  }
}

void vApplicationIdleHook(void) {}

void vApplicationTickHook(void) {}

}  // extern "C"

int main(void) {
  vTaskStartScheduler();
  // Reached only if the scheduler could not start.
  for (;;) {
    HAL_SPIN();
  }
}
