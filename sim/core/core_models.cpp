/*
 * Models the processor's own registers: SysTick, the interrupt controller, the system control
 * block and the debug block. SysTick is not stepped cycle by cycle; it sets one alarm for each
 * wrap, and the wrap requests the exception and arms the next. Enabled, pending and active states
 * live in the Cpu, which the register methods query and change, while priorities are stored here
 * and also passed on to it. The constructor at the end claims the address ranges through which the
 * bus reaches these methods.
 */
#include "core_models.h"

#include <cstdio>

#include "board.h"
#include "cpu.h"

namespace sim {

namespace {
[[noreturn]] void unsupported(const char* model, uint32_t offset, const char* what) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "%s: %s at offset 0x%03x is not modelled", model, what, offset);
  fatal(msg);
}

// Byte lane `offset & 3` of a word access of `size` bytes.
uint32_t lane(uint32_t value, uint32_t offset, unsigned size) {
  // Bits above the access size are not cleared, so the caller masks the result. A byte 0xA0 at
  // offset 0x21 becomes 0xA000.
  return size == 4 ? value : (value << ((offset & 3U) * 8U));
}
}  // namespace

// ---- SysTick ----
SysTickModel::SysTickModel(Board& b) : b_(b), alarm_(b.events(), 0, &SysTickModel::on_wrap, this) {}

void SysTickModel::on_wrap(void* ctx, uint64_t) {
  static_cast<SysTickModel*>(ctx)->wrap();
}

// Starts a fresh period at the present time, or leaves the timer stopped when the enable bit is
// clear. The old alarm is cancelled first, since it would otherwise still wrap a stopped or
// restarted counter.
void SysTickModel::restart() {
  alarm_.cancel();
  if ((ctrl_ & SysTickCtrl::kEnable) == 0) return;
  if ((ctrl_ & SysTickCtrl::kClkSource) == 0) {
    fatal("SysTick: the external reference clock is not modelled; set CLKSOURCE");
  }
  epoch_ = b_.now();
  // A copy, so that wrap() can tell when the core clock has changed since.
  clock_ = b_.sc().core_clock();
  base_ = 0;
  arm();
}

void SysTickModel::arm() {
  // The time is worked out from epoch_ and the total count, not from the previous alarm, so
  // rounding in one period does not add up over many. With load_ 0 there is no alarm and the timer
  // never wraps.
  if (load_ != 0) alarm_.at(epoch_ + clock_.duration(base_ + load_));
}

void SysTickModel::wrap() {
  // The counter has reached 0: flag, request, reload on the next cycle.
  countflag_ = true;
  ++wraps_;
  if ((ctrl_ & SysTickCtrl::kTickInt) != 0) b_.cpu().set_pending(kExcSysTick, true);
  // A period is load_ + 1 counts: with load_ 99999 the first alarm is at count 99999, base_
  // becomes 100000 and the next alarm is at count 199999.
  base_ += static_cast<uint64_t>(load_) + 1;
  const CoreClock& now_clock = b_.sc().core_clock();
  if (!(now_clock == clock_)) {
    // The core clock changed: the periods from here on count at the new rate.
    epoch_ = alarm_.when() + 1;
    clock_ = now_clock;
    // Counts are relative to epoch_, which has just moved.
    base_ = 0;
  }
  arm();
}

uint32_t SysTickModel::read(uint32_t offset, unsigned) {
  switch (offset) {
    case 0x0: {
      // Reading the control register consumes the flag: a second read shows it clear until the
      // next wrap.
      const uint32_t v = ctrl_ | (countflag_ ? SysTickCtrl::kCountFlag : 0U);
      countflag_ = false;
      return v;
    }
    case 0x4:
      return load_;
    case 0x8: {
      if ((ctrl_ & 1) == 0 || load_ == 0) return 0;
      const uint64_t elapsed = clock_.cycles_in(b_.now() - epoch_) - base_;
      return static_cast<uint32_t>(load_ - elapsed % (static_cast<uint64_t>(load_) + 1));
    }
    case 0xC:
      return 0x000F423F;  // 10 ms at 100 MHz, reference clock not implemented
    default:
      unsupported("SysTick", offset, "read");
  }
}

