// Digital outputs: one GPIO pin described by port, pin, direction and the
// level applied at configuration, and inline pin operations over the fast
// GPIO registers. FIOSET/FIOCLR touch only the pin's own bit, so switching an
// output never disturbs another pin of its port.
#pragma once

#include <cstdint>

#include "LPC17xx.h"

#define GPIO0 0
#define GPIO1 1
#define GPIO2 2
#define GPIO3 3
#define GPIO4 4
#define GPIO_PORT_BITS 32

#define GPIO_OUT 1
#define GPIO_IN 0
#define GPIO_HIGH 1
#define GPIO_LOW 0

struct IODig {
  uint8_t g;  // GPIO port, GPIO0..GPIO4
  uint8_t p;  // pin within the port, 0..31
  uint8_t d;  // GPIO_OUT or GPIO_IN
  uint8_t s;  // level applied at configuration: GPIO_HIGH or GPIO_LOW
};

inline void Iodig_setPinDirOut(LPC_GPIO_TypeDef* pGPIO, uint8_t port, uint8_t pin) {
  pGPIO[port].FIODIR |= 1UL << pin;
}

inline void Iodig_setPinDirIn(LPC_GPIO_TypeDef* pGPIO, uint8_t port, uint8_t pin) {
  pGPIO[port].FIODIR &= ~(1UL << pin);
}

// Any value other than GPIO_OUT makes the pin an input.
inline void Iodig_setPinDir(LPC_GPIO_TypeDef* pGPIO, uint8_t port, uint8_t pin, uint8_t output) {
  if (output == GPIO_OUT) {
    Iodig_setPinDirOut(pGPIO, port, pin);
  } else {
    Iodig_setPinDirIn(pGPIO, port, pin);
  }
}

// Only GPIO_HIGH drives the pin high; any other setting drives it low.
inline void Iodig_setPinState(LPC_GPIO_TypeDef* pGPIO, uint8_t port, uint8_t pin, uint8_t setting) {
  if (setting == GPIO_HIGH) {
    pGPIO[port].FIOSET = 1UL << pin;
  } else {
    pGPIO[port].FIOCLR = 1UL << pin;
  }
}

inline uint8_t Iodig_getPinState(LPC_GPIO_TypeDef* pGPIO, uint8_t port, uint8_t pin) {
  return static_cast<uint8_t>((pGPIO[port].FIOPIN >> pin) & 1UL);
}

inline void Iodig_setPinToggle(LPC_GPIO_TypeDef* pGPIO, uint8_t port, uint8_t pin) {
  if (Iodig_getPinState(pGPIO, port, pin) == 0) {
    Iodig_setPinState(pGPIO, port, pin, GPIO_HIGH);
  } else {
    Iodig_setPinState(pGPIO, port, pin, GPIO_LOW);
  }
}
