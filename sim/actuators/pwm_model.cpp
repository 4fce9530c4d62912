/*
 * Keeps no ticking counter: TC, PC and the period starts are worked out from epoch_, a past period
 * start, and the clock ratio cpc_. Match values written in PWM mode wait in shadow_; an LER write
 * arms the alarm for the next period start, where on_latch() copies the flagged ones to active_,
 * the source of all duties. TCR writes, PCR writes and latches end in notify(), which compares
 * with duty_ and reports only real changes.
 */
#include "pwm_model.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "../core/board.h"
#include "../models/pins.h"
#include "../models/sc.h"

namespace sim {

namespace {

constexpr uint32_t kTcrValid = PwmModel::kTcrEnable | PwmModel::kTcrReset | PwmModel::kTcrPwmMode;
constexpr uint32_t kMcrResetMr0 = 1U << 1;
constexpr uint32_t kPcrEnables = 0x3FU << 9;     // PWMENA1..6
constexpr uint32_t kPcrDoubleEdge = 0x1FU << 2;  // PWMSEL2..6
constexpr uint32_t kLerValid = 0x7FU;
constexpr unsigned kPwmPinFunction = 1;  // PINSEL4 01 on P2.0..P2.5

[[noreturn]] void pwm_fatal(const std::string& what) {
  fatal("PWM1: " + what);
}

std::string hex(uint32_t v, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, v);
  return text;
}

// Match register index of a register offset, or -1.
int match_index(uint32_t offset) {
  // The match registers lie in two runs, split by CCR and the capture registers: 0x24 is index 3,
  // 0x40 is index 4.
  if (offset >= 0x18 && offset <= 0x24) return static_cast<int>((offset - 0x18) / 4);
  if (offset >= 0x40 && offset <= 0x48) return static_cast<int>((offset - 0x40) / 4) + 4;
  return -1;
}

}  // namespace

PwmModel::PwmModel(Board& b) : b_(b), latch_(b.events(), 0, [this] { on_latch(); }) {
  b.bus().map(kBase, 0x74, this);
}

bool PwmModel::running() const {
  return b_.sc().powered(kPconpBit) && (tcr_ & (kTcrEnable | kTcrReset)) == kTcrEnable &&
         (tcr_ & kTcrPwmMode) != 0;
}

double PwmModel::cycles_per_count() const {
  // The prescaler divides by PR + 1: with 4 core cycles per PCLK edge and PR 24, one count takes
  // 100 cycles.
  return cpc_ * (static_cast<double>(pr_) + 1.0);
}

double PwmModel::period_cycles() const {
  if (!running()) return 0.0;
  return cycles_per_count() * static_cast<double>(active_[0]);
}

double PwmModel::channel_duty(int ch) const {
  if (ch < 1 || ch > 6) pwm_fatal("no channel " + std::to_string(ch) + " (1..6)");
  if (!running() || (pcr_ & (1U << (8 + ch))) == 0) return 0.0;
  const uint32_t m = active_[ch];
  const uint32_t period = active_[0];
  if (m == 0) return 0.0;
  if (m >= period) return 1.0;
  return static_cast<double>(m) / static_cast<double>(period);
}

double PwmModel::pin_duty(int ch) const {
  if (ch < 1 || ch > 6) pwm_fatal("no channel " + std::to_string(ch) + " (1..6)");
  const int pin = ch - 1;
  const unsigned fn = b_.pins().function(2, pin);
  if (fn == kPwmPinFunction) return channel_duty(ch);
  if (fn == 0) return b_.pins().level(2, pin) ? 1.0 : 0.0;
  return 0.0;
}

Cycles PwmModel::next_period_start(Cycles t) const {
  const double period = cycles_per_count() * static_cast<double>(active_[0]);
  // The floor plus one makes the result strictly later than t: with epoch 0 and a period of 100, t
  // = 250 gives 300 and t = 300 gives 400. The period must not be 0 here, which check_mode()
  // ensures before a latch is scheduled.
  const double k = std::floor(static_cast<double>(t - epoch_) / period) + 1.0;
  Cycles next = epoch_ + static_cast<Cycles>(std::ceil(k * period));
  if (next <= t) next = t + 1;
  return next;
}

