#include "timer.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "../core/board.h"

namespace sim {

namespace {

constexpr uint64_t kNoMatch = ~uint64_t{0};

[[noreturn]] void timer_fatal(const char* name, const std::string& what) {
  fatal(std::string(name) + ": " + what);
}

}  // namespace

const TimerModel::Spec TimerModel::kSpecs[4] = {
    {0x40004000, 1, 1, Pclk::kTimer0, "TIMER0"},
    {0x40008000, 2, 2, Pclk::kTimer1, "TIMER1"},
    {0x40090000, 3, 22, Pclk::kTimer2, "TIMER2"},
    {0x40094000, 4, 23, Pclk::kTimer3, "TIMER3"},
};

TimerModel::TimerModel(Board& b, int index)
    : b_(b),
      cpu_(b.cpu()),
      sc_(b.sc()),
      spec_(kSpecs[index & 3]),
      name_(spec_.name),
      irq_bit_(Cpu::irq_bit(spec_.irq)),
      alarm_(b.events(), 0, &TimerModel::on_alarm, this) {
  if (index < 0 || index > 3) fatal("timer: no TIMER" + std::to_string(index) + " on the LPC1769");
  b.bus().map(spec_.base, 0x74, this);
  b.sc().watch(this);
  take_power();
}

TimerModel::~TimerModel() {
  b_.sc().unwatch(this);
}

void TimerModel::take_power() {
  const bool on = sc_.powered(spec_.pconp_bit);
  ir_offset_ = on ? 0x00 : kUnpowered;
  tcr_offset_ = on ? 0x04 : kUnpowered;
}

void TimerModel::sc_written() {
  take_power();
  clock_current_ = false;
  quick_mark_ = 0;
  tcr_ &= kEnable | kReset;
}

// The count that reaches a match clears any pending reset, so the combined
// actions of the value apply as they are. The interrupt line rises with the
// first flag.
inline void TimerModel::set_match_flags(const MatchValue& v) {
  if (ir_ == 0 && v.flags != 0) cpu_.raise_irq(irq_bit_);
  ir_ |= v.flags;
  interrupt_requests_ += v.interrupts;
}

inline void TimerModel::on_match() {
  const MatchValue& v = *next_value_;
  set_match_flags(v);
  if (v.stops) {
    tcr_ &= ~kEnable;
    if (v.zeroes) {
      tc_ = 0;
      pc_ = 0;
    }
  }
  reset_next_ = v.resets_next;
}

void TimerModel::on_alarm(void* ctx, uint64_t) {
  auto* t = static_cast<TimerModel*>(ctx);
  // The alarm fires at the edge of the next match: armed for it with a whole
  // number of cycles a PCLK, it applies that match directly. At that edge TC
  // reaches the value and the prescaler starts over, and the next match is
  // the value's successor, a known number of edges and cycles later.
  // A value that stops the counter has no successor.
  const Cycles now = t->b_.now();
  if (t->match_alarm_at_ == now) {
    const MatchValue& v = *t->next_value_;
    t->edge_ = t->next_match_edge_;
    t->tc_ = v.value;
    t->pc_ = 0;
    if (v.after == nullptr) {
      t->on_match();
      t->next_match_edge_ = kNoMatch;
      t->match_alarm_at_ = kNever;
      return;
    }
    t->set_match_flags(v);
    t->reset_next_ = v.resets_next;
    t->next_value_ = v.after;
    t->next_match_edge_ = t->edge_ + v.edges_after;
    t->match_alarm_at_ = now + v.cycles_after;
    t->alarm_.at_unarmed(t->match_alarm_at_);  // it has just fired
    return;
  }
  t->catch_up(now);
}

void TimerModel::catch_up(Cycles now) {
  advance_to(now);  // applies the match and finds the next one
  arm_next_match();
}

void TimerModel::check_power() const {
  if (!powered()) [[unlikely]] {
    unpowered_access();
  }
}

// The reports are built out of line, so that the paths that check for them
// set up no strings.
void TimerModel::unpowered_access() const {
  timer_fatal(name_, "register access while its power bit PCONP." +
                         std::to_string(spec_.pconp_bit) + " is clear");
}

void TimerModel::reserved_bits(const char* reg) const {
  timer_fatal(name_, std::string(reg) + ": reserved bits written");
}

void TimerModel::start_on_match(int n) const {
  timer_fatal(name_, "counting starts on a match value (MR" + std::to_string(n) +
                         " = TC): that first match is not modelled");
}

Cycles TimerModel::edge_time(uint64_t edge) const {
  if (cycles_per_pclk_int_ != 0) return epoch_ + edge * cycles_per_pclk_int_;
  return epoch_ +
         static_cast<Cycles>(std::ceil(static_cast<double>(edge) * cycles_per_pclk_ - 1e-9));
}

uint64_t TimerModel::edges_to_increment(uint64_t increments) const {
  const uint64_t per = static_cast<uint64_t>(pr_) + 1;
  return (per - pc_) + (increments - 1) * per;
}

void TimerModel::sort_match_values() {
  n_values_ = 0;
  for (uint32_t rest = match_channels_; rest != 0; rest &= rest - 1) {
    const int n = __builtin_ctz(rest);
    int i = 0;
    while (i < n_values_ && values_[i].value < mr_[n]) ++i;
    if (i < n_values_ && values_[i].value == mr_[n]) {
      values_[i].channels |= 1U << n;
      continue;
    }
    for (int j = n_values_; j > i; --j) values_[j] = values_[j - 1];
    values_[i] = MatchValue{mr_[n], 1U << n, 0, 0, false, false, false, nullptr, 0, 0, 0};
    ++n_values_;
  }
  for (int i = 0; i < n_values_; ++i) combine_actions(values_[i]);
  link_successors();
}

// After a match the counter goes on from the value (or from zero after a
// reset) to the least value above it, or after a wrap to the least of all.
void TimerModel::link_successors() {
  for (int i = 0; i < n_values_; ++i) {
    MatchValue& v = values_[i];
    if (v.stops) {
      v.after = nullptr;
    } else if (v.resets_next) {
      v.after = &values_[0];
      v.counts_after = 1 + static_cast<uint64_t>(values_[0].value);
    } else if (i + 1 < n_values_) {
      v.after = &values_[i + 1];
      v.counts_after = values_[i + 1].value - v.value;
    } else {
      v.after = &values_[0];
      v.counts_after = (uint64_t{1} << 32) - v.value + values_[0].value;
    }
  }
  scale_successors();
}

void TimerModel::scale_successors() {
  const uint64_t per = static_cast<uint64_t>(pr_) + 1;
  for (int i = 0; i < n_values_; ++i) {
    MatchValue& v = values_[i];
    v.edges_after = v.counts_after * per;
    v.cycles_after = v.edges_after * cycles_per_pclk_int_;
  }
  first_edges_ = n_values_ == 0 ? 0 : values_[0].value * per;
  first_cycles_ = first_edges_ * cycles_per_pclk_int_;
  take_quick_mark();
}

void TimerModel::combine_actions(MatchValue& v) const {
  v.flags = 0;
  v.interrupts = 0;
  v.stops = false;
  v.zeroes = false;
  bool reset = false;
  for (uint32_t rest = v.channels; rest != 0; rest &= rest - 1) {
    const int n = __builtin_ctz(rest);
    const uint32_t act = (mcr_ >> (3 * n)) & 7U;
    // The flag is set only for a match whose interrupt is enabled.
    if ((act & 1U) != 0) {
      v.flags |= 1U << n;
      ++v.interrupts;
    }
    if ((act & 2U) != 0) reset = true;
    if ((act & 4U) != 0) {
      v.stops = true;
      if (reset) v.zeroes = true;
      reset = false;
    }
  }
  v.resets_next = reset;
}

uint64_t TimerModel::increments_to_next_match() {
  if (n_values_ == 0) return kNoMatch;
  if (reset_next_) {
    next_value_ = &values_[0];
    return 1 + static_cast<uint64_t>(values_[0].value);  // the next count takes TC to 0
  }
  // The least value above TC, or after a wrap the least of all.
  int i = 0;
  while (i < n_values_ && values_[i].value <= tc_) ++i;
  if (i == n_values_) i = 0;
  next_value_ = &values_[i];
  const uint64_t d = static_cast<uint32_t>(values_[i].value - tc_);
  return d == 0 ? uint64_t{1} << 32 : d;  // equal now: the next match is after a wrap
}

Cycles TimerModel::last_edge(Cycles t) const {
  if (cycles_per_pclk_int_ == 4) return (t - epoch_) >> 2;  // CCLK/4 at 100 MHz
  if (cycles_per_pclk_int_ != 0) return (t - epoch_) / cycles_per_pclk_int_;
  return static_cast<uint64_t>(
      std::floor(static_cast<double>(t - epoch_) / cycles_per_pclk_ + 1e-9));
}

void TimerModel::update_next_match() {
  const uint64_t d = running() ? increments_to_next_match() : kNoMatch;
  next_match_edge_ = d == kNoMatch ? kNoMatch : edge_ + edges_to_increment(d);
  match_alarm_at_ = kNever;  // until the alarm follows
}

void TimerModel::apply_edges(uint64_t edges) {
  const uint64_t per = static_cast<uint64_t>(pr_) + 1;
  const uint64_t first = per - pc_;
  edge_ += edges;
  if (edges < first) {
    pc_ = static_cast<uint32_t>(pc_ + edges);
    return;
  }
  const uint64_t rest = edges - first;
  const uint64_t inc = per == 1 ? 1 + rest : 1 + rest / per;
  pc_ = per == 1 ? 0 : static_cast<uint32_t>(rest % per);
  if (reset_next_) {
    tc_ = static_cast<uint32_t>(inc - 1);
    reset_next_ = false;
  } else {
    tc_ = static_cast<uint32_t>(tc_ + inc);
  }
}

void TimerModel::advance_to(Cycles t) {
  while (running() && t >= epoch_) {
    const uint64_t last = last_edge(t);
    if (next_match_edge_ <= last) {
      apply_edges(next_match_edge_ - edge_);
      on_match();
      update_next_match();
      continue;
    }
    if (last > edge_) apply_edges(last - edge_);
    return;
  }
}

bool TimerModel::match_due_by(Cycles t) const {
  // An alarm that follows the next match is armed for that match's time.
  if (match_alarm_at_ != kNever) return match_alarm_at_ <= t;
  if (!running() || next_match_edge_ == kNoMatch) return false;
  // With a fractional clock the exact test is apply_due_matches' own.
  return cycles_per_pclk_int_ == 0 || edge_time(next_match_edge_) <= t;
}

void TimerModel::apply_due_matches(Cycles t) {
  while (running() && t >= epoch_ && next_match_edge_ <= last_edge(t)) {
    apply_edges(next_match_edge_ - edge_);
    on_match();
    update_next_match();
  }
}

inline void TimerModel::arm_next_match() {
  if (next_match_edge_ == kNoMatch) {
    no_match();
    return;
  }
  const Cycles t = edge_time(next_match_edge_);
  match_alarm_at_ = cycles_per_pclk_int_ != 0 ? t : kNever;
  if (alarm_.armed() && alarm_.when() == t) return;
  alarm_.at(t);
}

void TimerModel::no_match() {
  next_match_edge_ = kNoMatch;
  match_alarm_at_ = kNever;
  alarm_.cancel_next();
}

void TimerModel::reschedule() {
  update_next_match();
  arm_next_match();
}

void TimerModel::set_clock(double cpp) {
  cycles_per_pclk_ = cpp;
  const auto whole = static_cast<Cycles>(cpp);
  cycles_per_pclk_int_ = static_cast<double>(whole) == cpp ? whole : 0;
  scale_successors();
}

void TimerModel::start_counting() {
  epoch_ = b_.now();
  edge_ = 0;
  if (!clock_current_ || tc_ != 0 || pc_ != 0 || reset_next_ || first_cycles_ == 0) [[unlikely]] {
    start_counting_elsewhere();
    return;
  }
  arm_first_match();
}

void TimerModel::quick_start() {
  epoch_ = b_.now();
  edge_ = 0;
  next_value_ = &values_[0];
  next_match_edge_ = first_edges_;
  match_alarm_at_ = epoch_ + first_cycles_;
  alarm_.at_unarmed(match_alarm_at_);
}

// From zero (a hold released) the least value matches first, after as many
// counts. Nothing was pending while the counter stood.
inline void TimerModel::arm_first_match() {
  next_value_ = &values_[0];
  next_match_edge_ = first_edges_;
  match_alarm_at_ = epoch_ + first_cycles_;
  alarm_.at(match_alarm_at_);
}

void TimerModel::start_counting_elsewhere() {
  resample_clock();  // at a start the epoch is edge 0's time: it stays
  if (tc_ == 0 && pc_ == 0 && !reset_next_) {
    if (n_values_ == 0) {
      no_match();
      return;
    }
    if (values_[0].value == 0) start_on_match(__builtin_ctz(values_[0].channels));
    if (first_cycles_ != 0) {
      arm_first_match();
      return;
    }
    // A fractional clock: the general search below times the first edge.
  }
  for (uint32_t rest = match_channels_; rest != 0; rest &= rest - 1) {
    const int n = __builtin_ctz(rest);
    if (mr_[n] == tc_) [[unlikely]] {
      start_on_match(n);
    }
  }
  reschedule();
}

void TimerModel::resample_clock() {
  if (clock_current_) return;
  const double cpp = sc_.cycles_per_pclk(spec_.pclk);
  clock_current_ = true;
  if (cpp != cycles_per_pclk_) {
    epoch_ = edge_time(edge_);
    edge_ = 0;
    set_clock(cpp);
  }
  take_quick_mark();
}

void TimerModel::take_quick_mark() {
  quick_mark_ = clock_current_ && first_cycles_ != 0 ? kQuickStart : 0;
}

uint32_t TimerModel::tc() {
  advance_to(b_.now());
  return tc_;
}

uint32_t TimerModel::read_register(uint32_t offset, unsigned) {
  check_power();
  switch (offset) {
    case 0x00:
      return ir_;
    case 0x04:
      return tcr();
    case 0x08:
      advance_to(b_.now());
      return tc_;
    case 0x0C:
      return pr_;
    case 0x10:
      advance_to(b_.now());
      return pc_;
    case 0x14:
      return mcr_;
    case 0x18:
    case 0x1C:
    case 0x20:
    case 0x24:
      return mr_[(offset - 0x18) / 4];
    case 0x28:
      return ccr_;
    case 0x2C:
    case 0x30:
      return 0;  // no capture input is modelled; CCR stays 0
    case 0x3C:
      return emr_;
    case 0x70:
      return ctcr_;
    default:
      break;
  }
  char msg[64];
  std::snprintf(msg, sizeof msg, "read of offset 0x%02x is not modelled", offset);
  timer_fatal(name_, msg);
}

// Held at zero: the matches due by now apply first, the rest of the count
// is lost. With the alarm following a match still to come (a counter held
// between its matches) nothing is due, and every call left is a tail call:
// the path keeps no frame.
void TimerModel::hold(uint32_t value) {
  if (match_alarm_at_ == kNever || match_alarm_at_ <= b_.now()) [[unlikely]] {
    hold_after_due_matches(value);
    return;
  }
  zero_held(value);
}

void TimerModel::hold_after_due_matches(uint32_t value) {
  const Cycles now = b_.now();
  if (match_due_by(now)) apply_due_matches(now);
  zero_held(value);
}

inline void TimerModel::zero_held(uint32_t value) {
  tcr_ = value | quick_mark_;
  tc_ = 0;
  pc_ = 0;
  reset_next_ = false;
  no_match();
}

// The TCR writes that write_tcr does not serve itself: TCR = 3 (held and
// enabled), a stop, a start from a stop, a restart while running.
void TimerModel::write_tcr_general(uint32_t value) {
  if ((value & ~3U) != 0) [[unlikely]] {
    reserved_bits("TCR");
  }
  if ((value & kReset) != 0) {
    hold(value);
    return;
  }
  if (!running()) {
    // Nothing counts while stopped: no time to account.
    tcr_ = value;
    if (value == kEnable) {
      start_counting();
      return;
    }
    no_match();
    return;
  }
  write_tcr_running(value);
}

void TimerModel::write_tcr_running(uint32_t value) {
  advance_to(b_.now());
  if (value == kEnable) {
    resample_clock();
    reschedule();
    return;
  }
  // Stopped: no match until it runs again.
  tcr_ = value;
  no_match();
}

// IR and TCR of a powered timer are served by write() itself.
void TimerModel::write_register(uint32_t offset, uint32_t value, unsigned) {
  check_power();
  advance_to(b_.now());
  tcr_ &= kEnable | kReset;
  switch (offset) {
    case 0x08:
      tc_ = value;
      reset_next_ = false;
      break;
    case 0x0C:
      pr_ = value;
      if (pc_ > pr_) pc_ = 0;
      scale_successors();
      break;
    case 0x10:
      pc_ = value > pr_ ? 0 : value;
      break;
    case 0x14:
      if ((value & ~0xFFFU) != 0) reserved_bits("MCR");
      mcr_ = value;
      match_channels_ = 0;
      for (int n = 0; n < 4; ++n) {
        if (((mcr_ >> (3 * n)) & 7U) != 0) match_channels_ |= 1U << n;
      }
      sort_match_values();
      break;
    case 0x18:
    case 0x1C:
    case 0x20:
    case 0x24:
      mr_[(offset - 0x18) / 4] = value;
      sort_match_values();
      break;
    case 0x28:
      if ((value & 0x3FU) != 0) timer_fatal(name_, "CCR: capture inputs are not modelled");
      ccr_ = value;
      return;
    case 0x3C:
      if ((value & 0xFF0U) != 0) timer_fatal(name_, "EMR: external match outputs are not modelled");
      emr_ = value & 0xFU;
      return;
    case 0x70:
      if ((value & 0xFU) != 0) timer_fatal(name_, "CTCR: counter mode is not modelled");
      ctcr_ = value;
      return;
    default: {
      char msg[64];
      std::snprintf(msg, sizeof msg, "write of offset 0x%02x is not modelled", offset);
      timer_fatal(name_, msg);
    }
  }
  reschedule();
}

}  // namespace sim