void SysTickModel::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case 0x0: {
      const uint32_t old = ctrl_;
      ctrl_ = value & 0x7U;
      // Changing only the interrupt enable keeps the running period; wrap() looks at that bit when
      // it fires.
      if ((old ^ ctrl_) & (SysTickCtrl::kEnable | SysTickCtrl::kClkSource)) restart();
      break;
    }
    case 0x4:
      load_ = value & 0x00FFFFFFU;
      break;
    case 0x8:  // any write clears the counter and the flag
      countflag_ = false;
      restart();
      break;
    default:
      unsupported("SysTick", offset, "write");
  }
}

// ---- NVIC ----
uint32_t NvicModel::read(uint32_t offset, unsigned size) {
  Cpu& cpu = b_.cpu();
  auto bits = [&](auto pred) {
    // The low five bits of the offset pick the word within any of the register banks. Offset 0x104
    // gives first = 32, and the loop then stops after interrupt 34, the last one.
    const int first = static_cast<int>((offset & 0x1FU) / 4U * 32U);
    uint32_t v = 0;
    for (int i = 0; i < 32 && first + i < 35; ++i) {
      if (pred(first + i)) v |= 1U << i;
    }
    return v;
  };
  // The set and clear banks read back the same state. Enables are addressed by interrupt number,
  // but pending and active states by exception number, hence the kExcIrq0 added below.
  if (offset < 0x020 || (offset >= 0x080 && offset < 0x0A0)) {
    return bits([&](int irq) { return cpu.enabled(irq); });
  }
  if ((offset >= 0x100 && offset < 0x120) || (offset >= 0x180 && offset < 0x1A0)) {
    return bits([&](int irq) { return cpu.pending(kExcIrq0 + irq); });
  }
  if (offset >= 0x200 && offset < 0x220) {
    return bits([&](int irq) { return cpu.active(kExcIrq0 + irq); });
  }
  if (offset >= 0x300 && offset < 0x3F0) {
    const uint32_t i = offset - 0x300;
    if (size == 1) return ip_[i];
    return ip_[i] | (ip_[i + 1] << 8) | (ip_[i + 2] << 16) |
           (static_cast<uint32_t>(ip_[i + 3]) << 24);
  }
  unsupported("NVIC", offset, "read");
}

void NvicModel::write(uint32_t offset, uint32_t value, unsigned size) {
  Cpu& cpu = b_.cpu();
  auto each = [&](auto fn) {
    const int first = static_cast<int>((offset & 0x1FU) / 4U * 32U);
    for (int i = 0; i < 32 && first + i < 35; ++i) {
      // Zero bits do nothing, so firmware needs no read before a write: 0x5 written at offset
      // 0x180 clears the pending state of interrupts 0 and 2 and leaves the others alone.
      if ((value >> i) & 1U) fn(first + i);
    }
  };
  if (offset < 0x020) return each([&](int irq) { cpu.set_enabled(irq, true); });
  if (offset >= 0x080 && offset < 0x0A0) return each([&](int irq) { cpu.set_enabled(irq, false); });
  if (offset >= 0x100 && offset < 0x120) {
    return each([&](int irq) { cpu.set_pending(kExcIrq0 + irq, true); });
  }
  if (offset >= 0x180 && offset < 0x1A0) {
    return each([&](int irq) { cpu.set_pending(kExcIrq0 + irq, false); });
  }
  if (offset >= 0x300 && offset < 0x3F0) {
    const uint32_t i = offset - 0x300;
    // One priority byte for each interrupt, lowest address first. A word at offset 0x320 covers 32
    // to 35; the first three reach the Cpu, the last is only stored.
    for (unsigned k = 0; k < size; ++k) {
      const uint32_t irq = i + k;
      const auto v = static_cast<uint8_t>((value >> (8 * k)) & 0xF8U);  // 5 bits implemented
      ip_[irq] = v;
      if (irq < 35) cpu.set_priority(kExcIrq0 + static_cast<int>(irq), v);
    }
    return;
  }
  if (offset == 0xE00) {
    // The value is an interrupt number here, not a bit mask; 35 and above are ignored.
    if (value < 35) cpu.set_pending(kExcIrq0 + static_cast<int>(value), true);
    return;
  }
  unsupported("NVIC", offset, "write");
}

