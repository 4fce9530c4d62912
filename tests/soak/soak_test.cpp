// Long runs of the complete station under an operator script that cycles
// through every mode: menu, manual with its keys, on/off and bands with start,
// setpoint moves and stop, PID started and stopped twice, exit, and again.
// Checked over the whole run: every mode opens and leaves its outputs at
// rest, the heartbeat keeps its period, the log is numbered without gaps and
// its LastCall matches its SysTime steps (also across the 2^32 tick wrap),
// every sensor reading succeeds within a bounded cycle, and the free kernel
// heap and every task's stack high-water mark stay as they were after the
// first minute.
//
// SOAK_SECONDS sets the virtual length of the run; the port buffers are
// consumed as the run goes so that a day fits in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "soak_harness.h"
#include "task.h"

#ifndef SOAK_SECONDS
#define SOAK_SECONDS 240
#endif

// Handles of the tasks the firmware creates (it asks for none): the test
// build links xTaskGenericCreate through this wrapper.
namespace {
std::vector<xTaskHandle> g_tasks;
std::vector<std::string> g_task_names;
}  // namespace

extern "C" signed portBASE_TYPE __real_xTaskGenericCreate(pdTASK_CODE, const signed char* const,
                                                          unsigned short, void*,
                                                          unsigned portBASE_TYPE, xTaskHandle*,
                                                          portSTACK_TYPE*,
                                                          const xMemoryRegion* const);
extern "C" signed portBASE_TYPE
__wrap_xTaskGenericCreate(pdTASK_CODE code, const signed char* const name, unsigned short depth,
                          void* param, unsigned portBASE_TYPE prio, xTaskHandle* created,
                          portSTACK_TYPE* buffer, const xMemoryRegion* const regions) {
  xTaskHandle h = nullptr;
  const signed portBASE_TYPE r =
      __real_xTaskGenericCreate(code, name, depth, param, prio, &h, buffer, regions);
  if (created != nullptr) *created = h;
  if (h != nullptr) {
    g_tasks.push_back(h);
    g_task_names.emplace_back(reinterpret_cast<const char*>(name));
  }
  return r;
}

namespace {

struct Sample {
  double t;
  size_t heap;
  std::vector<unsigned> stacks;
};

TEST(Soak, TheStationRunsTheScriptWithoutDriftGapsOrLeaks) {
  soak::Soak s;
  s.boot();
  std::vector<Sample> samples;
  const double wall = soak::run_script(s, SOAK_SECONDS, [&] {
    Sample x{s.now(), xPortGetFreeHeapSize(), {}};
    for (xTaskHandle h : g_tasks) x.stacks.push_back(uxTaskGetStackHighWaterMark(h));
    samples.push_back(x);
  });
  soak::check_outside(s, wall);

  // Heap and stacks: as they were after the first minute.
  ASSERT_GE(samples.size(), 2U);
  ASSERT_EQ(g_tasks.size(), samples.front().stacks.size());
  for (const Sample& x : samples) {
    EXPECT_EQ(x.heap, samples.front().heap) << "at " << x.t << " s";
    EXPECT_EQ(x.stacks, samples.front().stacks) << "at " << x.t << " s";
  }
  std::printf("soak: free heap %zu bytes; stack high-water marks (words):", samples.back().heap);
  for (size_t i = 0; i < g_tasks.size(); ++i) {
    std::printf(" %s %u", g_task_names[i].c_str(), samples.back().stacks[i]);
  }
  std::printf("\n");
}

}  // namespace
