// PWM1 of the LPC1769 at register level: prescaler and counter clocked from
// the block's PCLK, MR0 as the period with reset on match, MR1..MR6 written
// into shadow registers that LER latches at the next period start, and six
// single-edge outputs enabled by PCR and routed to P2.0..P2.5 by PINSEL4.
//
// Event-driven: duties are computed from the match registers, and the only
// event is the period start at which a pending latch takes effect. The model
// serves the single-edge PWM mode with MR0 resetting the counter; anything
// else the block can do (timer mode, double-edge outputs, interrupts, stop on
// match, captures, counter mode) stops the run with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/bus.h"
#include "../core/event_queue.h"

namespace sim {

class Board;

class PwmModel final : public Device {
 public:
  explicit PwmModel(Board& b);
  PwmModel(const PwmModel&) = delete;
  PwmModel& operator=(const PwmModel&) = delete;

  const char* name() const override { return "PWM1"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // Counter enabled, out of reset, in PWM mode and powered.
  bool running() const;
  // Fraction of each period that output PWM1.`ch` (1..6) is high: 0 while the
  // counter does not run or the output is disabled, 0 for a match value of 0,
  // 1 for a match value at or beyond the period, else match / period.
  double channel_duty(int ch) const;
  // The same as seen on the channel's pin P2.(ch-1): the PWM output while the
  // pin's function is PWM1.ch, the GPIO level (0 or 1) while it is GPIO, and
  // 0 for any other function.
  double pin_duty(int ch) const;
  // Carrier period in core cycles; 0 while the counter does not run.
  double period_cycles() const;
  // The match value in force for MRn (0..6) and the value last written.
  uint32_t active_match(int n) const { return active_[n]; }
  uint32_t written_match(int n) const { return shadow_[n]; }
  // Virtual time of the last write of MRn (kNever before the first).
  Cycles match_written_at(int n) const { return written_at_[n]; }
  uint32_t pending_latches() const { return ler_; }
  // Latch events taken so far (for tests of the event-driven design).
  uint64_t latches() const { return latches_; }

  // Called with the channel (1..6) and its new duty whenever a channel's
  // duty changes: at a latch, a start or stop of the counter, a PCR write.
  void listen(std::function<void(int ch, double duty)> fn) { listeners_.push_back(std::move(fn)); }

  static constexpr uint32_t kBase = 0x40018000;
  static constexpr int kPconpBit = 6;
  static constexpr uint32_t kTcrEnable = 1U << 0;
  static constexpr uint32_t kTcrReset = 1U << 1;
  static constexpr uint32_t kTcrPwmMode = 1U << 3;

 private:
  void check_power() const;
  void check_mode() const;
  void on_latch();
  void schedule_latch();
  void notify();
  void start_counting();
  // Core cycles per PCLK edge, and the first period start after `t`.
  double cycles_per_count() const;
  Cycles next_period_start(Cycles t) const;
  uint64_t pclk_edges_since_epoch() const;

  Board& b_;
  Alarm latch_;
  uint32_t tcr_ = 0, pr_ = 0, mcr_ = 0, pcr_ = 0, ler_ = 0, ccr_ = 0, ctcr_ = 0;
  uint32_t shadow_[7] = {};
  uint32_t active_[7] = {};
  Cycles written_at_[7] = {kNever, kNever, kNever, kNever, kNever, kNever, kNever};
  bool was_running_ = false;
  // Period starts lie at epoch_ + ceil(k * period); cpc_ is the core cycles
  // per PCLK edge sampled when the counter started or PR was written.
  Cycles epoch_ = 0;
  double cpc_ = 4.0;
  uint64_t latches_ = 0;
  double duty_[7] = {};
  std::vector<std::function<void(int, double)>> listeners_;
};

}  // namespace sim
