// A kernel heap too small for the start-up: each size below stops the
// allocations at a different step, and the station shows the failure path of
// that step on its ports and pins. On the host a mutex takes an 80-byte block
// (header included), so the sizes sit in the middle of each step: the log
// mutex, the mutexes of ports 2, 0 and 3, the PWM mutex, then the tasks and
// the idle task.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "LPC17xx.h"
#include "station_run.h"

namespace {

constexpr double kSettle = 3.0;  // start-up done, sensors found, first cycles
constexpr uint32_t kDivisor9600 = 162;
constexpr uint32_t kDivisor19200 = 81;

const char kFirstPlotLine[] = "!TITL ZEB KVRM VEK - ";
const char kLastPlotLine[] = "!PLOT ON\r";
const char kSensorEntry[] = "[log]Sensores DS18B20 inicializados.\r\n\n";

bool scheduler_started() {
  return (SysTick->CTRL & 1U) != 0;
}

size_t count(const std::string& text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

struct HeapCase {
  const char* name;
  size_t heap;
  const char* log_text;   // the whole log after start-up
  uint32_t user_divisor;  // UART0: 9600 once the log has moved there
  bool pwm;               // PWM_init got its mutex
  bool scheduler;         // the scheduler started
};

void PrintTo(const HeapCase& c, std::ostream* os) {
  *os << c.name << " (" << c.heap << " bytes)";
}

class HeapExhaustion : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HeapExhaustion, StartUpGoesOnAndShowsTheStepThatFailed) {
  const HeapCase& c = GetParam();
  sim::StationConfig cfg;
  cfg.kernel.heap_bytes = c.heap;
  StationRun s(cfg);
  s.boot();
  s.run(kSettle);

  // The log: nothing at all without its mutex (Log_log returns 0xFFFFFFFF and
  // moves the log to UART0 at 9600 bit/s), else the start-up entry, whole and
  // at 19200 bit/s whether port 2 got its mutex or not.
  EXPECT_EQ(s.log(), c.log_text);
  EXPECT_EQ(s.station().uart(0).divisor(), c.user_divisor);

  // The plot set-up block arrives whole at 19200 bit/s, locked or not.
  const std::string plot = s.plot();
  EXPECT_EQ(plot.find(kFirstPlotLine), 0U) << plot;
  const size_t end = plot.find(kLastPlotLine);
  ASSERT_NE(end, std::string::npos) << plot;
  EXPECT_EQ(count(plot.substr(0, end + sizeof kLastPlotLine - 1), '\r'), 21U);

  // PWM: without its mutex the block is left untouched (not powered, P2.0
  // still GPIO), with it the heater runs at 0 %.
  EXPECT_EQ(s.station().pwm().running(), c.pwm);
  EXPECT_EQ(s.pwm_duty(), 0.0);
  EXPECT_FALSE(s.power() || s.control() || s.hot() || s.cold());
  EXPECT_EQ(s.dac_code(), 0U);

  EXPECT_EQ(scheduler_started(), c.scheduler);
  if (!c.scheduler) {
    // main sits in its endless loop: nothing more on any port, ever.
    EXPECT_EQ(s.terminal_text(), "");
    const std::string log = s.log();
    s.run(5.0);
    EXPECT_EQ(s.log(), log);
    EXPECT_EQ(s.plot(), plot);
    EXPECT_EQ(s.terminal_text(), "");
  }
}

const std::string kEntry =
    std::string("\r\nLog Uart2 @19200 #: 1, SysTime: 0.00s, LastCall: 0.00s\r\n") + kSensorEntry;

INSTANTIATE_TEST_SUITE_P(
    Sizes, HeapExhaustion,
    ::testing::Values(
        HeapCase{"NoHeap", 0, "", kDivisor9600, false, false},
        HeapCase{"LogMutexOnly", 120, kEntry.c_str(), kDivisor19200, false, false},
        HeapCase{"PortMutexesButNoPwm", 360, kEntry.c_str(), kDivisor19200, false, false},
        HeapCase{"PwmButNoIdleTask", 600, kEntry.c_str(), kDivisor19200, true, false}),
    [](const ::testing::TestParamInfo<HeapCase>& i) { return std::string(i.param.name); });

// Room for the acquisition task and the idle task only: the menu's 4096 bytes
// of stack and then the heartbeat task do not fit. Task-creation results are
// not looked at, so the station measures and plots with no menu and no
// heartbeat.
TEST(HeapExhaustion, NoRoomForTheMenuTaskLeavesAStationWithoutATerminal) {
  sim::StationConfig cfg = fixed_sensors(31.25, 22.0);
  cfg.kernel.heap_bytes = 4000;
  StationRun s(cfg);
  s.boot();
  s.run(kSettle);
  ASSERT_TRUE(scheduler_started());
  const size_t lines = count(s.plot(), '\r');
  s.run(3.0);
  EXPECT_GE(count(s.plot(), '\r'), lines + 2);  // a line every cycle of about 1.5 s
  EXPECT_NE(s.plot().find(" 31.25\r"), std::string::npos);
  EXPECT_EQ(s.terminal_text(), "");
  EXPECT_EQ(s.log(), kEntry);  // the heartbeat task did not fit either
}

}  // namespace
