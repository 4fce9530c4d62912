// Heater PWM on the PWM1 block: a period in peripheral-clock counts, all six
// single-edge outputs enabled, and a channel's high time per period set as a
// match value in the same counts. One kernel mutex serialises every access to
// the block.
#pragma once

#include <cstdint>

// PCONP power bit of PWM1.
#define PCPWM1 (1UL << 6)

// PCLKSEL0 bits 13:12, the PWM1 peripheral clock.
#define PCLK_PWM1_1 (1UL << 12)  // CCLK
#define PCLK_PWM1_2 (2UL << 12)  // CCLK / 2
#define PCLK_PWM1_4 (0UL << 12)  // CCLK / 4
#define PCLK_PWM1_8 (3UL << 12)  // CCLK / 8

// LER: latch MRn into the active match register at the next period start.
#define LER0_EN (1UL << 0)
#define LER1_EN (1UL << 1)
#define LER2_EN (1UL << 2)
#define LER3_EN (1UL << 3)
#define LER4_EN (1UL << 4)
#define LER5_EN (1UL << 5)
#define LER6_EN (1UL << 6)

// PCR: output enables of PWM1.1..PWM1.6.
#define PWMENA1 (1UL << 9)
#define PWMENA2 (1UL << 10)
#define PWMENA3 (1UL << 11)
#define PWMENA4 (1UL << 12)
#define PWMENA5 (1UL << 13)
#define PWMENA6 (1UL << 14)

// TCR bits.
#define TCR_CNT_EN 0x00000001UL
#define TCR_CNT_RESET 0x00000002UL
#define TCR_PWM_EN 0x00000008UL

// Starts PWM1 with a period of PWM_Rate counts at PCLK = CCLK/4, every channel
// at 0. Returns 1, or 0 when the mutex cannot be created (nothing configured).
uint8_t PWM_init(uint32_t PWM_Rate);

// Sets channel iChn (2..6; any other value means channel 1) to iSet counts of
// high time per period, effective at the next period start. No clamping: 0
// keeps the output low, a value beyond the period keeps it high. Returns 1,
// or 0 when PWM_init has not succeeded.
uint8_t PWM_set(uint32_t iChn, uint32_t iSet);
