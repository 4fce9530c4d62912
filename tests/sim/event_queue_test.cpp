#include "event_queue.h"

#include <gtest/gtest.h>

#include <memory>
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

TEST(Alarm, RearmingMovesTheEntryAndCancelRemovesIt) {
  sim::EventQueue q;
  Log log;
  int fired = 0;
  sim::Alarm a(q, 0, [&] { ++fired; });
  q.schedule(60, 0, record, &log, 1);
  a.at(100);
  a.at(50);  // moved: no entry is left at 100
  EXPECT_EQ(q.size(), 2U);
  EXPECT_EQ(q.next_time(), 50U);
  q.run_next();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(a.armed());
  a.at(70);
  a.at(200);
  a.cancel();
  EXPECT_FALSE(a.armed());
  q.run_next();  // the plain event at 60
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(log.order, (std::vector<int>{1}));
}

TEST(EventQueue, ManyMovingAlarmsKeepTheOrder) {
  sim::EventQueue q;
  std::vector<int> order;
  std::vector<std::unique_ptr<sim::Alarm>> alarms;
  for (int i = 0; i < 50; ++i) {
    alarms.push_back(std::make_unique<sim::Alarm>(q, 0, [&order, i] { order.push_back(i); }));
  }
  // Arm in a scrambled order, then move each several times.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 50; ++i)
      alarms[static_cast<size_t>(i)]->at(
          static_cast<sim::Cycles>((i * 37 + round * 11) % 101 + 1000 * round));
  }
  for (int i = 0; i < 50; i += 2) alarms[static_cast<size_t>(i)]->cancel();
  sim::Cycles last = 0;
  while (!q.empty()) {
    EXPECT_GE(q.next_time(), last);
    last = q.next_time();
    q.run_next();
  }
  EXPECT_EQ(order.size(), 25U);
  for (int i : order) EXPECT_EQ(i % 2, 1);
}

}  // namespace
