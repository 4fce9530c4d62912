/*
 * Keeps the queue's storage: growth, action slots and removal of pending entries. Entries name
 * their actions by index, so either table may reallocate; a one-off event's slot is recycled when
 * it fires, while an alarm's stays its own.
 */
#include "event_queue.h"

#include <utility>

namespace sim {

EventQueue::EventQueue() {
  entries_.resize(32);
  // Even an event at kNever sorts before this sentinel, as its order key is smaller.
  entries_[0] = Entry{kNever, ~uint64_t{0}, ~uint32_t{0}};
  top_ = entries_.data();
  // Index 31 of 32: with 31 events pending, the next insert grows first.
  full_ = entries_.data() + entries_.size() - 1;
  actions_.reserve(64);
}

void EventQueue::grow() {
  // Counted before the resize, which can free the array top_ points into.
  const size_t live = size();
  entries_.resize(entries_.size() * 2);
  top_ = entries_.data() + live;
  full_ = entries_.data() + entries_.size() - 1;
}

uint32_t EventQueue::new_action(const Action& a) {
  if (!free_actions_.empty()) {
    const uint32_t i = free_actions_.back();
    free_actions_.pop_back();
    actions_[i] = a;
    return i;
  }
  actions_.push_back(a);
  return static_cast<uint32_t>(actions_.size() - 1);
}

void EventQueue::erase(uint32_t action) {
  for (Entry* p = find(action); p < top_; ++p) *p = p[1];
  --top_;
  set_next(top_->t);
}

void EventQueue::schedule(Cycles t, int priority, Fn fn, void* ctx, uint64_t tag) {
  const uint32_t a = new_action(Action{fn, ctx, tag, nullptr});
  insert(Entry{t, order_key(priority), a});
}

Alarm::Alarm(EventQueue& q, int priority, std::function<void()> fn)
    : q_(q), prio_key_(EventQueue::priority_key(priority)), fn_(std::move(fn)) {
  action_ = q_.new_action(EventQueue::Action{&Alarm::fire, this, 0, this});
}

Alarm::Alarm(EventQueue& q, int priority, EventQueue::Fn fn, void* ctx, uint64_t tag)
    : q_(q), prio_key_(EventQueue::priority_key(priority)) {
  action_ = q_.new_action(EventQueue::Action{fn, ctx, tag, this});
}

// The queue is touched only when the alarm is armed, so that an unarmed alarm
// may outlive its queue; its action slot is not reused.
Alarm::~Alarm() {
  cancel();
}

// Callers check armed_ first: the search in erase() stops only at a matching entry.
void Alarm::disarm() {
  q_.erase(action_);
  armed_ = false;
}

void Alarm::fire(void* ctx, uint64_t) {
  static_cast<Alarm*>(ctx)->fn_();
}

}  // namespace sim
