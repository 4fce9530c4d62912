// UART driver. The four ports differ only in the data of kPorts: register
// block, power bit, clock and pin fields, interrupt and ring globals.
#include "uart.h"

#include "LPC17xx.h"

volatile uint8_t UART0_Buffer[UART_BUFSIZE];
volatile uint8_t UART1_Buffer[UART_BUFSIZE];
volatile uint8_t UART2_Buffer[UART_BUFSIZE];
volatile uint8_t UART3_Buffer[UART_BUFSIZE];
volatile uint32_t UART0_Count = 0, UART1_Count = 0, UART2_Count = 0, UART3_Count = 0;
volatile uint32_t UART0_Point = 0, UART1_Point = 0, UART2_Point = 0, UART3_Point = 0;
volatile uint32_t UART0_Status = 0, UART1_Status = 0, UART2_Status = 0, UART3_Status = 0;
volatile uint8_t UART0_TxEmpty = 1, UART1_TxEmpty = 1, UART2_TxEmpty = 1, UART3_TxEmpty = 1;

namespace {

// A 2-bit field in one of two consecutive registers (PCLKSEL0/1, PINSEL0/1).
struct Field {
  uint8_t reg;    // 0 or 1
  uint8_t shift;  // bit position
};

struct UartPort {
  uint32_t base;  // register block address
  uint8_t pconp_bit;
  Field pclk;
  Field txd, rxd;  // PINSEL fields of the two pins
  uint8_t pin_function;
  IRQn_Type irq;
  volatile uint8_t* buffer;
  volatile uint32_t* count;
  volatile uint32_t* point;
  volatile uint32_t* status;
  volatile uint8_t* tx_empty;
};

const UartPort kPorts[UART_MAX] = {
    {LPC_UART0_BASE,
     3,
     {0, 6},
     {0, 4},
     {0, 6},
     1,
     UART0_IRQn,
     UART0_Buffer,
     &UART0_Count,
     &UART0_Point,
     &UART0_Status,
     &UART0_TxEmpty},
    {LPC_UART1_BASE,
     4,
     {0, 8},
     {0, 30},
     {1, 0},
     1,
     UART1_IRQn,
     UART1_Buffer,
     &UART1_Count,
     &UART1_Point,
     &UART1_Status,
     &UART1_TxEmpty},
    {LPC_UART2_BASE,
     24,
     {1, 16},
     {0, 20},
     {0, 22},
     1,
     UART2_IRQn,
     UART2_Buffer,
     &UART2_Count,
     &UART2_Point,
     &UART2_Status,
     &UART2_TxEmpty},
    {LPC_UART3_BASE,
     25,
     {1, 18},
     {0, 0},
     {0, 2},
     2,
     UART3_IRQn,
     UART3_Buffer,
     &UART3_Count,
     &UART3_Point,
     &UART3_Status,
     &UART3_TxEmpty},
};

constexpr uint32_t kFieldMask = 3U;
constexpr uint32_t kLsrErrors = LSR_OE | LSR_PE | LSR_FE | LSR_BI | LSR_RXFE;  // 0x9E
constexpr uint32_t kStatusTimeout = 0x100;
constexpr uint32_t kPassesPerMs = 7140;  // counting-loop passes a millisecond at 100 MHz

uint8_t port_number(uint8_t port) {
  return (port == UART1 || port == UART2 || port == UART3) ? port : UART0;
}

LPC_UART_TypeDef* regs(const UartPort& p) {
  return LPC_REG_BLOCK(LPC_UART_TypeDef, p.base);
}

reg32_rw& pclksel(const Field& f) {
  return f.reg == 0 ? LPC_SC->PCLKSEL0 : LPC_SC->PCLKSEL1;
}

reg32_rw& pinsel(const Field& f) {
  return f.reg == 0 ? LPC_PINCON->PINSEL0 : LPC_PINCON->PINSEL1;
}

void set_pin_function(const Field& f, uint32_t function) {
  reg32_rw& r = pinsel(f);
  r &= ~(kFieldMask << f.shift);
  r |= function << f.shift;
}

void store_byte(const UartPort& p, LPC_UART_TypeDef* u) {
  const uint32_t count = *p.count;
  p.buffer[count] = static_cast<uint8_t>(u->RBR);
  // Wrap by comparison: a division would lengthen the handler, which shares
  // the highest priority with the 1-Wire timer.
  const uint32_t next = count + 1;
  *p.count = next >= UART_BUFSIZE ? 0 : next;
}

// IIR is read before LSR: reading LSR clears the line-status interrupt, so
// with LSR read first IIR would already show the data-available interrupt of
// the faulty byte, which would then enter the ring. Reading IIR still
// acknowledges a transmit-holding-empty interrupt.
void uart_isr(const UartPort& p) {
  LPC_UART_TypeDef* u = regs(p);
  const uint32_t IIRValue = (u->IIR >> 1) & 0x07;
  const uint32_t LSRValue = u->LSR;
  switch (IIRValue) {
    case IIR_RLS:
      if ((LSRValue & kLsrErrors) != 0) {
        *p.status = LSRValue;
        const uint32_t Dummy = u->RBR;  // the faulty byte is dropped
        (void)Dummy;
      } else if ((LSRValue & LSR_RDR) != 0) {
        store_byte(p, u);
      }
      break;
    case IIR_RDA:
      store_byte(p, u);
      break;
    case IIR_CTI:
      // The pending byte is taken into the ring as well: otherwise nothing
      // reads RBR and the time-out interrupt stays pending for ever.
      *p.status = LSRValue | kStatusTimeout;
      if ((LSRValue & LSR_RDR) != 0) store_byte(p, u);
      break;
    case IIR_THRE:
      *p.tx_empty = (LSRValue & LSR_THRE) != 0 ? 1 : 0;
      break;
    default:
      break;
  }
}

}  // namespace

