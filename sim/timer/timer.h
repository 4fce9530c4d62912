// TIMER0..3 of the LPC1769 at register level: prescaler and counter clocked
// from the timer's PCLK, four match registers with interrupt, reset and stop
// actions, write-one-to-clear flags and the interrupt line. Event-driven: the
// counter is computed from virtual time and only matches are scheduled.
#pragma once

#include <cstdint>

#include "../core/bus.h"
#include "../core/cpu.h"
#include "../core/event_queue.h"
#include "../models/sc.h"

namespace sim {

class Board;

class TimerModel final : public Device, private ScWatcher {
 public:
  // Maps TIMER`index` (0..3) at its base address.
  TimerModel(Board& b, int index);
  ~TimerModel() override;
  TimerModel(const TimerModel&) = delete;
  TimerModel& operator=(const TimerModel&) = delete;

  const char* name() const override { return name_; }
  // The flags, what a match handler reads first, inline; the rest (and a
  // read while unpowered) out of line.
  uint32_t read(uint32_t offset, unsigned size) override {
    if (offset == ir_offset_) return ir_;
    return read_register(offset, size);
  }
  // Flag clears, the most frequent write of a match handler, are served
  // inline, and TCR writes (a hold and a start per period) go straight to
  // their own path; every other write (and any write while unpowered) out
  // of line.
  void write(uint32_t offset, uint32_t value, unsigned size) override {
    if (offset == ir_offset_) {
      clear_flags(value);
      return;
    }
    if (offset == tcr_offset_) {
      write_tcr(value);
      return;
    }
    write_register(offset, value, size);
  }
  // TCR: a hold and a start from it, twice in each period of a polling
  // handler, have their own paths. Held at zero with the start marked
  // quick, nothing counts and no match is pending: a second hold changes
  // nothing, and a start arms for the first match at once.
  void write_tcr(uint32_t value) {
    if (value == kReset) {
      if (tcr_ != (kReset | kQuickStart)) hold(value);
      return;
    }
    if (value == kEnable && tcr_ == (kReset | kQuickStart)) {
      tcr_ = value;
      quick_start();
      return;
    }
    write_tcr_general(value);
  }

  // Inspection (no access cost, no side effects on the firmware's view).
  uint32_t tc();
  uint32_t ir() const { return ir_; }
  uint32_t tcr() const { return tcr_ & (kEnable | kReset); }
  uint32_t mcr() const { return mcr_; }
  uint32_t mr(int n) const { return mr_[n]; }
  bool running() const { return (tcr_ & 3U) == kEnable; }
  // Match events that set an interrupt flag (each one an interrupt request).
  uint64_t interrupt_requests() const { return interrupt_requests_; }

  static constexpr uint32_t kEnable = 1U << 0;
  static constexpr uint32_t kReset = 1U << 1;

 private:
  struct Spec {
    uint32_t base;
    int irq;
    int pconp_bit;
    Pclk pclk;
    const char* name;
  };
  static const Spec kSpecs[4];

  bool powered() const { return ir_offset_ == 0x00; }
  // The power bit and the clock as the SC has them after a write.
  void sc_written() override;
  void take_power();
  void check_power() const;
  [[noreturn, gnu::cold, gnu::noinline]] void unpowered_access() const;
  [[noreturn, gnu::cold, gnu::noinline]] void start_on_match(int n) const;
  [[noreturn, gnu::cold, gnu::noinline]] void reserved_bits(const char* reg) const;
  // Moves the prescaler and the counter to virtual time `t`, applying every
  // match on the way.
  void advance_to(Cycles t);
  // The same for the matches only, when the count is about to be zeroed.
  void apply_due_matches(Cycles t);
  // Whether apply_due_matches(t) may find a match to apply.
  bool match_due_by(Cycles t) const;
  // PCLK edges from the epoch after which the next TC increment happens.
  uint64_t edges_to_increment(uint64_t increments) const;
  // Fills values_ from MR0..MR3 and MCR, each with its successor.
  void sort_match_values();
  void link_successors();
  // Fills the successors' distances in edges and cycles (after a change of
  // the links, PR or the clock).
  void scale_successors();
  // Increments until the next TC value that has a match action; notes the
  // value that matches there in next_value_.
  uint64_t increments_to_next_match();
  // Applies the actions of the match at next_match_edge_ (TC at its value).
  void on_match();
  static void on_alarm(void* ctx, uint64_t tag);
  // The alarm's general case (a fractional clock, a match already applied
  // by a read): the count moves to `now` and the alarm follows the next match.
  [[gnu::noinline]] void catch_up(Cycles now);
  void reschedule();
  // Arms the alarm for next_match_edge_, or cancels it when there is none.
  void arm_next_match();
  // No match until the counter runs again: the alarm is cancelled.
  void no_match();
  [[gnu::noinline]] uint32_t read_register(uint32_t offset, unsigned size);
  void write_register(uint32_t offset, uint32_t value, unsigned size);
  [[gnu::noinline]] void write_tcr_general(uint32_t value);
  [[gnu::noinline]] void hold(uint32_t value);
  [[gnu::noinline]] void hold_after_due_matches(uint32_t value);
  void zero_held(uint32_t value);
  [[gnu::noinline]] void write_tcr_running(uint32_t value);
  // IR is write-one-to-clear; the interrupt line falls with the last flag.
  void clear_flags(uint32_t value) {
    const uint32_t left = ir_ & ~value;
    if (left == ir_) return;
    ir_ = left;
    if (left == 0) cpu_.lower_irq(irq_bit_);
  }
  // Starts the count at now, finds its first match and arms for it.
  void start_counting();
  // The same from a hold marked kQuickStart.
  [[gnu::noinline]] void quick_start();
  // The same from a count other than zero, with no match above zero, with a
  // fractional clock or after an SC write (the clock is taken first).
  [[gnu::noinline]] void start_counting_elsewhere();
  void arm_first_match();
  // Takes the SC's PCLK after an SC write; a new one counts on from the
  // last edge accounted.
  void resample_clock();
  void take_quick_mark();
  void set_clock(double cycles_per_pclk);
  void update_next_match();
  void apply_edges(uint64_t edges);
  Cycles edge_time(uint64_t edge) const;

