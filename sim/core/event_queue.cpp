#include "event_queue.h"

#include <utility>

namespace sim {

void EventQueue::sift_up(size_t i) {
  const Event e = heap_[i];
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!later(heap_[parent], e)) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, e);
}

void EventQueue::sift_down(size_t i) {
  const Event e = heap_[i];
  const size_t n = heap_.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && later(heap_[child], heap_[child + 1])) ++child;
    if (!later(e, heap_[child])) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, e);
}

void EventQueue::push(const Event& e) {
  heap_.push_back(e);
  sift_up(heap_.size() - 1);
}

void EventQueue::schedule(Cycles t, int priority, Fn fn, void* ctx, uint64_t tag) {
  push(Event{t, priority, seq_++, fn, ctx, tag, nullptr});
}

// Sifting up and then down at the same index leaves a valid heap whichever
// way the entry had to go: after a move up, the entry now at the index is a
// former parent, already in order with the children there.
void EventQueue::move(int32_t index, Cycles t) {
  const auto i = static_cast<size_t>(index);
  heap_[i].t = t;
  heap_[i].seq = seq_++;
  sift_up(i);
  sift_down(i);
}

void EventQueue::remove(int32_t index) {
  const auto i = static_cast<size_t>(index);
  *heap_[i].slot = -1;
  const Event last = heap_.back();
  heap_.pop_back();
  if (i == heap_.size()) return;
  place(i, last);
  sift_up(i);
  sift_down(i);
}

uint64_t EventQueue::run_next() {
  const Event e = heap_.front();
  if (e.slot != nullptr) *e.slot = -1;
  const Event last = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) {
    place(0, last);
    sift_down(0);
  }
  ++fired_;
  e.fn(e.ctx, e.tag);
  return (static_cast<uint64_t>(e.priority) << 48) ^ e.seq;
}

void Alarm::at(Cycles t) {
  when_ = t;
  if (index_ >= 0) {
    q_.move(index_, t);
  } else {
    q_.push(EventQueue::Event{t, priority_, q_.seq_++, &Alarm::fire, this, 0, &index_});
  }
}

void Alarm::cancel() {
  if (index_ >= 0) q_.remove(index_);
}

void Alarm::fire(void* ctx, uint64_t) {
  static_cast<Alarm*>(ctx)->fn_();
}

}  // namespace sim
