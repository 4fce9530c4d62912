#include "event_queue.h"

#include <utility>

namespace sim {

EventQueue::EventQueue() {
  entries_.reserve(32);
  actions_.reserve(64);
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

void EventQueue::insert(const Entry& e) {
  // Entries earlier than `e` move up one place; `e` goes below the first
  // later one.
  entries_.push_back(e);
  Entry* const first = entries_.data();
  Entry* p = first + entries_.size() - 1;
  while (p > first && !later(p[-1], e)) {
    *p = p[-1];
    --p;
  }
  *p = e;
  next_ = entries_.back().t;
}

void EventQueue::erase(uint32_t action) {
  Entry* const first = entries_.data();
  Entry* const last = first + entries_.size() - 1;
  Entry* p = last;
  while (p->action != action) --p;
  for (; p < last; ++p) *p = p[1];
  entries_.pop_back();
  refresh_next();
}

void EventQueue::schedule(Cycles t, int priority, Fn fn, void* ctx, uint64_t tag) {
  const uint32_t a = new_action(Action{fn, ctx, tag, nullptr});
  insert(Entry{t, order_key(priority), a});
}

uint64_t EventQueue::run_next() {
  const Entry e = entries_.back();
  entries_.pop_back();
  refresh_next();
  const Action a = actions_[e.action];
  if (a.alarm != nullptr) {
    a.alarm->armed_ = false;
  } else {
    free_actions_.push_back(e.action);
  }
  ++fired_;
  a.fn(a.ctx, a.tag);
  // The priority's 16 bits above the sequence number, as a signed field.
  return e.order ^ (kPriorityBias << 48);
}

Alarm::Alarm(EventQueue& q, int priority, std::function<void()> fn)
    : q_(q), priority_(priority), fn_(std::move(fn)) {
  action_ = q_.new_action(EventQueue::Action{&Alarm::fire, this, 0, this});
}

Alarm::Alarm(EventQueue& q, int priority, EventQueue::Fn fn, void* ctx, uint64_t tag)
    : q_(q), priority_(priority) {
  action_ = q_.new_action(EventQueue::Action{fn, ctx, tag, this});
}

// The queue is touched only when the alarm is armed, so that an unarmed alarm
// may outlive its queue; its action slot is not reused.
Alarm::~Alarm() {
  cancel();
}

void Alarm::at(Cycles t) {
  when_ = t;
  if (armed_) q_.erase(action_);
  armed_ = true;
  q_.insert(EventQueue::Entry{t, q_.order_key(priority_), action_});
}

void Alarm::disarm() {
  q_.erase(action_);
  armed_ = false;
}

void Alarm::fire(void* ctx, uint64_t) {
  static_cast<Alarm*>(ctx)->fn_();
}

}  // namespace sim