  Board& b_;
  Cpu& cpu_;
  const ScModel& sc_;
  const Spec& spec_;
  const char* name_;
  // This timer's interrupt line from kSpecs, as its bit in the core's
  // masks, held here for the register paths.
  const uint64_t irq_bit_;
  // The offsets of IR and TCR while PCONP's bit for this timer is set;
  // while it is clear, one past the block, so that the inline register
  // paths' one compare of the offset also tests the power bit. Kept current
  // by sc_written.
  static constexpr uint32_t kUnpowered = 0x74;
  uint32_t ir_offset_ = kUnpowered;
  uint32_t tcr_offset_ = kUnpowered;
  // No SC write since the clock was last taken: cycles_per_pclk_ is the
  // SC's, and a start need not ask.
  bool clock_current_ = false;
  Alarm alarm_;
  // IR holds the match flags alone (no capture input is modelled); the
  // interrupt line is high while one is set.
  uint32_t ir_ = 0, tcr_ = 0, tc_ = 0, pr_ = 0, pc_ = 0, mcr_ = 0;
  // Above TCR's two bits, tcr_ holds the model's own mark of a hold from
  // which a start needs no checks: TC and PC at zero, no reset pending, the
  // SC's clock taken, whole, and a value above zero to match first; the
  // alarm is unarmed. A hold sets it where they hold; any other register
  // write, an SC write and every TCR write that leaves the hold drop it.
  static constexpr uint32_t kQuickStart = 1U << 2;
  // The mark a hold sets: kQuickStart with the SC's clock taken and a whole
  // first match, else 0; kept by take_quick_mark where either changes.
  uint32_t quick_mark_ = 0;
  uint32_t mr_[4] = {};
  uint32_t match_channels_ = 0;  // bit n: MCR gives MRn an action
  // The distinct values of the match registers that have an action, in
  // ascending order, each with its channels and their actions together.
  struct MatchValue {
    uint32_t value;
    uint32_t channels;
    uint32_t flags;      // IR flags set (channels whose interrupt is enabled)
    uint8_t interrupts;  // how many of them
    bool stops;          // some channel stops the counter
    bool zeroes;         // a reset at or before that channel: TC and PC to 0
    bool resets_next;    // a reset still pending after the last stop
    // The value that matches next in the same run, and the counts from this
    // match to it; null when this value stops the counter.
    const MatchValue* after;
    uint64_t counts_after;
    // The same in PCLK edges (counts of PR + 1 edges), and in core cycles
    // when a PCLK is a whole number of them (else 0).
    uint64_t edges_after;
    Cycles cycles_after;
  };
  // Fills the actions of `v` from MCR, channel by channel as the chip does.
  void combine_actions(MatchValue& v) const;
  // The flags and the interrupt line of on_match alone.
  void set_match_flags(const MatchValue& v);
  MatchValue values_[4] = {};
  int n_values_ = 0;
  // A count from zero reaches the least value first, after these many PCLK
  // edges and core cycles (0 when no value is above zero, or the clock is
  // fractional: then the general start finds it).
  uint64_t first_edges_ = 0;
  Cycles first_cycles_ = 0;
  const MatchValue* next_value_ = nullptr;  // the one matching at next_match_edge_
  uint32_t ccr_ = 0, emr_ = 0, ctcr_ = 0;
  bool reset_next_ = false;  // a reset on match: the next count takes TC to 0
  // PCLK edges are at epoch_ + ceil(k * cycles_per_pclk_); edge_ is the last
  // one accounted into pc_ and tc_.
  Cycles epoch_ = 0;
  uint64_t edge_ = 0;
  double cycles_per_pclk_ = 4.0;
  Cycles cycles_per_pclk_int_ = 4;           // the same when whole, else 0
  Cycles last_edge(Cycles t) const;          // last PCLK edge at or before t
  uint64_t next_match_edge_ = ~uint64_t{0};  // PCLK edge of the next match action
  // The time the alarm is armed for when it follows next_match_edge_ exactly
  // with a whole clock, so that on firing it applies that match directly;
  // kNever once the next match has moved without it (an inspection applied
  // a match) or with a fractional clock.
  Cycles match_alarm_at_ = kNever;
  uint64_t interrupt_requests_ = 0;
};

}  // namespace sim
