// Module main: the firmware's start-up sequence and the kernel hooks.
#include "main.h"

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "log.h"
#include "printf_io.h"
#include "dac.h"
#include "pid.h"
#include "pwm.h"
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
  // Serial ports: the log first, then the operator terminal and the plot port.
  Log_start(COMM_LOGS, BAUD_LOGS);
  PrintF_start(COMM_USER, BAUD_USER);
  PrintF_start(COMM_PLOT, BAUD_PLOT);

  // Digital outputs: each one completely configured before the next.
  IODig* const outputs[] = {&OD_Power, &OD_Ctrl, &OD_Hot, &OD_Cold};
  for (const IODig* out : outputs) {
    Iodig_setPinDir(LPC_GPIO, out->g, out->p, out->d);
    Iodig_setPinState(LPC_GPIO, out->g, out->p, out->s);
  }
  Dac_init(LPC_DAC);
  PWM_init(PWM_RATE);
  PWM_set(PWM_OUT, 0);

  Pid_init(2);

  // Tasks, in this order: menu, acquisition, heartbeat.
  xTaskCreate(vTskLog, "Log sistema", 512, const_cast<char*>("Task 2"), 1, nullptr);

  vTaskStartScheduler();
  // Reached only if the scheduler could not start.
  for (;;) {
    HAL_SPIN();
  }
}
