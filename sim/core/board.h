// The simulated LPC1769 board: virtual time, the event queue, the bus, the
// exception engine and the core models. Firmware runs on fibers driven by the
// board; a test or the bench runs it with run_until() and looks at the models
// in between.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "cpu.h"
#include "event_queue.h"
#include "fiber.h"

namespace sim {

class CpuBackend;
class ScModel;
class PinsModel;
struct CoreModels;

class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The board the firmware in this process runs on.
  static Board& get() {
    if (instance_ == nullptr) no_board();
    return *instance_;
  }
  static bool exists() { return instance_ != nullptr; }

  Cycles now() const { return now_; }
  EventQueue& events() { return events_; }
  Bus& bus() { return bus_; }
  Cpu& cpu() { return cpu_; }
  ScModel& sc() { return *sc_; }
  PinsModel& pins() { return *pins_; }
  CoreModels& core() { return *core_; }

  // The backend that executes firmware instructions; none: the firmware
  // compiled for the host, on fibers (boot()).
  void set_backend(CpuBackend* backend) { backend_ = backend; }
  CpuBackend* backend() const { return backend_; }

  // Reset: the firmware starts at `entry` on the main fiber at the next run.
  // Firmware statics live for the process, so a process boots firmware once.
  void boot(std::function<void()> entry);
  // Runs the firmware (and the models) until virtual time `t`.
  void run_until(Cycles t);
  // The same for the firmware on fibers.
  void run_fibers_until(Cycles t);
  void run_for(Cycles dt) { run_until(now_ + dt); }
  // True once the entry given to boot() has returned.
  bool finished() const { return finished_; }

  // ---- Called from the firmware side (register layer and kernel port) ----
  // The running context spends `c` cycles: time moves, due events fire and
  // pending interrupts are taken.
  void consume(Cycles c) {
    advance(c);
    cpu_.check();
  }
  // Time moves without taking interrupts (exception entry and return). The
  // time is charged to the running context when that context changes.
  void advance(Cycles c) {
    const Cycles t = now_ + c;
    // The queue's horizon is the earlier of its next event and limit_.
    if (t < events_.horizon()) {
      now_ = t;
      return;
    }
    advance_and_stop(t);
  }
  // Register access cost.
  void access() { consume(kAccessCycles); }
  // Busy-wait hint: time jumps to the next event.
  void spin();
  // An active wait of `c` cycles of the calling context's own processor time.
  void busy(Cycles c);
  // The same for `n` cycles of the core clock that the SC registers set.
  void busy_core_cycles(uint64_t n);
  // Firmware-side helper for tests: wait `c` cycles of virtual time.
  void idle_for(Cycles c);

  // Fibers the kernel port creates for its tasks (for diagnostics).
  Fiber* create_task_fiber(void (*entry)(void*), void* arg, const char* name);
  void switch_to(Fiber* f);
  const std::vector<Fiber*>& task_fibers() const { return task_fibers_; }

  // A hash over every event fired and every exception taken with its time:
  // two runs of the same inputs give the same value.
  uint64_t trace_hash() const { return trace_hash_; }
  void trace(uint64_t what) {
    trace_hash_ = (trace_hash_ ^ what) * 1099511628211ULL;
    trace_hash_ = (trace_hash_ ^ now_) * 1099511628211ULL;
  }

  // Cycles spent in exception handlers, and per fiber in thread mode.
  Cycles handler_cycles() const {
    return handler_cycles_ + (cpu_.in_handler() ? now_ - charged_to_ : 0);
  }
  Cycles fiber_cycles(const Fiber* f) const;

  // Called before virtual time moves from `now` to `next` (at most once per
  // pacing quantum): the bench's real-time pacer sleeps there and may
  // schedule input events at times from `now` to `next`.
  using Pacer = std::function<void(Cycles now, Cycles next)>;
  void set_pacer(Pacer p) {
    pacer_ = std::move(p);
    next_pace_ = pacer_ ? now_ : kNever;
    update_limit();
  }
  static constexpr Cycles kPaceQuantum = 5000;  // 50 us

  static constexpr Cycles kAccessCycles = 2;

