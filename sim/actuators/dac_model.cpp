/*
 * Serves the converter's three registers and turns a DACR write into a delayed change of code. The
 * write stores the word and arms one alarm; when that fires, settle() takes over the value bits
 * and tells the listeners, so code() lags DACR by the settling time. Routing is looked up at each
 * query of output(), so a change of the pin's function calls no listener.
 */
#include "dac_model.h"

#include <cstdio>
#include <string>

#include "../core/board.h"
#include "../models/pins.h"

namespace sim {

namespace {
constexpr uint32_t kDacrValid = 0x1FFC0U;  // VALUE bits 15:6 and BIAS bit 16
constexpr unsigned kAoutFunction = 2;      // PINSEL1 bits 21:20 = 10 on P0.26

[[noreturn]] void dac_fatal(const char* what, uint32_t v) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "DAC: %s (0x%08x)", what, v);
  fatal(msg);
}
}  // namespace

DacModel::DacModel(Board& b) : b_(b), settle_(b.events(), 0, [this] { settle(); }) {
  b.bus().map(kBase, 0x0C, this);
}

bool DacModel::routed() const {
  return b_.pins().function(0, 26) == kAoutFunction;
}

double DacModel::output() const {
  return routed() ? static_cast<double>(code_) / 1024.0 : 0.0;
}

void DacModel::settle() {
  // DACR 0x8000 gives code 512, which output() turns into 0.5.
  const uint32_t next = (dacr_ >> 6) & 0x3FFU;
  if (next == code_) return;
  code_ = next;
  for (const auto& fn : listeners_) fn(code_);
}

uint32_t DacModel::read(uint32_t offset, unsigned) {
  switch (offset) {
    case 0x0:
      return dacr_;
    case 0x4:
      return 0;
    case 0x8:
      return cntval_;
    default:
      dac_fatal("read of an offset that is not modelled", offset);
  }
}

void DacModel::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case 0x0:
      if ((value & ~kDacrValid) != 0) dac_fatal("DACR write sets reserved bits", value);
      dacr_ = value;
      written_at_ = b_.now();
      // bias() looks at dacr_, so the new word must be stored before the delay is chosen.
      settle_.at(b_.now() + (bias() ? kSettleSlow : kSettleFast));
      return;
    case 0x4:
      if (value != 0)
        dac_fatal("DACCTRL: DMA, double buffering and the counter are not modelled", value);
      return;
    case 0x8:
      cntval_ = value & 0xFFFFU;
      return;
    default:
      dac_fatal("write to an offset that is not modelled", offset);
  }
}

}  // namespace sim
