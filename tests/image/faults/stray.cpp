// A task that writes through a stray pointer into reserved address space
// (nothing answers at 0x30000000 on the LPC1769) one second after start.
#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"

extern "C" {
void __real_vTaskStartScheduler(void);
void __wrap_vTaskStartScheduler(void);
}

namespace {
void stray_writer(void*) {
  vTaskDelay(1000 / portTICK_RATE_MS);
  *reinterpret_cast<volatile uint32_t*>(0x30000000) = 0xDEADBEEF;
  for (;;) vTaskDelay(1000);
}
}  // namespace

void __wrap_vTaskStartScheduler(void) {
  xTaskCreate(stray_writer, "Stray", 128, nullptr, 1, nullptr);
  __real_vTaskStartScheduler();
}