 private:
  // Moves time to t, firing the events due on the way.
  void advance_to(Cycles t) {
    if (events_.next_time() > t && t < next_pace_) {
      now_ = t;
      return;
    }
    advance_slow(t);
  }
  void advance_slow(Cycles t);
  // Fires the events due by `t` and moves time to `t` (no pacing); built
  // into each caller, so that the event loop makes no call of its own.
  [[gnu::always_inline]] inline void fire_until(Cycles t);
  // The pacer's call, at most once a pacing quantum (next_pace_ is kNever
  // while there is no pacer).
  [[gnu::noinline]] void pace(Cycles t);
  void advance_and_stop(Cycles t);
  void update_limit() {
    limit_ = stop_at_ < next_pace_ ? stop_at_ : next_pace_;
    events_.set_cap(limit_);
  }
  // The running context is about to change (exception entry or return, a
  // switch to the host): the time since the last change is charged to it.
  void charge_running() {
    if (cpu_.in_handler()) {
      charge_handler();
    } else {
      charge_thread();
    }
  }
  // The same when the caller knows which context ran.
  void charge_handler() {
    handler_cycles_ += now_ - charged_to_;
    charged_to_ = now_;
  }
  void charge_thread() {
    Fiber::current()->cycles += now_ - charged_to_;
    charged_to_ = now_;
  }
  friend class Cpu;
  friend class Bus;
  [[noreturn]] static void no_board();
  void maybe_stop();
  [[noreturn]] void deadlock();
  void watchdog_loop();

  static inline Board* instance_ = nullptr;
  Cycles now_ = 0;
  Cycles stop_at_ = 0;
  Cycles limit_ = 0;       // the earlier of stop_at_ and next_pace_
  Cycles charged_to_ = 0;  // time up to which the running context was charged
  EventQueue events_;
  Bus bus_;
  Cpu cpu_{*this};
  std::unique_ptr<ScModel> sc_;
  std::unique_ptr<PinsModel> pins_;
  std::unique_ptr<CoreModels> core_;
  CpuBackend* backend_ = nullptr;

  Fiber* host_ = nullptr;
  Fiber* main_ = nullptr;
  Fiber* resume_ = nullptr;
  std::function<void()> entry_;
  bool finished_ = false;
  bool in_events_ = false;
  std::vector<Fiber*> task_fibers_;
  Cycles handler_cycles_ = 0;
  uint64_t trace_hash_ = 1469598103934665603ULL;
  Pacer pacer_;
  Cycles next_pace_ = kNever;

  // Wall-clock watchdog: a firmware context that runs without virtual time
  // moving stops the run with the stacks of every task.
  std::atomic<uint64_t> progress_{0};  // mirror of now_ for the watchdog
  std::atomic<bool> fw_running_{false};
  std::atomic<bool> quit_{false};
  std::mutex watchdog_mutex_;
  std::condition_variable watchdog_cv_;
  std::thread watchdog_;
  friend void watchdog_dump(const Board&);
};

// A model's counted accesses (Bus::map): a port hands them only to the board
// whose bus holds the range, so the board exists. An address outside the
// range, but in its page, takes the decode, which reports it.
template <class D>
uint32_t Bus::counted_read_of(const void* range, uint32_t addr, unsigned size) {
  const Range& r = *static_cast<const Range*>(range);
  const uint32_t offset = addr - r.base;
  if (offset >= r.size) [[unlikely]] {
    return counted_read_any(nullptr, addr, size);
  }
  Board& b = *Board::instance_;
  ++b.bus_.accesses_;
  const uint32_t v = static_cast<D*>(r.dev)->read(offset, size);
  b.access();
  return v;
}

template <class D>
void Bus::counted_write_of(const void* range, uint32_t addr, uint32_t value, unsigned size) {
  const Range& r = *static_cast<const Range*>(range);
  const uint32_t offset = addr - r.base;
  if (offset >= r.size) [[unlikely]] {
    counted_write_any(nullptr, addr, value, size);
    return;
  }
  Board& b = *Board::instance_;
  ++b.bus_.accesses_;
  static_cast<D*>(r.dev)->write(offset, value, size);
  b.access();
}

}  // namespace sim
