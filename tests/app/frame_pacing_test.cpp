// The closed-loop modes' step pacing: a step on every (N+1)th pass while
// control runs; stopping does not clear the count.
#include <gtest/gtest.h>

#include "control_frame.h"

namespace {

// Runs `passes` passes with control on or off; returns the 1-based passes
// (counted from the first of this run) in which a step came.
std::vector<int> passes_with_steps(FrameState& st, const ModeScreen& screen, uint32_t limit,
                                   bool running, int passes) {
  std::vector<int> steps;
  st.bControl = running ? 1 : 0;
  for (int i = 1; i <= passes; ++i) {
    if (Frame_stepDue(st, screen, limit)) steps.push_back(i);
  }
  return steps;
}

TEST(FramePacing, StepEveryEleventhOrTwentyFirstPassAndARestartFinishesThePeriod) {
  const ModeScreen closed = Frame_closedLoopScreen("t");
  for (uint32_t limit : {10U, 20U}) {
    FrameState st{};
    const int n = static_cast<int>(limit) + 1;
    EXPECT_EQ(passes_with_steps(st, closed, limit, true, 3 * n),
              (std::vector<int>{n, 2 * n, 3 * n}));
  }
  // On/off: 4 passes of control (the start pass included), a stop, a restart:
  // the first step comes in the 7th pass counting the restart pass.
  FrameState st{};
  EXPECT_TRUE(passes_with_steps(st, closed, 10, true, 4).empty());
  EXPECT_TRUE(passes_with_steps(st, closed, 10, false, 30).empty());
  EXPECT_EQ(passes_with_steps(st, closed, 10, true, 7), (std::vector<int>{7}));
  // The manual layout never steps.
  ModeScreen manual = closed;
  manual.layout = Layout::kManual;
  FrameState m{};
  EXPECT_TRUE(passes_with_steps(m, manual, 0, true, 50).empty());
}

}  // namespace
