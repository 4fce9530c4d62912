// Module main: the firmware's start-up sequence and the kernel hooks.
#include "main.h"

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "log.h"
#include "printf_io.h"
#include "dac.h"
#include "pid.h"
#include "pwm.h"
#include "stampplot.h"
#include "task.h"
#include "ow.h"
#include "ow_search.h"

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
  StampPlot_init(COMM_PLOT);

  // Digital outputs: each one completely configured before the next.
  const IODig* const outputs[] = {&OD_Power, &OD_Ctrl, &OD_Hot, &OD_Cold};
  for (const IODig* out : outputs) {
    Iodig_setPinDir(LPC_GPIO, out->g, out->p, out->d);
    Iodig_setPinState(LPC_GPIO, out->g, out->p, out->s);
  }
  Dac_init(LPC_DAC);
  PWM_init(PWM_RATE);
  PWM_set(PWM_OUT, 0);

  // 1-Wire bus, then sensor discovery when a device answers the reset: the
  // first two found are the plant and the control-block sensors.
  ow_init();
  if (ow_reset() != 0) {
    if (ow_find_devices(RT_sensor, OW_DS18B20) >= OW_DS18B20) {
      Log_log(cagBufLog, "Sensores DS18B20 inicializados.");
    } else {
      Log_log(cagBufLog, "Error en sensores DS18B20.");
    }
  }

  Pid_init(2);

  // Tasks, in this order: menu, acquisition, heartbeat.
  xTaskCreate(vTskMenuPrincipal, "Menu Principal", 1024, const_cast<char*>("Task 0"), 1, nullptr);
  xTaskCreate(vTskAdquireSensor, "Adquisicion Datos", 512, const_cast<char*>("Task 1"), 1, nullptr);
  xTaskCreate(vTskLog, "Log sistema", 512, const_cast<char*>("Task 2"), 1, nullptr);

  vTaskStartScheduler();
  // Reached only if the scheduler could not start.
  for (;;) {
    HAL_SPIN();
  }
}
