#include "event_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Log {
  std::vector<int> order;
};

void record(void* ctx, uint64_t tag) {
  static_cast<Log*>(ctx)->order.push_back(static_cast<int>(tag));
}

TEST(EventQueue, OrdersByTimeThenPriorityThenSequence) {
  sim::EventQueue q;
  Log log;
  q.schedule(20, 0, record, &log, 1);
  q.schedule(10, 5, record, &log, 2);
  q.schedule(10, 1, record, &log, 3);
  q.schedule(10, 1, record, &log, 4);
  q.schedule(5, 9, record, &log, 5);
  while (!q.empty()) q.run_next();
  EXPECT_EQ(log.order, (std::vector<int>{5, 3, 4, 2, 1}));
}

TEST(Alarm, RearmingForgetsTheEarlierTimeAndCancelStops) {
  sim::EventQueue q;
  int fired = 0;
  sim::Alarm a(q, 0, [&] { ++fired; });
  a.at(100);
  a.at(50);  // the entry at 100 is now stale
  EXPECT_EQ(q.next_time(), 50U);
  q.run_next();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(a.armed());
  q.run_next();  // stale entry at 100 does nothing
  EXPECT_EQ(fired, 1);
  a.at(200);
  a.cancel();
  q.run_next();
  EXPECT_EQ(fired, 1);
}

}  // namespace
