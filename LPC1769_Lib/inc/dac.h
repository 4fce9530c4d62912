// The 10-bit DAC on AOUT (P0.26). Only DACR is written: bits 15:6 hold the
// value, bit 16 (BIAS) trades update rate for power.
#pragma once

#include <cstdint>

#include "LPC17xx.h"

#define DACR_VAL_POS 6
#define DACR_BIAS_POS 16
#define DACR_BIAS_MSK (1UL << DACR_BIAS_POS)
#define DAC_MAXRATE_1MHz (0UL << 16)    // BIAS clear: up to 1 MHz update rate
#define DAC_MAXRATE_400kHz (1UL << 16)  // BIAS set: up to 400 kHz, lower power

// Signed, so that DAC_VALIM clamps a negative int to DAC_MINVAL.
#define DAC_MINVAL 0
#define DAC_MAXVAL 0x3FF

// DACR image of a value: its low ten bits in bits 15:6.
#define DAC_VALUE(n) ((static_cast<uint32_t>(n) & DAC_MAXVAL) << DACR_VAL_POS)
// n clamped to DAC_MINVAL..DAC_MAXVAL; callers apply it before Dac_value.
#define DAC_VALIM(n) (((n) > DAC_MAXVAL) ? DAC_MAXVAL : (((n) < DAC_MINVAL) ? DAC_MINVAL : (n)))

// Clocks the DAC at CCLK, routes P0.26 to AOUT with its PINMODE field at 00
// (the on-chip pull-up selected) and outputs 0 with BIAS clear.
void Dac_init(LPC_DAC_TypeDef* pDAC);
// BIAS set only for DAC_MAXRATE_400kHz, clear for any other value.
void Dac_setBias(LPC_DAC_TypeDef* pDAC, uint32_t bias);
// Outputs the low ten bits of dac_val (1024 outputs 0), keeping BIAS, and
// returns the value written.
uint32_t Dac_value(LPC_DAC_TypeDef* pDAC, uint32_t dac_val);