uint8_t Uart_init(uint8_t port, uint32_t baudrate) {
  port = port_number(port);
  const UartPort& p = kPorts[port];
  LPC_UART_TypeDef* u = regs(p);
  *p.point = 0;
  *p.count = 0;
  LPC_SC->PCONP |= 1U << p.pconp_bit;
  pclksel(p.pclk) &= ~(kFieldMask << p.pclk.shift);  // PCLK = CCLK / 4
  Uart_setBaudRate(port, baudrate);
  u->LCR &= 0x7FU;  // divisor latch closed: 8N1
  u->FCR = 0x07;    // FIFOs on and reset, receive trigger at one character
  set_pin_function(p.txd, p.pin_function);
  set_pin_function(p.rxd, p.pin_function);
  NVIC_EnableIRQ(p.irq);
  u->IER = IER_RBR | IER_THRE | IER_RXLS;
  return port;
}

uint32_t Uart_setBaudRate(uint8_t port, uint32_t baudrate) {
  const UartPort& p = kPorts[port_number(port)];
  LPC_UART_TypeDef* u = regs(p);
  const uint32_t field = (pclksel(p.pclk) >> p.pclk.shift) & kFieldMask;
  const uint32_t Fdiv = Uart_calcBaudRate(field, baudrate);
  u->LCR = 0x83;  // divisor latch open, 8N1
  u->DLM = (Fdiv >> 8) & 0xFFU;
  u->DLL = Fdiv & 0xFFU;
  return baudrate;
}

// The shift divides the core clock by the PCLK divider and by the UART's 16x
// oversampling at once.
uint32_t Uart_calcBaudRate(uint32_t pclkdiv, uint32_t baudrate) {
  if (baudrate == 0) return 0;
  uint32_t shift;
  switch (pclkdiv) {
    case 1:
      shift = 4;  // CCLK
      break;
    case 2:
      shift = 5;  // CCLK / 2
      break;
    case 3:
      shift = 7;  // CCLK / 8
      break;
    default:
      shift = 6;  // CCLK / 4
      break;
  }
  return (SystemCoreClock >> shift) / baudrate;
}

// cppcheck-suppress constParameter ; the interface takes a plain byte pointer
void Uart_send(uint8_t port, uint8_t* BufferPtr, uint32_t length) {
  const UartPort& p = kPorts[port_number(port)];
  LPC_UART_TypeDef* u = regs(p);
  for (uint32_t i = 0; i < length; ++i) {
    while ((u->LSR & LSR_THRE) == 0) {
      HAL_SPIN();
    }
    u->THR = BufferPtr[i];
    *p.tx_empty = 0;
  }
}

uint32_t Uart_scanf(uint8_t port, char* cpScanf, uint32_t timeout) {
  const UartPort& p = kPorts[port_number(port)];
  uint32_t oldCount = *p.count;
  uint32_t newCount;
  Uart_actDelayMs(timeout);
  do {
    newCount = oldCount;
    Uart_actDelayMs(5);
    oldCount = *p.count;
  } while (newCount != oldCount);

  // Bounded to the destination's room: a byte that arrives during the copy
  // of a full ring stays in the ring for the next call.
  uint32_t index = 0;
  uint32_t point = *p.point;
  while (point != *p.count && index < UART_BUFSIZE - 1) {
    cpScanf[index++] = static_cast<char>(p.buffer[point]);
    ++point;
    if (point > UART_BUFSIZE - 1) point = 0;
    *p.point = point;
  }
  cpScanf[index] = 0;
  return index;
}

void Uart_actDelayMs(uint32_t ui32_ms) {
  HAL_BUSY_PASSES(ui32_ms * kPassesPerMs);
}

extern "C" {

void Uart0_IRQHandler(void) {
  uart_isr(kPorts[UART0]);
}

void Uart1_IRQHandler(void) {
  uart_isr(kPorts[UART1]);
}

void Uart2_IRQHandler(void) {
  uart_isr(kPorts[UART2]);
}

void Uart3_IRQHandler(void) {
  uart_isr(kPorts[UART3]);
}

}  // extern "C"
