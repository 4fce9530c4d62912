// 1-Wire bit engine: TIMER1 runs one slot at a time from zero to MR2, with
// MR0 and MR1 inside the slot; the handler drives and samples P0.21 at each
// match and opens the next slot at MR2 until the operation is complete.
#include "ow.h"

namespace {

enum TOWState : uint8_t {
  RESET = 0,  // start: reset pulse
  RESET_COMPLETE = 1,
  WRITE = 2,  // start: byte run out
  WR_COMPLETE = 3,
  READ = 4,  // start: byte run in
  RD_COMPLETE = 5,
  WRITE_BIT = 6,  // start: one write slot
  WR_BIT_COMPLETE = 7,
  READ_BIT = 8,  // start: one read slot
  RD_BIT_COMPLETE = 9,
  WAIT_CONV = 10,  // start: conversion polling
  CONV_COMPLETE = 11,
  WR_ERROR = 12,      // WRITE ended by an overrun
  CONV_TIMEOUT = 13,  // WAIT_CONV ended after OW_CONV_MAX_SLOTS slots read low
};

// Engine state, shared with the interrupt handler.
volatile TOWState ow_state = RESET;
volatile uint8_t presence = 0;
uint8_t* volatile data_ptr = nullptr;
volatile uint16_t data_len = 0;
volatile uint16_t data_idx = 0;
volatile uint8_t cur_byte = 0;
volatile uint8_t bit_pos = 0;
volatile uint8_t single_bit = 0;
volatile uint8_t wait_conv_state = 0;
volatile uint16_t conv_slots = 0;  // poll slots of the current wait that read low

constexpr uint32_t IR_MR0 = 1U << 0;
constexpr uint32_t IR_MR1 = 1U << 1;
constexpr uint32_t IR_MR2 = 1U << 2;
constexpr uint32_t IR_LATE = IR_MR0 | IR_MR1 | IR_MR2;  // every flag of a slot at once
constexpr uint32_t IR_CLEAR_ALL = 0xFF;

// Interrupt on MR0 (bit 0), MR1 (bit 3) and MR2 (bit 6); MR2 resets the counter (bit 7).
constexpr uint32_t MCR_SLOT = 0xC9;
constexpr uint32_t TCR_RUN = 1;
constexpr uint32_t TCR_HOLD = 2;  // stopped and held at zero

// Times from the falling edge that opens a slot, in microseconds. The sample
// points (MR1) leave room for the handler's entry before the DS18B20's
// guarantees run out: a 0 in a read slot lasts at least 15 us from the
// falling edge, and a presence pulse may start 60 us and end 75 us after the
// reset is released (sampled here at 70 us).
struct SlotTiming {
  uint32_t mr0_us;
  uint32_t mr1_us;
  uint32_t mr2_us;  // end of the slot
};
constexpr SlotTiming kResetSlot = {550, 620, 2180};
constexpr SlotTiming kWriteSlot = {3, 60, 164};
constexpr SlotTiming kReadSlot = {2, 12, 166};
constexpr SlotTiming kPollSlot = {2, 12, 76};

void start(TOWState state, const SlotTiming& slot) {
  ow_state = state;
  // TIMER1 counts at CCLK/4 with no prescale: k counts a microsecond.
  const uint32_t k = SystemCoreClock / 4000000U;
  LPC_TIM1->MR0 = k * slot.mr0_us - 1;
  LPC_TIM1->MR1 = k * slot.mr1_us - 1;
  LPC_TIM1->MR2 = k * slot.mr2_us - 1;
  LPC_TIM1->MCR = MCR_SLOT;
  OW_OUTPUT;
  OW_LOW;
  LPC_TIM1->TCR = TCR_RUN;
}

void wait_for(TOWState done) {
  while (ow_state != done) {
    HAL_SPIN();
  }
}

// Counter zeroed, line pulled low: the next slot begins.
void restart_slot() {
  LPC_TIM1->TCR = TCR_HOLD;
  OW_OUTPUT;
  OW_LOW;
  LPC_TIM1->TCR = TCR_RUN;
}

void stop() {
  LPC_TIM1->TCR = TCR_HOLD;
  LPC_TIM1->MCR = 0;
}

// Several flags pending at once in RESET, READ, WRITE_BIT or READ_BIT: an
// event was served after the next match, so the slot's timing is lost. The
// operation ends at once with the timer stopped, every flag cleared and the
// line released; each primitive then reports what an idle line gives.
void abandon(TOWState done) {
  stop();
  LPC_TIM1->IR = IR_CLEAR_ALL;
  OW_HIGH;
  OW_INPUT;
  ow_state = done;
}

bool late(uint32_t ir) {
  return ir != 0 && ir != IR_MR0 && ir != IR_MR1 && ir != IR_MR2;
}

void on_reset(uint32_t ir) {
  if (ir == IR_MR0) {
    LPC_TIM1->IR = ir;
    OW_HIGH;
    OW_INPUT;
  } else if (ir == IR_MR1) {
    LPC_TIM1->IR = ir;
    if (!OW_SENSE) presence = 1;
  } else if (ir == IR_MR2) {
    LPC_TIM1->IR = ir;
    stop();
    ow_state = RESET_COMPLETE;
  } else if (late(ir)) {
    presence = 0;  // a pulse of the wrong shape is no reset
    abandon(RESET_COMPLETE);
  }
}

void on_write(uint32_t ir) {
  if (ir == IR_MR0) {
    LPC_TIM1->IR = ir;
    if ((cur_byte & (1U << bit_pos)) != 0) OW_HIGH;
  } else if (ir == IR_MR1) {
    LPC_TIM1->IR = ir;
    OW_HIGH;
  } else if (ir == IR_MR2) {
    LPC_TIM1->IR = ir;
    bit_pos = static_cast<uint8_t>(bit_pos + 1);
    if (bit_pos == 8) {
      bit_pos = 0;
      data_idx = static_cast<uint16_t>(data_idx + 1);
      if (data_idx == data_len) {
        OW_INPUT;
        stop();
        ow_state = WR_COMPLETE;
        return;
      }
      cur_byte = data_ptr[data_idx];
    }
    restart_slot();
  } else if (ir == IR_LATE) {
    LPC_TIM1->IR = ir;
    LPC_TIM1->TCR = TCR_HOLD;
    ow_state = WR_ERROR;
  }
  // Other combinations stay pending until the slot has set all three flags.
}

void on_read(uint32_t ir) {
  if (ir == IR_MR0) {
    LPC_TIM1->IR = ir;
    OW_HIGH;
    OW_INPUT;
  } else if (ir == IR_MR1) {
    LPC_TIM1->IR = ir;
    if (OW_SENSE) cur_byte = static_cast<uint8_t>(cur_byte | (1U << bit_pos));
  } else if (ir == IR_MR2) {
    LPC_TIM1->IR = ir;
    bit_pos = static_cast<uint8_t>(bit_pos + 1);
    if (bit_pos == 8) {
      data_ptr[data_idx] = cur_byte;
      cur_byte = 0;
      bit_pos = 0;
      data_idx = static_cast<uint16_t>(data_idx + 1);
      if (data_idx == data_len) {
        stop();
        LPC_TIM1->IR = IR_CLEAR_ALL;
        ow_state = RD_COMPLETE;
        return;
      }
    }
    restart_slot();
  } else if (late(ir)) {
    // ow_read fills the bytes from data_idx on as an idle line reads.
    abandon(RD_COMPLETE);
  }
}

void on_write_bit(uint32_t ir) {
  if (ir == IR_MR0) {
    LPC_TIM1->IR = ir;
    if (single_bit != 0) OW_HIGH;
  } else if (ir == IR_MR1) {
    LPC_TIM1->IR = ir;
    OW_HIGH;
  } else if (ir == IR_MR2) {
    LPC_TIM1->IR = ir;
    OW_INPUT;
    stop();
    ow_state = WR_BIT_COMPLETE;
  } else if (late(ir)) {
    abandon(WR_BIT_COMPLETE);
  }
}

void on_read_bit(uint32_t ir) {
  if (ir == IR_MR0) {
    LPC_TIM1->IR = ir;
    OW_HIGH;
    OW_INPUT;
  } else if (ir == IR_MR1) {
    LPC_TIM1->IR = ir;
    if (OW_SENSE) single_bit = 1;
  } else if (ir == IR_MR2) {
    LPC_TIM1->IR = ir;
    stop();
    ow_state = RD_BIT_COMPLETE;
  } else if (late(ir)) {
    single_bit = 1;  // as an idle line reads
    abandon(RD_BIT_COMPLETE);
  }
}

void on_wait_conv(uint32_t ir) {
  if (ir == IR_MR0) {
    LPC_TIM1->IR = ir;
    OW_HIGH;
    OW_INPUT;
  } else if (ir == IR_MR1) {
    LPC_TIM1->IR = ir;
    if (OW_SENSE) wait_conv_state = static_cast<uint8_t>(wait_conv_state + 1);
  } else if (ir == IR_MR2) {
    LPC_TIM1->IR = ir;
    if (wait_conv_state != 0) {
      LPC_TIM1->TCR = TCR_HOLD;
      ow_state = CONV_COMPLETE;
    } else if (conv_slots + 1U >= OW_CONV_MAX_SLOTS) {
      // A line that never reads high (held low, a sensor that never ends
      // its conversion): the wait gives up instead of polling for ever.
      stop();
      ow_state = CONV_TIMEOUT;
    } else {
      conv_slots = static_cast<uint16_t>(conv_slots + 1);
      restart_slot();
    }
  } else if (ir == IR_LATE) {
    LPC_TIM1->IR = ir;
    LPC_TIM1->TCR = TCR_HOLD;
    ow_state = CONV_COMPLETE;
  }
}

}  // namespace

