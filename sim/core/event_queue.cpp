#include "event_queue.h"

#include <algorithm>

namespace sim {

bool EventQueue::later(const Event& a, const Event& b) {
  if (a.t != b.t) return a.t > b.t;
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.seq > b.seq;
}

void EventQueue::schedule(Cycles t, int priority, Fn fn, void* ctx, uint64_t tag) {
  heap_.push_back(Event{t, priority, seq_++, fn, ctx, tag});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

uint64_t EventQueue::run_next() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  const Event e = heap_.back();
  heap_.pop_back();
  ++fired_;
  e.fn(e.ctx, e.tag);
  return (static_cast<uint64_t>(e.priority) << 48) ^ e.seq;
}

void Alarm::at(Cycles t) {
  ++gen_;
  armed_ = true;
  when_ = t;
  q_.schedule(t, priority_, &Alarm::fire, this, gen_);
}

void Alarm::fire(void* ctx, uint64_t tag) {
  auto* a = static_cast<Alarm*>(ctx);
  if (tag != a->gen_ || !a->armed_) return;  // re-armed or cancelled since
  a->armed_ = false;
  a->fn_();
}

}  // namespace sim