uint64_t PwmModel::pclk_edges_since_epoch() const {
  return static_cast<uint64_t>(std::floor(static_cast<double>(b_.now() - epoch_) / cpc_));
}

void PwmModel::check_power() const {
  if (!b_.sc().powered(kPconpBit)) {
    pwm_fatal("register access while the block is unpowered (PCONP bit 6 clear)");
  }
}

// The modes the model serves, checked whenever the counter runs.
void PwmModel::check_mode() const {
  // A stopped or reset counter passes, so firmware can set MCR and MR0 in any order before it
  // enables counting.
  if ((tcr_ & (kTcrEnable | kTcrReset)) != kTcrEnable) return;
  if ((tcr_ & kTcrPwmMode) == 0) {
    pwm_fatal("counter enabled without PWM mode (TCR bit 3): timer mode is not modelled");
  }
  if (mcr_ != kMcrResetMr0) {
    pwm_fatal("MCR " + hex(mcr_) + " while counting: only reset on MR0 (MCR 0x2) is modelled");
  }
  if (active_[0] == 0) pwm_fatal("counter running with a period (MR0) of 0");
  if (ctcr_ != 0) pwm_fatal("counter mode (CTCR " + hex(ctcr_, 1) + ") is not modelled");
  if (ccr_ != 0) pwm_fatal("captures (CCR " + hex(ccr_, 1) + ") are not modelled");
}

void PwmModel::start_counting() {
  cpc_ = b_.sc().cycles_per_pclk(Pclk::kPwm1);
  epoch_ = b_.now();
}

void PwmModel::schedule_latch() {
  if (running() && ler_ != 0) {
    latch_.at(next_period_start(b_.now()));
  } else {
    // Stopping the counter drops the alarm but leaves the LER bits, so a later start schedules the
    // same latch again.
    latch_.cancel();
  }
}

// A period start with latches pending: MRn takes its written value for every
// pending LER bit, and the bits clear. A new MR0 starts its period here.
void PwmModel::on_latch() {
  // The periods are counted afresh from this start. With the old epoch_, a new MR0 would put the
  // following starts at multiples of the new length from the wrong origin.
  epoch_ = b_.now();
  for (int n = 0; n < 7; ++n) {
    if ((ler_ >> n) & 1U) active_[n] = shadow_[n];
  }
  ler_ = 0;
  ++latches_;
  // Must precede notify(): a latched MR0 of 0 stops the run here, before channel_duty() could
  // report a duty for it.
  check_mode();
  notify();
}

void PwmModel::notify() {
  for (int ch = 1; ch <= 6; ++ch) {
    const double d = channel_duty(ch);
    // Exact comparison works because equal ratios give equal doubles: going from 250/1000 to
    // 500/2000 calls no listener.
    if (d == duty_[ch]) continue;
    duty_[ch] = d;
    for (const auto& fn : listeners_) fn(ch, d);
  }
}

uint32_t PwmModel::read(uint32_t offset, unsigned) {
  check_power();
  const int mr = match_index(offset);
  if (mr >= 0) return shadow_[mr];
  switch (offset) {
    case 0x00:  // IR: no interrupt is ever enabled, so no flag is ever set
      return 0;
    case 0x04:
      return tcr_;
    case 0x08: {  // TC counts 1..MR0 within each period
      if (!running()) return 0;
      // The 64-bit sum keeps a PR of 0xFFFFFFFF from wrapping to a divisor of 0.
      const uint64_t counts = pclk_edges_since_epoch() / (pr_ + 1ULL);
      return static_cast<uint32_t>(counts % active_[0]) + 1;
    }
    case 0x0C:
      return pr_;
    case 0x10:
      if (!running()) return 0;
      return static_cast<uint32_t>(pclk_edges_since_epoch() % (pr_ + 1ULL));
    case 0x14:
      return mcr_;
    case 0x28:
      return ccr_;
    case 0x2C:
    case 0x30:
    case 0x34:
    case 0x38:
      return 0;  // capture registers: captures are never enabled
    case 0x4C:
      return pcr_;
    case 0x50:
      return ler_;
    case 0x70:
      return ctcr_;
    default:
      pwm_fatal("read of offset " + hex(offset, 2) + " is not modelled");
  }
}