void ow_init(void) {
  LPC_SC->PCONP |= 1U << 2;  // PCTIM1
  // PCLKSEL0 stays as the start-up code leaves it: TIMER1 at CCLK/4.
  LPC_PINCON->PINSEL1 &= ~(3U << 10);                                        // P0.21 GPIO
  LPC_PINCON->PINMODE1 = (LPC_PINCON->PINMODE1 & ~(3U << 10)) | (2U << 10);  // no pull
  OW_HIGH;
  OW_OUTPUT;
  OW_OPENDRAIN;
  LPC_TIM1->PR = 0;
  LPC_TIM1->TCR = TCR_HOLD;
  NVIC_EnableIRQ(TIMER1_IRQn);
}

uint8_t ow_reset(void) {
  presence = 0;
  start(RESET, kResetSlot);
  wait_for(RESET_COMPLETE);
  return presence;
}

void ow_write(uint8_t* data, uint16_t len) {
  data_ptr = data;
  data_len = len;
  data_idx = 0;
  bit_pos = 0;
  cur_byte = data[0];
  start(WRITE, kWriteSlot);
  while (ow_state != WR_COMPLETE && ow_state != WR_ERROR) {
    HAL_SPIN();
  }
}

void ow_read(uint8_t* data, uint16_t len) {
  data_ptr = data;
  data_len = len;
  data_idx = 0;
  bit_pos = 0;
  cur_byte = 0;
  start(READ, kReadSlot);
  wait_for(RD_COMPLETE);
  // A run cut short by an overrun: the bytes not received read as from an
  // idle line, so that a check over them fails instead of passing stale data.
  for (uint16_t i = data_idx; i < len; ++i) {
    data[i] = 0xFF;
  }
}

