// Port-locked formatted I/O: formatted text out and collected keystrokes in,
// one output row, one input row and one recursive kernel mutex a port, so
// that texts of different tasks on one port never mix. A port used before
// it was started is opened at PF_DEF_BAUDRATE.
#pragma once

#include <cstdint>

#include "uart.h"

#define PF_OK 0
#define PF_ERROR ((uint8_t)-1)  // no lock: the port has no mutex
#define PF_UNASSIGNED UART_NO   // port not started
#define PF_DEF_BAUDRATE 9600    // baud rate of an on-demand start
#define PF_DEF_BUFFER UART_BUFSIZE

uint8_t PrintF_start(uint8_t port, uint32_t br);
// Formats as Fmt_vformat (vsprintf's text) does and sends the text; returns the bytes sent. A text
// longer than PF_DEF_BUFFER - 1 bytes is cut there.
uint32_t PrintF_print(uint8_t port, const char* pBuf, ...);
// Collects what the port received (Uart_scanf with a `time` ms window) into
// pBuf, or into the port's own input row when pBuf is NULL.
uint32_t PrintF_scan(uint8_t port, const char* pBuf, uint32_t time);

uint8_t _mutexLock(uint8_t port);
void _mutexUnlock(uint8_t port);
