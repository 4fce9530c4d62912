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
  struct Event {
    Cycles t;
    int priority;
    uint64_t seq;
    Fn fn;
    void* ctx;
    uint64_t tag;
  };
  static bool later(const Event& a, const Event& b);
  std::vector<Event> heap_;
  uint64_t seq_ = 0;
  uint64_t fired_ = 0;
};

// A re-armable single event of a model: arming again or cancelling forgets the
// earlier time (stale queue entries are skipped when they come due).
class Alarm {
 public:
  Alarm(EventQueue& q, int priority, std::function<void()> fn)
      : q_(q), priority_(priority), fn_(std::move(fn)) {}
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  void at(Cycles t);
  void cancel() { ++gen_, armed_ = false; }
  bool armed() const { return armed_; }
  Cycles when() const { return when_; }

 private:
  static void fire(void* ctx, uint64_t tag);
  EventQueue& q_;
  int priority_;
  std::function<void()> fn_;
  uint64_t gen_ = 0;
  bool armed_ = false;
  Cycles when_ = kNever;
};

}  // namespace sim
