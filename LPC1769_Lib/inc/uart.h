// UART driver: the four on-chip UARTs as 8N1 ports. Bytes are sent by
// polling the transmitter and received by interrupt into one ring a port;
// Uart_scanf collects what arrived within a time window.
#pragma once

#include <cstdint>

// Port numbers.
#define UART0 0
#define UART1 1
#define UART2 2
#define UART3 3
#define UART_MAX 4
#define UART_NO ((uint8_t)-1)  // no port (255)

// Names of the ports for display.
#define UART_NO_STR "NO UART"
#define UART0_STR "UART 0"
#define UART1_STR "UART 1"
#define UART2_STR "UART 2"
#define UART3_STR "UART 3"

// Size of each receive ring; at most UART_BUFSIZE - 1 bytes are unread.
#define UART_BUFSIZE 0xFF

// IER bits.
#define IER_RBR 0x01
#define IER_THRE 0x02
#define IER_RXLS 0x04

// IIR: the pending bit, and the interrupt identifications of bits 3:1
// (after shifting IIR right by one).
#define IIR_PEND 0x01
#define IIR_RLS 0x03
#define IIR_RDA 0x02
#define IIR_CTI 0x06
#define IIR_THRE 0x01

// LCR divisor latch access bit.
#define LCR_DLAB 0x80

// LSR bits.
#define LSR_RDR 0x01
#define LSR_OE 0x02
#define LSR_PE 0x04
#define LSR_FE 0x08
#define LSR_BI 0x10
#define LSR_THRE 0x20
#define LSR_TEMT 0x40
#define LSR_RXFE 0x80

// Per port: receive ring, its write index (Count) and read index (Point),
// the last receive-line error, and the transmit-holding-empty flag. Shared
// with the port's interrupt handler.
extern volatile uint8_t UART0_Buffer[UART_BUFSIZE];
extern volatile uint8_t UART1_Buffer[UART_BUFSIZE];
extern volatile uint8_t UART2_Buffer[UART_BUFSIZE];
extern volatile uint8_t UART3_Buffer[UART_BUFSIZE];
extern volatile uint32_t UART0_Count, UART1_Count, UART2_Count, UART3_Count;
extern volatile uint32_t UART0_Point, UART1_Point, UART2_Point, UART3_Point;
extern volatile uint32_t UART0_Status, UART1_Status, UART2_Status, UART3_Status;
extern volatile uint8_t UART0_TxEmpty, UART1_TxEmpty, UART2_TxEmpty, UART3_TxEmpty;

// Every operation treats a port other than 1, 2 or 3 as UART0.
uint8_t Uart_init(uint8_t port, uint32_t baudrate);
uint32_t Uart_setBaudRate(uint8_t port, uint32_t baudrate);
uint32_t Uart_calcBaudRate(uint32_t pclkdiv, uint32_t baudrate);
void Uart_send(uint8_t port, uint8_t* BufferPtr, uint32_t length);
// cpScanf must have room for UART_BUFSIZE bytes (at most 254 bytes and the NUL).
uint32_t Uart_scanf(uint8_t port, char* cpScanf, uint32_t timeout);
void Uart_actDelayMs(uint32_t ui32_ms);

extern "C" {
void Uart0_IRQHandler(void);
void Uart1_IRQHandler(void);
void Uart2_IRQHandler(void);
void Uart3_IRQHandler(void);
}