void PwmModel::write(uint32_t offset, uint32_t value, unsigned) {
  check_power();
  const int mr = match_index(offset);
  if (mr >= 0) {
    // Outside PWM mode a match register takes its value at once; in PWM mode
    // the value waits in the shadow register for a latch.
    shadow_[mr] = value;
    written_at_[mr] = b_.now();
    // MR0 therefore has to be written before TCR selects PWM mode: afterwards it reaches active_
    // only through a latch, which needs a running counter, and a start with period 0 is fatal.
    if ((tcr_ & kTcrPwmMode) == 0) active_[mr] = value;
    return;
  }
  switch (offset) {
    case 0x00:  // IR: writing ones clears flags, none is ever set
      break;
    case 0x04: {
      if ((value & ~kTcrValid) != 0) pwm_fatal("TCR " + hex(value) + " sets reserved bits");
      tcr_ = value;
      const bool now_running = running();
      // Only the change from stopped to running sets a new epoch_, so writing the same TCR value
      // again keeps the phase.
      if (now_running && !was_running_) start_counting();
      was_running_ = now_running;
      check_mode();
      schedule_latch();
      notify();
      break;
    }
    case 0x08:
    case 0x10:
      pwm_fatal("writes to TC or PC (offset " + hex(offset, 2) +
                ") are not modelled; use the TCR reset");
    case 0x0C:
      if (running()) {
        // Keep the position within the period, at the new count rate.
        const double old_period = period_cycles();
        // Taken before PR changes: 30 cycles into a period of 100 is phase 0.3, and a new period
        // of 200 puts epoch_ 60 cycles back. A pending latch is then moved to the new period
        // start.
        const double phase =
            std::fmod(static_cast<double>(b_.now() - epoch_), old_period) / old_period;
        pr_ = value;
        cpc_ = b_.sc().cycles_per_pclk(Pclk::kPwm1);
        epoch_ = b_.now() - static_cast<Cycles>(phase * period_cycles());
        schedule_latch();
      } else {
        pr_ = value;
      }
      break;
    case 0x14:
      mcr_ = value;
      check_mode();
      break;
    case 0x28:
      ccr_ = value;
      if (ccr_ != 0) pwm_fatal("captures (CCR " + hex(ccr_, 1) + ") are not modelled");
      break;
    case 0x4C:
      // Tested first, because these bits also lie outside kPcrEnables and would otherwise be
      // reported as reserved.
      if ((value & kPcrDoubleEdge) != 0) {
        pwm_fatal("double-edge outputs (PCR " + hex(value) + ") are not modelled");
      }
      if ((value & ~kPcrEnables) != 0) pwm_fatal("PCR " + hex(value) + " sets reserved bits");
      pcr_ = value;
      notify();
      break;
    case 0x50:
      if ((value & ~kLerValid) != 0) pwm_fatal("LER " + hex(value) + " sets reserved bits");
      // The value replaces the pending set: bits left out are no longer latched, and 0 cancels the
      // alarm.
      ler_ = value;
      schedule_latch();
      break;
    case 0x70:
      ctcr_ = value;
      if (ctcr_ != 0) pwm_fatal("counter mode (CTCR " + hex(ctcr_, 1) + ") is not modelled");
      break;
    default:
      pwm_fatal("write of " + hex(value) + " to offset " + hex(offset, 2) + " is not modelled");
  }
}

}  // namespace sim
