// The one ordered queue of future events of the simulated board, keyed by
// (time, priority, sequence number) so that a run is deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

using Cycles = uint64_t;  // core clock cycles at 100 MHz since reset

inline constexpr Cycles kCpuHz = 100'000'000;
inline constexpr Cycles kNever = ~Cycles{0};
constexpr Cycles us(double v) {
  return static_cast<Cycles>(v * 100.0 + 0.5);
}
constexpr Cycles ms(double v) {
  return static_cast<Cycles>(v * 100'000.0 + 0.5);
}
constexpr Cycles seconds(double v) {
  return static_cast<Cycles>(v * 1e8 + 0.5);
}
constexpr double to_seconds(Cycles c) {
  return static_cast<double>(c) / 1e8;
}

// A binary heap whose entries know their place, so that a re-armed or
// cancelled alarm is moved or removed instead of leaving a stale entry.
class EventQueue {
 public:
  using Fn = void (*)(void* ctx, uint64_t tag);

  void schedule(Cycles t, int priority, Fn fn, void* ctx, uint64_t tag);
  Cycles next_time() const { return heap_.empty() ? kNever : heap_.front().t; }
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  // Removes the earliest event and runs it; returns a value that identifies
  // it within the run (its priority and sequence number) for traces.
  uint64_t run_next();
  uint64_t fired() const { return fired_; }

 private:
  friend class Alarm;
  struct Event {
    Cycles t;
    int priority;
    uint64_t seq;
    Fn fn;
    void* ctx;
    uint64_t tag;
    int32_t* slot;  // where an alarm keeps this entry's index, or null
  };
  static bool later(const Event& a, const Event& b) {
    if (a.t != b.t) return a.t > b.t;
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.seq > b.seq;
  }
  void place(size_t i, const Event& e) {
    heap_[i] = e;
    if (e.slot != nullptr) *e.slot = static_cast<int32_t>(i);
  }
  void sift_up(size_t i);
  void sift_down(size_t i);
  void push(const Event& e);
  // An alarm's entry: a new time and sequence number (as if scheduled anew),
  // or removal.
  void move(int32_t index, Cycles t);
  void remove(int32_t index);

  std::vector<Event> heap_;
  uint64_t seq_ = 0;
  uint64_t fired_ = 0;
};

// A re-armable single event of a model: arming again moves it, cancelling
// removes it.
class Alarm {
 public:
  Alarm(EventQueue& q, int priority, std::function<void()> fn)
      : q_(q), priority_(priority), fn_(std::move(fn)) {}
  ~Alarm() { cancel(); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  void at(Cycles t);
  void cancel();
  bool armed() const { return index_ >= 0; }
  Cycles when() const { return when_; }

 private:
  static void fire(void* ctx, uint64_t tag);
  EventQueue& q_;
  int priority_;
  std::function<void()> fn_;
  int32_t index_ = -1;  // place in the queue's heap while armed
  Cycles when_ = kNever;
};

}  // namespace sim
