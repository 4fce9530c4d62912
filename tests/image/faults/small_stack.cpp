// The log task created with a stack far too small for its formatting.
#include <cstring>

#include "FreeRTOS.h"
#include "task.h"

extern "C" {
// Under the GNU linker's --wrap option, this name resolves to the kernel's own xTaskGenericCreate.
signed portBASE_TYPE __real_xTaskGenericCreate(pdTASK_CODE code, const signed char* name,
                                               unsigned short depth, void* parameters,
                                               unsigned portBASE_TYPE priority,
                                               xTaskHandle* created, portSTACK_TYPE* buffer,
                                               const xMemoryRegion* regions);
// C linkage carries over to the definition below; a mangled C++ name would not match the symbol
// the linker looks for.
signed portBASE_TYPE __wrap_xTaskGenericCreate(pdTASK_CODE code, const signed char* name,
                                               unsigned short depth, void* parameters,
                                               unsigned portBASE_TYPE priority,
                                               xTaskHandle* created, portSTACK_TYPE* buffer,
                                               const xMemoryRegion* regions);
}

// Calls to xTaskGenericCreate, which xTaskCreate expands to, land here once wrapped, so the
// application's sources need no change.
signed portBASE_TYPE __wrap_xTaskGenericCreate(pdTASK_CODE code, const signed char* name,
                                               unsigned short depth, void* parameters,
                                               unsigned portBASE_TYPE priority,
                                               xTaskHandle* created, portSTACK_TYPE* buffer,
                                               const xMemoryRegion* regions) {
  // Depth counts stack words, not bytes: 64 words of 4 bytes give the 256 bytes that
  // image_test.cpp expects in the report. The name must match exactly; other tasks keep the depth
  // they asked for.
  if (std::strcmp(reinterpret_cast<const char*>(name), "Log sistema") == 0) depth = 64;
  // Calling the unprefixed name here would come back to this wrapper and recurse.
  return __real_xTaskGenericCreate(code, name, depth, parameters, priority, created, buffer,
                                   regions);
}
