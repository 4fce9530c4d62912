// The one ordered queue of future events of the simulated board, keyed by
// (time, priority, sequence number) so that a run is deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Alarm;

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

// The pending events as a small array kept sorted latest-first, so that the
// next event is the last entry: running it is a pop, and a new event (most
// often the earliest) is placed with a short scan from the end. Entries hold
// only the ordering key and the index of the event's action; an alarm keeps
// one action index for its whole life, so re-arming it allocates nothing.
// The first entry is a sentinel later than every event, so that no scan
// needs a bound and the next time is always the last entry's.
class EventQueue {
 public:
  using Fn = void (*)(void* ctx, uint64_t tag);

  EventQueue();
  // top_ points into entries_.
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  void schedule(Cycles t, int priority, Fn fn, void* ctx, uint64_t tag);
  Cycles next_time() const { return next_; }
  // The earlier of the next event and a cap its owner sets (the board's next
  // stop), kept with it: one test tells whether a step of time meets either.
  Cycles horizon() const { return horizon_; }
  void set_cap(Cycles cap) {
    cap_ = cap;
    horizon_ = next_ < cap ? next_ : cap;
  }
  bool empty() const { return top_ == entries_.data(); }
  size_t size() const { return static_cast<size_t>(top_ - entries_.data()); }
  // Removes the earliest event and runs it; returns a value that identifies
  // it within the run (its priority and sequence number) for traces.
  uint64_t run_next();
  // The same, handing that value to `note` just before the event runs.
  template <class Note>
  void run_next_noted(Note&& note);
  uint64_t fired() const { return fired_; }

 private:
  friend class Alarm;
  struct Entry {
    Cycles t;
    uint64_t order;  // priority (biased, top 16 bits), then sequence number
    uint32_t action;
  };
  struct Action {
    Fn fn;
    void* ctx;
    uint64_t tag;
    Alarm* alarm;  // the alarm that owns this action, or null for a one-off event
  };
  static constexpr uint64_t kPriorityBias = 0x8000;
  static uint64_t priority_key(int priority) {
    return static_cast<uint64_t>(priority + static_cast<int>(kPriorityBias)) << 48;
  }
  uint64_t order_key(int priority) { return priority_key(priority) | seq_++; }
  static bool later(const Entry& a, const Entry& b) {
    return a.t != b.t ? a.t > b.t : a.order > b.order;
  }
  uint32_t new_action(const Action& a);
  // Entries earlier than `e` move up one place; `e` goes below the first
  // later one.
  void insert(const Entry& e) {
    if (top_ == full_) [[unlikely]] {
      grow();
    }
    Entry* p = ++top_;
    while (!later(p[-1], e)) {
      *p = p[-1];
      --p;
    }
    *p = e;
    // The earliest entry is `e` or what it was: no need to read it back.
    if (e.t < next_) next_ = e.t;
    if (e.t < horizon_) horizon_ = e.t;
  }
  // The next time is the top entry's, after the top has changed.
  void set_next(Cycles t) {
    next_ = t;
    horizon_ = t < cap_ ? t : cap_;
  }
  // The pending entry of `action`.
  Entry* find(uint32_t action) {
    Entry* p = top_;
    while (p->action != action) --p;
    return p;
  }
  // Gives the pending entry at `p` the key of `e`: it moves only across the
  // entries between its old and its new place.
  void move(Entry* p, const Entry& e) {
    Entry* const last = top_;
    while (!later(p[-1], e)) {
      *p = p[-1];
      --p;
    }
    while (p < last && later(p[1], e)) {
      *p = p[1];
      ++p;
    }
    *p = e;
    set_next(last->t);
  }
  // Takes out the entry of `action`, which must be pending.
  void erase(uint32_t action);

  // Doubles the room for entries (out of line: the paths that insert keep
  // no reallocation code).
  [[gnu::noinline]] void grow();

  // Live entries from the sentinel at entries_[0] up to top_, the next
  // event; the room above top_ is unused.
  std::vector<Entry> entries_;
  Entry* top_ = nullptr;
  Entry* full_ = nullptr;  // top_ when the last room is taken
  std::vector<Action> actions_;
  std::vector<uint32_t> free_actions_;
  Cycles next_ = kNever;
  Cycles cap_ = kNever;
  Cycles horizon_ = kNever;
  uint64_t seq_ = 0;
  uint64_t fired_ = 0;
};

// A re-armable single event of a model: arming again moves it, cancelling
// removes it.
class Alarm {
 public:
  Alarm(EventQueue& q, int priority, std::function<void()> fn);
  // The same with a plain function and its context, called as fn(ctx, tag).
  Alarm(EventQueue& q, int priority, EventQueue::Fn fn, void* ctx, uint64_t tag = 0);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  void at(Cycles t) {
    if (!armed_) {
      at_unarmed(t);
      return;
    }
    when_ = t;
    q_.move(q_.find(action_), EventQueue::Entry{t, prio_key_ | q_.seq_++, action_});
  }
  // The same for an alarm known to be unarmed (it has just fired, or been
  // cancelled): no look-up of a pending entry.
  void at_unarmed(Cycles t) {
    when_ = t;
    armed_ = true;
    q_.insert(EventQueue::Entry{t, prio_key_ | q_.seq_++, action_});
  }
  void cancel() {
    if (armed_) disarm();
  }
  // The same when the alarm is likely the next event (a counter held just
  // after arming for its next match): taking out the top entry is inline.
  void cancel_next() {
    if (!armed_) return;
    if (q_.top_->action != action_) {
      disarm();
      return;
    }
    armed_ = false;
    --q_.top_;
    q_.set_next(q_.top_->t);
  }
  bool armed() const { return armed_; }
  Cycles when() const { return when_; }

 private:
  friend class EventQueue;
  static void fire(void* ctx, uint64_t tag);
  void disarm();
  EventQueue& q_;
  uint64_t prio_key_;  // the priority's part of the ordering key
  std::function<void()> fn_;
  uint32_t action_;
  bool armed_ = false;
  Cycles when_ = kNever;
};

inline uint64_t EventQueue::run_next() {
  uint64_t id = 0;
  run_next_noted([&id](uint64_t v) { id = v; });
  return id;
}

// The fields are read one by one into locals: a copy of the whole entry or
// action through the stack, read back in parts, stalls the store forwarding.
template <class Note>
inline void EventQueue::run_next_noted(Note&& note) {
  const uint64_t order = top_->order;
  const uint32_t index = top_->action;
  --top_;
  set_next(top_->t);
  // Taken out before the call: the action may add actions, which can move
  // the table.
  const Action& a = actions_[index];
  const Fn fn = a.fn;
  void* const ctx = a.ctx;
  const uint64_t tag = a.tag;
  if (a.alarm != nullptr) {
    a.alarm->armed_ = false;
  } else {
    free_actions_.push_back(index);
  }
  ++fired_;
  // The priority's 16 bits above the sequence number, as a signed field.
  note(order ^ (kPriorityBias << 48));
  fn(ctx, tag);
}

}  // namespace sim
