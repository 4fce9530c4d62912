// Port-locked formatted I/O over the UART driver.
//
// Ports outside 0..3 are mapped as the driver maps them (to UART0), so that
// the tables here are never indexed out of range.
#include "printf_io.h"

#include <cstdarg>

#include "FreeRTOS.h"
#include "fmt.h"
#include "semphr.h"
#include "task.h"

namespace {

// The rows are written by the formatter and the driver, which take plain
// pointers; each row is touched only under its port's lock, so they need not
// be volatile.
char l_bufP[UART_MAX][PF_DEF_BUFFER];
char l_bufS[UART_MAX][PF_DEF_BUFFER];
volatile uint8_t l_port[UART_MAX] = {PF_UNASSIGNED, PF_UNASSIGNED, PF_UNASSIGNED, PF_UNASSIGNED};
xSemaphoreHandle volatile l_mutex[UART_MAX] = {nullptr, nullptr, nullptr, nullptr};

uint8_t port_number(uint8_t port) {
  return (port == UART1 || port == UART2 || port == UART3) ? port : UART0;
}

// Creates the port's mutex unless it has one. The scheduler is held while the
// handle is checked and created, so two tasks starting one port on demand at
// once still get one mutex.
void ensure_mutex(uint8_t port) {
  vTaskSuspendAll();
  if (l_mutex[port] == nullptr) l_mutex[port] = xSemaphoreCreateRecursiveMutex();
  (void)xTaskResumeAll();
}

}  // namespace

uint8_t PrintF_start(uint8_t port, uint32_t br) {
  const uint8_t uPort = Uart_init(port, br);
  ensure_mutex(uPort);
  l_port[uPort] = uPort;
  return uPort;
}

uint8_t _mutexLock(uint8_t port) {
  port = port_number(port);
  // Only a port that was never started is opened on demand. A started port
  // whose mutex could not be created (heap exhausted) keeps its bit rate and
  // is used without the lock: re-opening it on every call would switch it to
  // 9600 bit/s and cut off the byte still leaving the transmitter.
  if (l_port[port] != port) port = PrintF_start(port, PF_DEF_BAUDRATE);
  if (l_mutex[port] == nullptr) {
    ensure_mutex(port);
    if (l_mutex[port] == nullptr) return PF_ERROR;
  }
  xSemaphoreTakeRecursive(l_mutex[port], portMAX_DELAY);
  return PF_OK;
}

void _mutexUnlock(uint8_t port) {
  xSemaphoreGiveRecursive(l_mutex[port_number(port)]);
}

namespace {

uint32_t print_row(uint8_t port, const char* pBuf, va_list args) {
  port = port_number(port);
  const uint8_t locked = _mutexLock(port);
  char* row = l_bufP[port];
  // `args` was started by PrintF_print; the analyzer loses track of it
  // across the calls above.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int n = Fmt_vformat(row, PF_DEF_BUFFER, pBuf, args);
  uint32_t len = 0;
  if (n > 0)
    len = static_cast<uint32_t>(n) < PF_DEF_BUFFER ? static_cast<uint32_t>(n) : PF_DEF_BUFFER - 1;
  Uart_send(port, reinterpret_cast<uint8_t*>(row), len);
  if (locked == PF_OK) _mutexUnlock(port);
  return len;
}

}  // namespace

uint32_t PrintF_print(uint8_t port, const char* pBuf, ...) {
  va_list args;
  va_start(args, pBuf);
  const uint32_t len = print_row(port, pBuf, args);
  va_end(args);
  return len;
}

uint32_t PrintF_scan(uint8_t port, const char* pBuf, uint32_t time) {
  port = port_number(port);
  const uint8_t locked = _mutexLock(port);
  // The caller's buffer is written although it is declared const.
  char* destination = pBuf != nullptr ? const_cast<char*>(pBuf) : l_bufS[port];
  const uint32_t result = Uart_scanf(port, destination, time);
  if (locked == PF_OK) _mutexUnlock(port);
  return result;
}