void ow_write_bit(uint8_t bit) {
  single_bit = bit;
  start(WRITE_BIT, kWriteSlot);
  wait_for(WR_BIT_COMPLETE);
}

uint8_t ow_read_bit(void) {
  single_bit = 0;
  start(READ_BIT, kReadSlot);
  wait_for(RD_BIT_COMPLETE);
  return single_bit;
}

uint8_t ow_wait_conv(void) {
  OW_HIGH;
  wait_conv_state = 0;
  conv_slots = 0;
  start(WAIT_CONV, kPollSlot);
  while (ow_state != CONV_COMPLETE && ow_state != CONV_TIMEOUT) {
    HAL_SPIN();
  }
  return ow_state == CONV_COMPLETE ? 1 : 0;
}

extern "C" void TIMER1_IRQHandler(void) {
  const uint32_t ir = LPC_TIM1->IR;
  const uint8_t state = ow_state;
  if (ir == IR_MR2 && (state & 1U) == 0 && state <= WAIT_CONV) {
    // A slot has ended and the counter runs on from zero: every state's MR2
    // action starts by stopping it, so that is done first, before the next
    // MR0 match can come (2 us in read and poll slots, and a UART handler of
    // the same priority may have delayed this one).
    LPC_TIM1->IR = ir;
    LPC_TIM1->TCR = TCR_HOLD;
  }
  switch (state) {
    case RESET:
      on_reset(ir);
      break;
    case WRITE:
      on_write(ir);
      break;
    case READ:
      on_read(ir);
      break;
    case WRITE_BIT:
      on_write_bit(ir);
      break;
    case READ_BIT:
      on_read_bit(ir);
      break;
    case WAIT_CONV:
      on_wait_conv(ir);
      break;
    default:
      // Completion states: a flag still set here (a match served late, after
      // the operation ended) is cleared, or its level would re-enter this
      // handler for ever and starve every task and the tick.
      LPC_TIM1->IR = ir;
      break;
  }
}
