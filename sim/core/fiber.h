// Cooperative fibers on one host thread: the simulated CPU runs each kernel
// task (and the code before the scheduler) on a fiber of its own, and exactly
// one fiber runs at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class Fiber {
 public:
  using Entry = void (*)(void* arg);

  // The calling thread's own stack, as the fiber that others switch back to.
  static Fiber* adopt_thread(const char* name);
  // A new fiber that runs entry(arg) on a stack of `stack_bytes` (plus a guard
  // page) the first time it is switched to. `entry` must never return.
  static Fiber* create(Entry entry, void* arg, size_t stack_bytes, const std::string& name);
  static Fiber* current() { return current_; }
  static void destroy(Fiber* f);
  // Undoes adopt_thread once nothing will switch again.
  static void release_thread(Fiber* f);

  // Suspends the current fiber and resumes `to`.
  static void switch_to(Fiber* to);

  const std::string& name() const { return name_; }
  uint64_t cycles = 0;  // processor time spent in thread mode (virtual cycles)
  // The return addresses on a suspended fiber's stack, innermost first, as
  // backtrace() gives them for the running one: at most `max` into `addrs`;
  // 0 for a running fiber, a thread's own stack or a fiber never started. The unwinder runs on top
  // of the fiber's stack, from any thread, and reads its call frame
  // information, so no frame pointer is needed. The fiber is never resumed
  // afterwards: a stack walked this way is for a report before the process
  // stops.
  int backtrace(void** addrs, int max);
  // Started and switched away from (not running, not a thread's own stack).
  bool suspended() const { return sp_ != nullptr && stack_base_ != nullptr && started_; }

 private:
  Fiber() = default;
  static inline thread_local Fiber* current_ = nullptr;
  friend struct FiberStart;
  friend void fiber_entry_c(Fiber* self);

  void* sp_ = nullptr;    // saved context while suspended, else null
  bool started_ = false;  // its entry has begun
  void* stack_base_ = nullptr;
  size_t stack_size_ = 0;
  size_t map_size_ = 0;
  Entry entry_ = nullptr;
  void* arg_ = nullptr;
  std::string name_;
  // AddressSanitizer bookkeeping for stack switches.
  void* asan_fake_stack_ = nullptr;
  const void* asan_bottom_ = nullptr;
  size_t asan_size_ = 0;
};

}  // namespace sim
