// Heartbeat task: an empty log entry every 899 ticks, so that the log shows
// the system is alive and how time passes.
#include "log.h"
#include "main.h"
#include "task.h"

void vTskLog(void* pvParameters) {
  (void)pvParameters;
  for (;;) {
    vTaskDelay(899);
    Log_log("");
  }
}
