// The PID controller bank: coefficients, the two forms step by step, rate
// limit and clamp, anti-windup, the filter, and absent controllers.
#include <gtest/gtest.h>

#include <vector>

#include "pid.h"

namespace {

constexpr rpid kNoRateLimit = 1e12;

// The PID mode's settings: velocity form, Kp 1.0, Ki 0.2, Kd 0, T 1, limits
// 0..100, rate 0.5, no filter, from 0.
PidType* pid_mode_controller(rpid setpoint) {
  return Pid_setParam(0, 1, setpoint, 0.0, 1.0, 0.2, 0.0, 0.0, 100.0, 0.5, 1.0, 0.0);
}

TEST(Pid, ThePidModesControllerRisesByHalfAStepUnderAConstantErrorUpToItsLimit) {
  Pid_init(2);
  const PidType* pid = pid_mode_controller(30.0);
  ASSERT_NE(pid, nullptr);
  EXPECT_DOUBLE_EQ(pid->rKp, 1.2);
  EXPECT_DOUBLE_EQ(pid->rKi, -1.0);
  EXPECT_DOUBLE_EQ(pid->rKd, 0.0);
  for (int k = 1; k <= 200; ++k) {
    ASSERT_DOUBLE_EQ(Pid_calc(0, 20.0, 30.0), 0.5 * k) << "step " << k;
  }
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(Pid_calc(0, 20.0, 30.0), 100.0);
  // Controller 1 was not touched.
  EXPECT_DOUBLE_EQ(pStat[1]->rLastV, 0.0);
}

TEST(Pid, SetParamDerivesDifferentCoefficientsForTheTwoForms) {
  Pid_init(1);
  // Kp 2, Ki 0.5, Kd 0.25, T 0.5.
  struct Row {
    uint8_t type;
    rpid kp, ki, kd;
  };
  const Row rows[] = {{0, 2.0, 0.5, 1.0}, {1, 3.5, -4.0, 1.0}, {7, 3.5, -4.0, 1.0}};
  for (const Row& r : rows) {
    const PidType* pid =
        Pid_setParam(0, r.type, 0.0, 0.0, 2.0, 0.5, 0.25, -1.0, 1.0, 1.0, 0.5, 0.0);
    ASSERT_NE(pid, nullptr);
    EXPECT_DOUBLE_EQ(pid->rKp, r.kp) << "pType " << int{r.type};
    EXPECT_DOUBLE_EQ(pid->rKi, r.ki) << "pType " << int{r.type};
    EXPECT_DOUBLE_EQ(pid->rKd, r.kd) << "pType " << int{r.type};
    EXPECT_DOUBLE_EQ(pid->rClmpL, -1.0);  // low limit passed before the high one
    EXPECT_DOUBLE_EQ(pid->rClmpH, 1.0);
  }
}

TEST(Pid, VelocityFormAfterResetAsksKpThenKpPlusKiTimesTheError) {
  Pid_init(1);
  Pid_setParam(0, 1, 0.0, 0.0, 1.0, 0.2, 0.0, -1e9, 1e9, kNoRateLimit, 1.0, 0.0);
  Pid_resetErr(0);
  EXPECT_DOUBLE_EQ(Pid_calc(0, 20.0, 30.0), 12.0);    // 1.2 x 10
  EXPECT_DOUBLE_EQ(Pid_calc(0, 20.0, 30.0), 14.0);    // + (1.2 - 1.0) x 10
  EXPECT_DOUBLE_EQ(Pid_calcVel(0, 30.0, 30.0), 4.0);  // error 0: -1.0 x 10
}

// One step of a position-form table: the error r - y, the output, the sum after.
struct PosStep {
  rpid error, out, sum;
};

void run_position_steps(rpid low, rpid high, const std::vector<PosStep>& steps) {
  Pid_init(1);
  // Kp 1, Ki 1, Kd 0, T 1: u = e(k) + sum of the earlier errors.
  const PidType* pid =
      Pid_setParam(0, 0, 0.0, 0.0, 1.0, 1.0, 0.0, low, high, kNoRateLimit, 1.0, 0.0);
  int k = 0;
  for (const PosStep& s : steps) {
    ++k;
    EXPECT_DOUBLE_EQ(Pid_calcPos(0, 10.0 - s.error, 10.0), s.out) << "step " << k;
    EXPECT_DOUBLE_EQ(pid->rSumE, s.sum) << "step " << k;
  }
}

TEST(Pid, PositionFormSumsOnlyEarlierErrorsAndFreezesTheSumWhileClamped) {
  // The first step's sum holds no error yet; a value equal to a limit still
  // updates the sum; beyond it the sum freezes; back inside it moves again.
  run_position_steps(-100.0, 4.0,
                     {{2.0, 2.0, 0.0},
                      {2.0, 4.0, 2.0},
                      {2.0, 4.0, 2.0},
                      {2.0, 4.0, 2.0},
                      {-3.0, 1.0, 4.0},
                      {0.0, 1.0, 1.0}});
  run_position_steps(
      -4.0, 100.0, {{-2.0, -2.0, 0.0}, {-2.0, -4.0, -2.0}, {-2.0, -4.0, -2.0}, {1.0, -3.0, -4.0}});
}

TEST(Pid, RateLimitMovesByExactlyTheLimitAndTheClampWins) {
  // Velocity form Kp 1, Ki 0 (increment = e(k) - e(k-1)), T 2, rate 0.5: at
  // most 1.0 per step.
  Pid_init(1);
  Pid_setParam(0, 1, 0.0, 10.0, 1.0, 0.0, 0.0, 0.0, 11.5, 0.5, 2.0, 0.0);
  struct Row {
    rpid error, out;
  };
  const Row rows[] = {{3.0, 11.0}, {0.2, 10.0}, {0.5, 10.3}, {5.0, 11.3}, {9.0, 11.5}};
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(Pid_calc(0, -r.error, 0.0), r.out) << r.error;
}

TEST(Pid, ZeroRateFreezesEitherFormAtItsSteadyOutputClampedToTheLimits) {
  struct Row {
    uint8_t type;
    rpid steady, expected;
  };
  const Row rows[] = {{0, 40.0, 40.0}, {1, 40.0, 40.0}, {0, 150.0, 100.0}, {1, -5.0, 0.0}};
  for (const Row& r : rows) {
    Pid_init(1);
    Pid_setParam(0, r.type, 50.0, r.steady, 2.0, 0.5, 0.1, 0.0, 100.0, 0.0, 1.0, 0.0);
    for (rpid y : {0.0, 90.0, 20.0, 70.0}) {
      EXPECT_DOUBLE_EQ(Pid_calc(0, y, 50.0), r.expected)
          << "pType " << int{r.type} << " steady " << r.steady;
    }
  }
}

TEST(Pid, FilterStartsFromZeroAfterSetParam) {
  struct Row {
    rpid filter;
    std::vector<rpid> filtered;
  };
  const Row rows[] = {{0.0, {8.0, 8.0, 8.0}}, {0.5, {4.0, 6.0, 7.0}}};
  for (const Row& r : rows) {
    Pid_init(1);
    // Position form with Kp 1 only, setpoint 0: the output is -filtered y.
    const PidType* pid =
        Pid_setParam(0, 0, 0.0, 0.0, 1.0, 0.0, 0.0, -100.0, 100.0, kNoRateLimit, 1.0, r.filter);
    for (rpid yf : r.filtered) {
      EXPECT_DOUBLE_EQ(Pid_calc(0, 8.0, 0.0), -yf) << "filter " << r.filter;
      EXPECT_DOUBLE_EQ(pid->rLastS, yf);
    }
    // A new set-up restarts the filter from 0 but keeps the error history.
    const rpid last_error = pid->rNwdE;
    Pid_setParam(0, 0, 0.0, 0.0, 1.0, 0.0, 0.0, -100.0, 100.0, kNoRateLimit, 1.0, r.filter);
    EXPECT_DOUBLE_EQ(pid->rLastS, 0.0);
    EXPECT_DOUBLE_EQ(pid->rNwdE, last_error);
  }
}

TEST(Pid, AbsentControllersAndNumbersBeyondTheTableAreHarmless) {
  Pid_init(2);
  EXPECT_EQ(glbPid, 2);
  ASSERT_NE(pStat[0], nullptr);
  ASSERT_NE(pStat[1], nullptr);
  // A created controller that was never set up steps to 0.0.
  EXPECT_DOUBLE_EQ(Pid_calc(1, 25.0, 30.0), 0.0);
  for (uint8_t n : {2, 7, 8, 9, 200, 255}) {
    if (n < PID_MAX) {
      EXPECT_EQ(pStat[n], nullptr) << int{n};
    }
    EXPECT_EQ(Pid_setParam(n, 1, 30.0, 0.0, 1.0, 0.2, 0.0, 0.0, 100.0, 0.5, 1.0, 0.0), nullptr);
    EXPECT_DOUBLE_EQ(Pid_calc(n, 20.0, 30.0), 0.0) << int{n};
    EXPECT_DOUBLE_EQ(Pid_calcPos(n, 20.0, 30.0), 0.0) << int{n};
    EXPECT_DOUBLE_EQ(Pid_calcVel(n, 20.0, 30.0), 0.0) << int{n};
    Pid_resetErr(n);
  }
}

TEST(Pid, InitCapsTheCountAndReusesItsRecordsZeroFilled) {
  Pid_init(20);
  EXPECT_EQ(glbPid, PID_MAX);
  PidType* first[PID_MAX];
  for (int i = 0; i < PID_MAX; ++i) {
    ASSERT_NE(pStat[i], nullptr) << i;
    first[i] = pStat[i];
  }
  pid_mode_controller(30.0);
  Pid_calc(0, 20.0, 30.0);

  Pid_init(1);
  EXPECT_EQ(glbPid, 1);
  EXPECT_EQ(pStat[0], first[0]);
  for (int i = 1; i < PID_MAX; ++i) EXPECT_EQ(pStat[i], nullptr) << i;
  EXPECT_DOUBLE_EQ(pStat[0]->rKp, 0.0);
  EXPECT_DOUBLE_EQ(pStat[0]->rLastV, 0.0);
  EXPECT_DOUBLE_EQ(pStat[0]->rNwdE, 0.0);

  Pid_init(PID_MAX);
  for (int i = 0; i < PID_MAX; ++i) EXPECT_EQ(pStat[i], first[i]) << i;
  Pid_init(0);
  EXPECT_EQ(glbPid, 0);
  EXPECT_EQ(pStat[0], nullptr);
}

}  // namespace
