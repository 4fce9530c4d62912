// System log channel over the port-locked formatted I/O.
//
// Header and message are each formatted into caBufPrint, cut at
// LOG_BUFFER - 1 characters, and sent as literal text: a "%" in a message
// reaches the port as it is.
#include "log.h"

#include <cstdarg>

#include "FreeRTOS.h"
#include "fmt.h"
#include "printf_io.h"
#include "semphr.h"
#include "task.h"

uint8_t Log_portPrint = UART_NO;
uint32_t Log_portBaud = 9600;

namespace {
xSemaphoreHandle xMutexLog = nullptr;
constexpr uint32_t kNoMutex = 0xFFFFFFFFU;
}  // namespace

uint8_t Log_start(uint8_t port, uint32_t baudrate) {
  if (xMutexLog == nullptr) xMutexLog = xSemaphoreCreateMutex();
  Log_portBaud = baudrate;
  Log_portPrint = PrintF_start(port, Log_portBaud);
  return Log_portPrint;
}

namespace {

uint32_t log_entry(const char* cpBufForm, va_list args) {
  static char caBufPrint[LOG_BUFFER];
  static uint32_t u32_Cnt = 0;
  static portTickType pTickOld = 0;
  static const char caHead[] = "\r\nLog Uart%d @%d #: %d, SysTime: %.2fs, LastCall: %.2fs\r\n";

  if (xMutexLog == nullptr) Log_start(UART0, 9600);
  if (xMutexLog == nullptr) return kNoMutex;
  xSemaphoreTake(xMutexLog, portMAX_DELAY);

  const portTickType pTickNew = xTaskGetTickCount();
  u32_Cnt = u32_Cnt + 1;
  // Single precision, as on the chip: the tick count as a float divided by
  // 1000 as a float; the difference in unsigned ticks, so it survives the wrap.
  const float fSysTime = static_cast<float>(pTickNew) / 1000.0F;
  const float fLastCall =
      static_cast<float>(static_cast<portTickType>(pTickNew - pTickOld)) / 1000.0F;
  Fmt_format(caBufPrint, sizeof caBufPrint, caHead, static_cast<int>(Log_portPrint),
             static_cast<int>(Log_portBaud), static_cast<int>(u32_Cnt),
             static_cast<double>(fSysTime), static_cast<double>(fLastCall));
  PrintF_print(Log_portPrint, "%s", caBufPrint);

  // `args` was started by Log_log; the analyzer loses track of it across
  // the variadic calls above.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  Fmt_vformat(caBufPrint, sizeof caBufPrint, cpBufForm, args);
  if (caBufPrint[0] != 0) PrintF_print(Log_portPrint, "%s", caBufPrint);

  pTickOld = pTickNew;
  xSemaphoreGive(xMutexLog);
  return Log_portPrint;
}

}  // namespace

uint32_t Log_log(const char* cpBufForm, ...) {
  va_list args;
  va_start(args, cpBufForm);
  const uint32_t result = log_entry(cpBufForm, args);
  va_end(args);
  return result;
}
