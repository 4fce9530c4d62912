#include "pwm.h"

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "semphr.h"

namespace {

xSemaphoreHandle xMtxPwm = nullptr;

constexpr uint32_t kPclkPwm1Mask = 3UL << 12;
constexpr uint32_t kPinselPwm1 = 0x00000555UL;  // P2.0..P2.5 function 01, P2.6..P2.15 GPIO
constexpr uint32_t kMcrResetOnMr0 = 2UL;
constexpr uint32_t kLerAll = LER0_EN | LER1_EN | LER2_EN | LER3_EN | LER4_EN | LER5_EN | LER6_EN;
constexpr uint32_t kPcrAllSingleEdge = PWMENA1 | PWMENA2 | PWMENA3 | PWMENA4 | PWMENA5 | PWMENA6;

}  // namespace

uint8_t PWM_init(uint32_t PWM_Rate) {
  // A repeated call reprograms the block under the mutex it already has:
  // replacing the handle would leak kernel heap and could let a caller still
  // holding the old mutex write the registers alongside the new owner.
  if (xMtxPwm == nullptr) {
    xMtxPwm = xSemaphoreCreateMutex();
    if (xMtxPwm == nullptr) {
      return 0;
    }
  }
  xSemaphoreTake(xMtxPwm, portMAX_DELAY);

  LPC_SC->PCONP |= PCPWM1;
  LPC_SC->PCLKSEL0 = (LPC_SC->PCLKSEL0 & ~kPclkPwm1Mask) | PCLK_PWM1_4;
  LPC_PINCON->PINSEL4 = kPinselPwm1;

  LPC_PWM1->PR = 0;
  LPC_PWM1->MCR = kMcrResetOnMr0;
  LPC_PWM1->MR0 = PWM_Rate;
  LPC_PWM1->MR1 = 0;
  LPC_PWM1->MR2 = 0;
  LPC_PWM1->MR3 = 0;
  LPC_PWM1->MR4 = 0;
  LPC_PWM1->MR5 = 0;
  LPC_PWM1->MR6 = 0;

  LPC_PWM1->LER = kLerAll;
  LPC_PWM1->PCR = kPcrAllSingleEdge;
  LPC_PWM1->TCR = TCR_CNT_EN | TCR_PWM_EN;

  xSemaphoreGive(xMtxPwm);
  return 1;
}

uint8_t PWM_set(uint32_t iChn, uint32_t iSet) {
  if (xMtxPwm == nullptr) {
    return 0;
  }
  xSemaphoreTake(xMtxPwm, portMAX_DELAY);
  switch (iChn) {
    case 2:
      LPC_PWM1->MR2 = iSet;
      break;
    case 3:
      LPC_PWM1->MR3 = iSet;
      break;
    case 4:
      LPC_PWM1->MR4 = iSet;
      break;
    case 5:
      LPC_PWM1->MR5 = iSet;
      break;
    case 6:
      LPC_PWM1->MR6 = iSet;
      break;
    default:
      LPC_PWM1->MR1 = iSet;
      break;
  }
  LPC_PWM1->LER = kLerAll;
  xSemaphoreGive(xMtxPwm);
  return 1;
}
