#include "cpu.h"

#include <cstdio>

#include "board.h"
#include "bus.h"

namespace sim {

namespace {
constexpr Cycles kEntryCycles = 12;  // Cortex-M3 exception entry (stacking, vector fetch)
constexpr Cycles kExitCycles = 10;   // exception return (unstacking)
}  // namespace

void Cpu::set_pending(int exc, bool pending) {
  const uint64_t bit = 1ULL << exc;
  if (pending) {
    pending_ |= bit;
  } else {
    pending_ &= ~bit;
  }
}

void Cpu::set_enabled(int irq, bool on) {
  const uint64_t bit = 1ULL << (kExcIrq0 + irq);
  if (on) {
    enabled_ |= bit;
  } else {
    enabled_ &= ~bit;
  }
}

void Cpu::set_basepri(uint32_t v) {
  const uint32_t old = basepri_;
  basepri_ = v & 0xF8;
  if (basepri_ == 0 || (old != 0 && basepri_ > old)) check();
}

void Cpu::set_primask(uint32_t v) {
  const uint32_t old = primask_;
  primask_ = v & 1;
  if (old != 0 && primask_ == 0) check();
}

void Cpu::restack_priorities() {
  for (int i = 0; i < depth_; ++i) {
    const int p = prio_[active_[i]];
    active_min_[i + 1] = p < active_min_[i] ? p : active_min_[i];
  }
}

void Cpu::take_pending() {
  for (;;) {
    const uint64_t candidates = pending_ & enabled_;
    if (candidates == 0) return;
    int exc;
    if ((candidates & (candidates - 1)) == 0 &&
        (static_cast<uint32_t>(depth_) | basepri_ | primask_) == 0) {
      // One candidate, in thread mode with nothing masked: every priority
      // beats thread mode's, so it is taken without the search.
      exc = __builtin_ctzll(candidates);
    } else {
      exc = takeable();
      if (exc < 0) return;
    }
    take(exc);
  }
}

void Cpu::mark_entered(int exc) {
  const uint64_t bit = 1ULL << exc;
  pending_ &= ~bit;
  // Time in handlers is charged when thread mode resumes: only the change
  // from thread mode to a handler needs a charge here.
  if (depth_ == 0) board_.charge_thread();
  active_[depth_] = exc;
  const int p = prio_[exc];
  active_min_[depth_ + 1] = p < active_min_[depth_] ? p : active_min_[depth_];
  ++depth_;
  ++taken_;
  board_.trace(0xE0000000ULL | static_cast<uint64_t>(exc));
}

void Cpu::mark_returned(int exc) {
  const uint64_t bit = 1ULL << exc;
  if (depth_ == 1) board_.charge_handler();
  --depth_;
  if ((level_ & bit) != 0) pending_ |= bit;
}

void Cpu::enter(int exc) {
  mark_entered(exc);
}

void Cpu::leave() {
  if (depth_ == 0) fatal("cpu: exception return with no exception active");
  mark_returned(active_[depth_ - 1]);
}

void Cpu::take(int exc) {
  mark_entered(exc);
  board_.advance(kEntryCycles);
  Handler h = handlers_[exc];
  if (h == nullptr) [[unlikely]] {
    no_handler(exc);
  }
  h();
  // After a context switch this runs in the resumed context, returning from
  // the handler that switched away from it.
  mark_returned(active_[depth_ - 1]);
  board_.advance(kExitCycles);
}

void Cpu::no_handler(int exc) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "cpu: exception %d taken with no handler installed", exc);
  fatal(msg);
}

void Cpu::exit_exception(int exc) {
  mark_returned(exc);
  board_.advance(kExitCycles);
}

void Cpu::return_into_new_context() {
  if (depth_ == 0) fatal("cpu: a new context started outside an exception");
  exit_exception(active_[depth_ - 1]);
  check();
}

void Cpu::svc() {
  if (static_cast<int>(prio_[kExcSVCall]) >= execution_priority()) {
    fatal("cpu: SVC executed while its priority is masked (a hard fault on the chip)");
  }
  pending_ |= 1ULL << kExcSVCall;
  take_pending();
}

}  // namespace sim
