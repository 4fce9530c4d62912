// 1-Wire master on P0.21: a bit engine whose every time slot is made by
// TIMER1 match interrupts. The primitives start an operation and spin until
// the interrupt handler reports its completion; one operation at a time.
#pragma once

#include <cstdint>

#include "LPC17xx.h"

#define OW_PORT 0
#define OW_PIN 21

// Pin operations on the 1-Wire line.
#define OW_LOW (LPC_GPIO[OW_PORT].FIOCLR = 1U << OW_PIN)             // latch low: pulls the line
#define OW_HIGH (LPC_GPIO[OW_PORT].FIOSET = 1U << OW_PIN)            // latch high: releases it
#define OW_OUTPUT (LPC_GPIO[OW_PORT].FIODIR |= 1U << OW_PIN)         // pin drives its latch
#define OW_INPUT (LPC_GPIO[OW_PORT].FIODIR &= ~(1U << OW_PIN))       // pin released, read only
#define OW_SENSE ((LPC_GPIO[OW_PORT].FIOPIN & (1U << OW_PIN)) != 0)  // line high
#define OW_OPENDRAIN (LPC_PINCON->PINMODE_OD0 |= 1U << OW_PIN)

// Upper bound of the conversion wait in poll slots: about one second, a third
// more than the longest DS18B20 conversion (750 ms at 12 bits).
#define OW_CONV_MAX_SLOTS 13158U

void ow_init(void);
uint8_t ow_reset(void);
void ow_write(uint8_t* data, uint16_t len);
void ow_read(uint8_t* data, uint16_t len);
void ow_write_bit(uint8_t bit);
uint8_t ow_read_bit(void);
// Polls until a slot reads the line high (end of conversion). Returns 1 then,
// or 0 when OW_CONV_MAX_SLOTS slots all read low.
uint8_t ow_wait_conv(void);

extern "C" void TIMER1_IRQHandler(void);
