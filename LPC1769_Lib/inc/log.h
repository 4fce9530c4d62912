// System log channel: numbered entries on one serial port, each a header with
// the system time and the time since the previous entry, then the caller's
// formatted message.
#pragma once

#include <cstdint>

#define LOG_BUFFER 128  // room of one formatted text, NUL included

extern uint8_t Log_portPrint;  // the log port, UART_NO until Log_start
extern uint32_t Log_portBaud;  // its baud rate

uint8_t Log_start(uint8_t port, uint32_t baudrate);
// Writes one entry; returns the log port, or 0xFFFFFFFF when there is no log
// mutex (nothing is written then).
uint32_t Log_log(const char* cpBufForm, ...);
