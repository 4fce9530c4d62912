// Acquisition task: reads the two DS18B20 sensors in turn for ever,
// publishes every good reading in the process state, and reports each cycle
// on the debug console and to the plotting program.
#include "FreeRTOS.h"
#include "debug_console.h"
#include "main.h"
#include "ow_ds18b20.h"
#include "printf_io.h"
#include "task.h"

void vTskAdquireSensor(void* pvParameters) {
  (void)pvParameters;
  static uint8_t uCnt;
  for (;;) {
    vTaskDelay(10);
    for (uCnt = 0; uCnt < OW_DS18B20; ++uCnt) {
      // temp_raw holds the reading's bits as a signed count of sixteenths.
      const uint8_t uErr =
          ow_read_temp(reinterpret_cast<volatile uint16_t*>(&temp_raw[uCnt]), &RT_sensor[uCnt]);
      if (uErr != 0) {
        Console_printf("Error Sensor %d, Err = %d\n", uCnt + 1, uErr);
      } else {
        temp_tck[uCnt] = xTaskGetTickCount();
        ow_rawToFloat(static_cast<uint16_t>(temp_raw[uCnt]), &temp_flt[uCnt]);
      }
    }
    Console_printf("Temperature #%d: %6.2f \t#%d: %6.2f\n", 1, static_cast<double>(temp_flt[0]), 2,
                   static_cast<double>(temp_flt[1]));
    Console_printf("Temperature #%d: %d \t#%d: %d\n", 1, static_cast<int>(temp_tck[0]), 2,
                   static_cast<int>(temp_tck[1]));
    PrintF_print(COMM_PLOT, "%6.2f\r", static_cast<double>(temp_flt[OW_SPLANTA]));
  }
}
