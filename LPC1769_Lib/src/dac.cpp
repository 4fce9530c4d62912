/*
 * Configures the DAC's clock and pin before writing DACR, where bias and value are each updated by
 * read-modify-write so that one survives a change of the other.
 */
#include "dac.h"

namespace {
constexpr uint32_t kPclkDacShift = 22;  // PCLKSEL0 bits 23:22
constexpr uint32_t kP026Shift = 20;     // PINSEL1 / PINMODE1 bits 21:20
constexpr uint32_t kFieldMask = 3UL;
constexpr uint32_t kPinselAout = 2UL;
}  // namespace

void Dac_init(LPC_DAC_TypeDef* pDAC) {
  LPC_SC->PCLKSEL0 &= ~(kFieldMask << kPclkDacShift);
  // Needs the field cleared first: OR onto 2 would give 3.
  LPC_SC->PCLKSEL0 |= 1UL << kPclkDacShift;
  LPC_PINCON->PINSEL1 =
      (LPC_PINCON->PINSEL1 & ~(kFieldMask << kP026Shift)) | (kPinselAout << kP026Shift);
  LPC_PINCON->PINMODE1 &= ~(kFieldMask << kP026Shift);  // 00: pull-up selected
  Dac_setBias(pDAC, 0);
  Dac_value(pDAC, 0);
}

void Dac_setBias(LPC_DAC_TypeDef* pDAC, uint32_t bias) {
  pDAC->DACR = pDAC->DACR & ~DACR_BIAS_MSK;
  if (bias == DAC_MAXRATE_400kHz) {
    pDAC->DACR = pDAC->DACR | DACR_BIAS_MSK;
  }
}

uint32_t Dac_value(LPC_DAC_TypeDef* pDAC, uint32_t dac_val) {
  // Masking protects BIAS: an unmasked 1024 shifted by 6 would set bit 16.
  pDAC->DACR = (pDAC->DACR & DACR_BIAS_MSK) | DAC_VALUE(dac_val);
  return dac_val & DAC_MAXVAL;
}
