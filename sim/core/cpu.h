// The simulated Cortex-M3 exception engine: NVIC enable, pending and active
// state with 5-bit priorities, BASEPRI and PRIMASK, and the rule that a handler
// is taken when its priority beats the current execution priority.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sim {

class Board;

inline constexpr int kExcSVCall = 11;
inline constexpr int kExcPendSV = 14;
inline constexpr int kExcSysTick = 15;
inline constexpr int kExcIrq0 = 16;
inline constexpr int kNumExceptions = 16 + 35;

class Cpu {
 public:
  using Handler = void (*)();
  explicit Cpu(Board& board) : board_(board) {}

  void set_handler(int exc, Handler h) { handlers_[exc] = h; }
  Handler handler(int exc) const { return handlers_[exc]; }

  // Interrupt lines of the peripheral models (IRQ numbers 0..34): a rising
  // level pends the interrupt; a level still high when its handler returns
  // pends it again.
  void set_irq_level(int irq, bool high) {
    if (high) {
      raise_irq(irq_bit(irq));
    } else {
      lower_irq(irq_bit(irq));
    }
  }
  // The same for a line given by its bit, which a model can keep.
  static constexpr uint64_t irq_bit(int irq) { return 1ULL << (kExcIrq0 + irq); }
  void raise_irq(uint64_t bit) {
    if ((level_ & bit) == 0) pending_ |= bit;
    level_ |= bit;
  }
  void lower_irq(uint64_t bit) { level_ &= ~bit; }
  // System exceptions and software pends (SCB ICSR, NVIC ISPR).
  void set_pending(int exc, bool pending);
  bool pending(int exc) const { return (pending_ >> exc) & 1U; }
  // A search of the few active exceptions (as deep as the nesting), so that
  // an entry and a return keep no set of them besides their stack.
  bool active(int exc) const {
    return std::find(active_, active_ + depth_, exc) != active_ + depth_;
  }
  void set_enabled(int irq, bool on);
  bool enabled(int irq) const { return (enabled_ >> (kExcIrq0 + irq)) & 1U; }
  void set_priority(int exc, uint8_t value) {
    prio_[exc] = static_cast<uint8_t>(value & 0xF8);
    if (active(exc)) restack_priorities();
  }
  uint8_t priority(int exc) const { return prio_[exc]; }

  uint32_t basepri() const { return basepri_; }
  void set_basepri(uint32_t v);
  uint32_t primask() const { return primask_; }
  void set_primask(uint32_t v);

  // Execution priority: 256 in thread mode with nothing masked.
  int execution_priority() const {
    int p = active_min_[depth_];
    if (basepri_ != 0 && static_cast<int>(basepri_) < p) p = static_cast<int>(basepri_);
    if (primask_ != 0) p = 0;
    return p;
  }
  bool in_handler() const { return depth_ != 0; }
  int current_exception() const { return depth_ == 0 ? 0 : active_[depth_ - 1]; }

  // Takes every pending exception that beats the execution priority, nested
  // by priority; called at register accesses, spin hints, mask changes and
  // handler returns.
  void check() {
    if ((pending_ & enabled_) != 0) take_pending();
  }
  // The SVC instruction: its handler runs at once or the call is a fault.
  void svc();
  // A fiber that a handler switched to for the first time returns from that
  // handler here, as the exception return into the new context would.
  void return_into_new_context();

  uint64_t taken() const { return taken_; }

  // ---- For a backend that enters and leaves handlers itself ----
  // Something pending and enabled, whatever the masks say.
  bool any_pending_enabled() const { return (pending_ & enabled_) != 0; }
  int active_count() const { return depth_; }
  // The pending exception that would be taken now, or -1.
  int takeable() const {
    const uint64_t candidates = pending_ & enabled_;
    if (candidates == 0) return -1;
    // The most urgent candidate; on equal priority the lower number wins.
    int best = __builtin_ctzll(candidates);
    for (uint64_t rest = candidates & (candidates - 1); rest != 0; rest &= rest - 1) {
      const int exc = __builtin_ctzll(rest);
      if (prio_[exc] < prio_[best]) best = exc;
    }
    return static_cast<int>(prio_[best]) < execution_priority() ? best : -1;
  }
  // Marks `exc` active as its entry does, without calling a handler.
  void enter(int exc);
  // The exception return of the innermost active exception.
  void leave();
  // BASEPRI and PRIMASK as the core's own registers hold them, without
  // taking anything.
  void load_masks(uint32_t basepri, uint32_t primask) {
    basepri_ = basepri & 0xF8;
    primask_ = primask & 1;
  }

 private:
  void take_pending();
  void take(int exc);
  // The bookkeeping of an entry and of a return, shared by take() and the
  // backend's enter() and leave(), built into take() itself.
  [[gnu::always_inline]] inline void mark_entered(int exc);
  [[gnu::always_inline]] inline void mark_returned(int exc);
  void exit_exception(int exc);
  // Out of line, so that take() keeps no message buffer in its frame.
  [[noreturn, gnu::cold, gnu::noinline]] static void no_handler(int exc);
  void restack_priorities();

  Board& board_;
  Handler handlers_[kNumExceptions] = {};
  uint8_t prio_[kNumExceptions] = {};
  uint64_t pending_ = 0;
  // System exceptions are always enabled; IRQs through the NVIC.
  uint64_t enabled_ = (1ULL << kExcSVCall) | (1ULL << kExcPendSV) | (1ULL << kExcSysTick);
  uint64_t level_ = 0;
  // Active exceptions, innermost last, and the most urgent priority among
  // the first `i` of them in active_min_[i].
  int active_[kNumExceptions] = {};
  int active_min_[kNumExceptions + 1] = {256};
  int depth_ = 0;
  uint32_t basepri_ = 0;
  uint32_t primask_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace sim
