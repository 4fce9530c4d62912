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
  // Saved frame pointer of a suspended fiber (for stack walks), or 0.
  uintptr_t saved_frame() const;

 private:
  Fiber() = default;
  static inline thread_local Fiber* current_ = nullptr;
  friend struct FiberStart;
  friend void fiber_entry_c(Fiber* self);

  void* sp_ = nullptr;  // saved stack pointer while suspended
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
