#include "event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The arming of an alarm known to be unarmed (after it fired or was
// cancelled) places, orders and cancels as at() does.
TEST(Alarm, ArmingWhileUnarmedPlacesAndCancelsAsAtDoes) {
  sim::EventQueue q;
  Log log;
  sim::Alarm a(q, 0, record, &log, 7);
  a.at_unarmed(20);
  q.schedule(30, 0, record, &log, 1);
  EXPECT_TRUE(a.armed());
  EXPECT_EQ(q.next_time(), 20U);
  q.run_next();
  EXPECT_FALSE(a.armed());
  a.at_unarmed(40);
  a.cancel();
  EXPECT_EQ(q.size(), 1U);  // only the plain event at 30
  a.at_unarmed(30);         // the same time as the plain event, armed later
  while (!q.empty()) q.run_next();
  EXPECT_EQ(log.order, (std::vector<int>{7, 1, 7}));
}

// Cancelling an alarm expected to be the next event takes out its own entry
// whether it is the next one or not, and nothing when it is unarmed.
TEST(Alarm, CancelNextRemovesOnlyItsOwnEntry) {
  sim::EventQueue q;
  Log log;
  sim::Alarm a(q, 0, record, &log, 7);
  q.schedule(10, 0, record, &log, 1);
  a.at(20);  // after the plain event
  a.cancel_next();
  EXPECT_FALSE(a.armed());
  EXPECT_EQ(q.size(), 1U);
  EXPECT_EQ(q.next_time(), 10U);
  a.at(5);  // the next event
  a.cancel_next();
  a.cancel_next();
  EXPECT_EQ(q.size(), 1U);
  EXPECT_EQ(q.next_time(), 10U);
  while (!q.empty()) q.run_next();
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

// The horizon is what a step of the board's time tests: after every kind of
// change to the queue or the cap it is the earlier of the two, or a step
// would pass an event or the end of a run.
TEST(EventQueue, TheHorizonIsTheEarlierOfTheNextEventAndTheCapAfterEveryChange) {
  sim::EventQueue q;
  Log log;
  sim::Alarm a(q, 0, record, &log, 1);
  sim::Alarm b(q, 0, record, &log, 2);
  sim::Cycles cap = sim::kNever;
  auto expect_horizon = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(q.horizon(), std::min(q.next_time(), cap));
  };
  expect_horizon("empty, no cap");
  q.set_cap(cap = 500);
  expect_horizon("empty, capped");
  a.at(300);
  expect_horizon("insert below the cap");
  b.at(800);
  expect_horizon("insert above the cap");
  a.at(900);
  expect_horizon("move the next event past the cap");
  q.set_cap(cap = 1000);
  expect_horizon("cap raised past both");
  b.at(100);
  expect_horizon("move an event to the front");
  a.cancel();
  expect_horizon("erase the last entry");
  b.cancel_next();
  expect_horizon("take out the top entry");
  q.schedule(700, 0, record, &log, 3);
  q.schedule(200, 0, record, &log, 4);
  q.set_cap(cap = 150);
  expect_horizon("cap below the next event");
  q.run_next();
  expect_horizon("run the next event");
  q.set_cap(cap = sim::kNever);
  expect_horizon("cap lifted");
  q.run_next();
  expect_horizon("run the last event");
  EXPECT_EQ(log.order, (std::vector<int>{4, 3}));
}

// Alarms re-armed in place to earlier and to later times, among others of
// the same time and priority: the run order is (time, priority, last arming).
TEST(Alarm, RearmsInPlaceKeepTheOrderOfTimePriorityAndLastArming) {
  sim::EventQueue q;
  constexpr int kAlarms = 40;
  std::vector<int> fired;
  std::vector<std::unique_ptr<sim::Alarm>> alarms;
  struct Key {
    sim::Cycles t;
    int priority;
    uint64_t armed_at;  // count of arming calls before this one
    int id;
  };
  std::vector<Key> expected(kAlarms);
  for (int i = 0; i < kAlarms; ++i) {
    expected[static_cast<size_t>(i)].priority = i % 3;
    alarms.push_back(std::make_unique<sim::Alarm>(q, i % 3, [&fired, i] { fired.push_back(i); }));
  }
  uint32_t rng = 12345;
  uint64_t armings = 0;
  for (int step = 0; step < 400; ++step) {
    rng = rng * 1664525U + 1013904223U;
    const int i = static_cast<int>((rng >> 8) % kAlarms);
    const sim::Cycles t = (rng >> 20) % 16;  // few distinct times: many ties
    alarms[static_cast<size_t>(i)]->at(t);
    expected[static_cast<size_t>(i)] = Key{t, i % 3, armings++, i};
  }
  std::sort(expected.begin(), expected.end(), [](const Key& a, const Key& b) {
    if (a.t != b.t) return a.t < b.t;
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.armed_at < b.armed_at;
  });
  std::vector<int> order;
  for (const Key& k : expected) {
    if (alarms[static_cast<size_t>(k.id)]->armed()) order.push_back(k.id);
  }
  while (!q.empty()) q.run_next();
  EXPECT_EQ(fired, order);
}

// Actions that schedule and re-arm from inside a running action: the running
// event's own slot and growth of the queue's tables must not disturb it.
TEST(EventQueue, ActionsScheduleAndRearmFromInsideAnAction) {
  sim::EventQueue q;
  Log log;
  int rearms = 0;
  sim::Alarm a(q, 0, [&] {
    log.order.push_back(100 + rearms);
    if (++rearms < 3) a.at(q.next_time() == sim::kNever ? 50 : q.next_time());
  });
  struct Spawner {
    sim::EventQueue* q;
    Log* log;
  } sp{&q, &log};
  // One-off events that each schedule 40 more at the same time: the action
  // table grows while an action runs.
  q.schedule(
      10, 0,
      [](void* ctx, uint64_t tag) {
        auto* s = static_cast<Spawner*>(ctx);
        s->log->order.push_back(static_cast<int>(tag));
        for (int i = 0; i < 40; ++i) s->q->schedule(20, 1, record, s->log, 2);
      },
      &sp, 1);
  a.at(20);  // same time as the spawned events, earlier priority
  while (!q.empty()) q.run_next();
  ASSERT_EQ(log.order.size(), 1U + 40U + 3U);
  EXPECT_EQ(log.order[0], 1);
  // At 20 the alarm re-armed for the same time keeps coming first: priority
  // 0 beats the spawned events' 1 whatever the sequence numbers.
  EXPECT_EQ(log.order[1], 100);
  EXPECT_EQ(log.order[2], 101);
  EXPECT_EQ(log.order[3], 102);
  for (size_t i = 4; i < log.order.size(); ++i) EXPECT_EQ(log.order[i], 2) << i;
}

}  // namespace