// ---- SCB ----
uint32_t ScbModel::read(uint32_t offset, unsigned size) {
  Cpu& cpu = b_.cpu();
  switch (offset & ~3U) {
    case 0x00:
      return 0x412FC230;  // Cortex-M3 r2p0
    case 0x04: {
      // The low nine bits hold the number of the exception being handled; the pending bits are
      // taken from the Cpu at each read.
      uint32_t v = static_cast<uint32_t>(cpu.current_exception()) & 0x1FFU;
      if (cpu.pending(kExcPendSV)) v |= 1U << 28;
      if (cpu.pending(kExcSysTick)) v |= 1U << 26;
      return v;
    }
    case 0x08:
      return vtor_;
    case 0x0C:
      return 0xFA050000;
    case 0x10:
    case 0x14:
    case 0x24:
    case 0x28:
    case 0x2C:
      return 0;
    case 0x18:
    case 0x1C:
    case 0x20: {
      const uint32_t w = shpr_[(offset - 0x18) / 4];
      return size == 4 ? w : (w >> ((offset & 3U) * 8U)) & (size == 1 ? 0xFFU : 0xFFFFU);
    }
    default:
      unsupported("SCB", offset, "read");
  }
}

void ScbModel::write(uint32_t offset, uint32_t value, unsigned size) {
  Cpu& cpu = b_.cpu();
  switch (offset & ~3U) {
    case 0x04:
      // Separate bits set and clear each pending state, so a bit written as zero changes nothing.
      if (value & (1U << 28)) cpu.set_pending(kExcPendSV, true);
      if (value & (1U << 27)) cpu.set_pending(kExcPendSV, false);
      if (value & (1U << 26)) cpu.set_pending(kExcSysTick, true);
      if (value & (1U << 25)) cpu.set_pending(kExcSysTick, false);
      return;
    case 0x08:
      // The table address is kept to a multiple of 128: 0x20C5 is stored as 0x2080.
      vtor_ = value & 0xFFFFFF80U;
      return;
    case 0x0C:
      // A write without the key in its upper half is ignored. 0x05FA0300 asks for grouping 3 and
      // stops the run; 0x05FA0000 passes.
      if ((value >> 16) == 0x05FA && ((value >> 8) & 7U) != 0) {
        fatal("SCB: priority grouping other than 0 is not modelled");
      }
      return;
    case 0x10:
    case 0x14:
    case 0x24:
    case 0x28:
    case 0x2C:
      // Accepted and dropped; these registers read as 0.
      return;
    case 0x18:
    case 0x1C:
    case 0x20: {
      const uint32_t idx = (offset - 0x18) / 4;
      const uint32_t mask =
          size == 4 ? 0xFFFFFFFFU : lane(size == 1 ? 0xFFU : 0xFFFFU, offset, size);
      // Only the addressed lanes change, and only the top five bits of each byte are kept. A byte
      // 0xFF at offset 0x22 gives idx 2 and mask 0x00FF0000, and stores 0x00F80000.
      shpr_[idx] = (shpr_[idx] & ~mask) | (lane(value, offset, size) & mask & 0xF8F8F8F8U);
      for (int k = 0; k < 4; ++k) {
        // Each word holds four exceptions, starting at 4: idx 2, byte 2 is exception 14. Bytes
        // that were not written are passed on again with their old value.
        const int exc = 4 + static_cast<int>(idx) * 4 + k;
        cpu.set_priority(exc, static_cast<uint8_t>(shpr_[idx] >> (8 * k)));
      }
      return;
    }
    default:
      unsupported("SCB", offset, "write");
  }
}

// ---- CoreDebug ----
uint32_t CoreDebugModel::read(uint32_t offset, unsigned) {
  if (offset == 0) return debugger_attached ? 1U : 0U;  // DHCSR: C_DEBUGEN
  return 0;
}

void CoreDebugModel::write(uint32_t, uint32_t, unsigned) {}

// The bus keeps plain pointers to these members, so this object must stay in place while the bus
// serves accesses. All five ranges lie in page 0xE000E, so page_port() returns the decoding port
// for it.
CoreModels::CoreModels(Board& b) : systick(b), nvic(b), scb(b) {
  b.bus().map(0xE000E010, 0x10, &systick);
  b.bus().map(0xE000E100, 0x3F0, &nvic);
  b.bus().map(0xE000EF00, 0x4, &stir);
  b.bus().map(0xE000ED00, 0x40, &scb);
  b.bus().map(0xE000EDF0, 0x10, &debug);
}

}  // namespace sim
