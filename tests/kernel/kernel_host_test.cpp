// The kernel on the simulated board through its host port: the tick, time
// slicing, delays, mutexes, masking and the heap, seen from outside.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LPC17xx.h"
#include "fiber.h"
#include "kernel_fixture.h"
#include "models/sc.h"
#include "semphr.h"
#include "task.h"

namespace {

// ---- Clocks ----
TEST(Clocks, SystemInitRunsThePllToOneHundredMegahertz) {
  sim::Board b;
  b.boot([] { SystemInit(); });
  b.run_for(sim::ms(20));
  ASSERT_TRUE(b.finished());
  EXPECT_DOUBLE_EQ(b.sc().cclk_hz(), 100e6);
  for (sim::Pclk p : {sim::Pclk::kTimer1, sim::Pclk::kUart0, sim::Pclk::kUart2, sim::Pclk::kUart3,
                      sim::Pclk::kPwm1}) {
    EXPECT_DOUBLE_EQ(b.sc().pclk_hz(p), 25e6);
  }
  EXPECT_TRUE(b.sc().pll_connected());
  EXPECT_EQ((b.sc().flashcfg() >> 12) & 0xFU, 4U);
  EXPECT_EQ(SystemCoreClock, 100'000'000U);
}

TEST(Clocks, SystemInitWaitsForTheOscillatorAndThePllLock) {
  sim::Board b;
  sim::Cycles done = 0;
  b.boot([&] {
    SystemInit();
    done = b.now();
  });
  b.run_for(sim::ms(20));
  ASSERT_TRUE(b.finished());
  EXPECT_GE(done, sim::ScModel::kOscStartup + sim::ScModel::kPllLock);
}

// ---- Tick and time slicing ----
volatile uint32_t g_loops[3];

void spinner(void* arg) {
  auto i = reinterpret_cast<uintptr_t>(arg);
  for (;;) {
    HAL_BUSY_PASSES(100);
    g_loops[i] = g_loops[i] + 1;
  }
}

TEST(Kernel, TickLastsNinetyNineThousandCyclesAndSpinnersShareTheProcessor) {
  sim::Board b;
  install_kernel_handlers(b);
  portTickType ticks_at_start = 0;
  b.boot([&] {
    SystemInit();  // the core and SysTick at 100 MHz
    for (uintptr_t i = 0; i < 3; ++i) {
      xTaskCreate(spinner, "spin", 256, reinterpret_cast<void*>(i), 1, nullptr);
    }
    vTaskStartScheduler();
  });
  b.run_for(sim::ms(3));  // past SystemInit and the start of the scheduler
  const sim::Cycles t0 = b.now();
  ticks_at_start = xTaskGetTickCount();
  b.run_for(1000 * kTick);
  EXPECT_EQ(xTaskGetTickCount() - ticks_at_start, 1000U);
  (void)t0;

  const auto& fibers = b.task_fibers();
  ASSERT_GE(fibers.size(), 4U);  // three spinners and the idle task
  sim::Cycles total = 0;
  for (int i = 0; i < 3; ++i) total += b.fiber_cycles(fibers[static_cast<size_t>(i)]);
  for (int i = 0; i < 3; ++i) {
    const double share = static_cast<double>(b.fiber_cycles(fibers[static_cast<size_t>(i)])) /
                         static_cast<double>(total);
    EXPECT_NEAR(share, 1.0 / 3.0, 0.01) << "task " << i;
    EXPECT_GT(g_loops[i], 0U);
  }
}

// ---- Which task runs first ----
// Each task notes its number whenever it finds that another ran since its
// own last turn: the order in which the tasks get the processor.
int g_turns[8];
int g_turns_n = 0;
volatile int g_last_turn = -1;

void taker(void* arg) {
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
  for (;;) {
    if (g_last_turn != id && g_turns_n < 8) g_turns[g_turns_n++] = id;
    g_last_turn = id;
    HAL_BUSY_PASSES(100);
  }
}

struct FirstTaskCase {
  const char* name;
  std::vector<unsigned> priorities;  // of tasks 1, 2, ... in the order created
  std::vector<int> turns;            // the first eight turns (a task that never
                                     // gives way has one)
};

void PrintTo(const FirstTaskCase& c, std::ostream* os) {
  *os << c.name;
}

class FirstTask : public testing::TestWithParam<FirstTaskCase> {};

// The task created last at the highest priority runs first; its peers of that
// priority then take turns in the order they were created.
TEST_P(FirstTask, IsTheLastCreatedAtTheTopPriorityThenThePeersInCreationOrder) {
  const FirstTaskCase& c = GetParam();
  sim::Board b;
  install_kernel_handlers(b);
  b.boot([&] {
    SystemInit();  // the core and SysTick at 100 MHz
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      xTaskCreate(taker, "take", 256, reinterpret_cast<void*>(i + 1), c.priorities[i], nullptr);
    }
    vTaskStartScheduler();
  });
  b.run_for(sim::ms(3) + 10 * kTick);  // past SystemInit, then ten ticks
  EXPECT_EQ(std::vector<int>(g_turns, g_turns + g_turns_n), c.turns);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, FirstTask,
    testing::Values(FirstTaskCase{"ThreeEqual", {1, 1, 1}, {3, 1, 2, 3, 1, 2, 3, 1}},
                    FirstTaskCase{"LowerCreatedLast", {1, 2, 2, 1}, {3, 2, 3, 2, 3, 2, 3, 2}},
                    FirstTaskCase{"HigherCreatedFirst", {2, 1, 1}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Delays ----
portTickType g_woke = 0;
portTickType g_slept_from = 0;
int g_order[8];
int g_order_n = 0;

void sleeper(void*) {
  g_slept_from = xTaskGetTickCount();
  vTaskDelay(899);
  g_woke = xTaskGetTickCount();
  for (;;) vTaskDelay(1000);
}

void yielder(void* arg) {
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
  for (int k = 0; k < 2; ++k) {
    if (g_order_n < 8) g_order[g_order_n++] = id;
    vTaskDelay(0);  // hands the processor to the ready peer at once
  }
  for (;;) vTaskDelay(1000);
}

TEST(Kernel, DelayWakesAfterExactlyItsTicksAndDelayZeroYieldsToAPeer) {
  sim::Board b;
  install_kernel_handlers(b);
  b.boot([] {
    SystemInit();  // the core and SysTick at 100 MHz
    xTaskCreate(sleeper, "sleep", 256, nullptr, 1, nullptr);
    xTaskCreate(yielder, "a", 256, reinterpret_cast<void*>(1), 1, nullptr);
    xTaskCreate(yielder, "b", 256, reinterpret_cast<void*>(2), 1, nullptr);
    vTaskStartScheduler();
  });
  b.run_for(1000 * kTick);
  EXPECT_EQ(g_woke - g_slept_from, 899U);
  ASSERT_EQ(g_order_n, 4);
  // Within one tick the two yielders alternate instead of running twice in a row.
  EXPECT_NE(g_order[0], g_order[1]);
  EXPECT_NE(g_order[1], g_order[2]);
  EXPECT_NE(g_order[2], g_order[3]);
}

// ---- Mutexes ----
xSemaphoreHandle g_rec;
volatile int g_depth_when_b_got_it = -1;
volatile int g_depth = 0;
volatile portTickType g_b_got_it_at = 0;

void holder(void*) {
  xSemaphoreTakeRecursive(g_rec, portMAX_DELAY);
  xSemaphoreTakeRecursive(g_rec, portMAX_DELAY);  // nests
  g_depth = 2;
  vTaskDelay(5);
  xSemaphoreGiveRecursive(g_rec);
  g_depth = 1;
  vTaskDelay(5);  // still owned: the waiter must not get it yet
  g_depth = 0;
  xSemaphoreGiveRecursive(g_rec);
  for (;;) vTaskDelay(1000);
}

void waiter(void*) {
  vTaskDelay(1);
  xSemaphoreTakeRecursive(g_rec, portMAX_DELAY);
  g_depth_when_b_got_it = g_depth;
  g_b_got_it_at = xTaskGetTickCount();
  for (;;) vTaskDelay(1000);
}

TEST(Kernel, RecursiveMutexNestsAndAWaiterGetsItAtTheLastGive) {
  sim::Board b;
  install_kernel_handlers(b);
  b.boot([] {
    SystemInit();  // the core and SysTick at 100 MHz
    g_rec = xSemaphoreCreateRecursiveMutex();
    xTaskCreate(holder, "hold", 256, nullptr, 1, nullptr);
    xTaskCreate(waiter, "wait", 256, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  b.run_for(50 * kTick);
  ASSERT_NE(g_rec, nullptr);
  EXPECT_EQ(g_depth_when_b_got_it, 0);
  EXPECT_GE(g_b_got_it_at, 10U);
}

// ---- Masking ----
volatile int g_uart_in_critical = 0;
volatile uint64_t g_ticks_in_critical = 0;
volatile bool g_critical_done = false;

void uart0_handler() {
  g_uart_in_critical = g_uart_in_critical + 1;
}

void masker(void*) {
  vTaskDelay(2);
  taskENTER_CRITICAL();
  const portTickType before = xTaskGetTickCount();
  NVIC_SetPendingIRQ(UART0_IRQn);  // priority 0: above the system-call mask
  HAL_BUSY_PASSES(7140 * 5);       // 5 ms in which SysTick is held off
  g_ticks_in_critical = xTaskGetTickCount() - before;
  taskEXIT_CRITICAL();
  g_critical_done = true;
  for (;;) vTaskDelay(1000);
}

TEST(Kernel, PriorityZeroInterruptIsTakenInsideACriticalSectionWhileTheTickWaits) {
  sim::Board b;
  install_kernel_handlers(b);
  b.cpu().set_handler(sim::kExcIrq0 + UART0_IRQn, uart0_handler);
  b.boot([] {
    SystemInit();                // the core and SysTick at 100 MHz
    NVIC_EnableIRQ(UART0_IRQn);  // priority stays at its reset value 0
    xTaskCreate(masker, "mask", 256, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  b.run_for(20 * kTick);
  EXPECT_TRUE(g_critical_done);
  EXPECT_EQ(g_uart_in_critical, 1);
  EXPECT_EQ(g_ticks_in_critical, 0U);
}

TEST(Kernel, BeforeTheSchedulerStartsTheFirstKernelCallMasksTheSyscallLevel) {
  sim::Board b;
  b.boot([] {
    EXPECT_EQ(__get_BASEPRI(), 0U);
    xSemaphoreHandle m = xSemaphoreCreateMutex();
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(__get_BASEPRI(), static_cast<uint32_t>(configMAX_SYSCALL_INTERRUPT_PRIORITY));
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

// ---- Heap ----
void idle_task(void*) {
  for (;;) vTaskDelay(1000);
}

TEST(Kernel, HeapFiguresForTheStationsTasksAndMutexesThenExhaustion) {
  sim::Board b;
  b.boot([] {
    const size_t start = xPortGetFreeHeapSize();
    EXPECT_EQ(start, static_cast<size_t>(configTOTAL_HEAP_SIZE));
    EXPECT_EQ(xTaskCreate(idle_task, "Menu Principal", 1024, nullptr, 1, nullptr), pdPASS);
    const size_t after_menu = xPortGetFreeHeapSize();
    EXPECT_EQ(xTaskCreate(idle_task, "Adquisicion Datos", 512, nullptr, 1, nullptr), pdPASS);
    EXPECT_EQ(xTaskCreate(idle_task, "Log sistema", 512, nullptr, 1, nullptr), pdPASS);
    const size_t after_tasks = xPortGetFreeHeapSize();
    for (int i = 0; i < 5; ++i) EXPECT_NE(xSemaphoreCreateMutex(), nullptr);
    const size_t after_mutexes = xPortGetFreeHeapSize();
    std::printf(
        "heap: %zu total; 1024-word task %zu; three tasks %zu; five mutexes %zu; free %zu\n", start,
        start - after_menu, start - after_tasks, after_tasks - after_mutexes, after_mutexes);
    EXPECT_GE(start - after_menu, 4096U);
    // Fill the heap: creation then fails with a NULL handle.
    int made = 0;
    while (xSemaphoreCreateMutex() != nullptr) ++made;
    EXPECT_GT(made, 0);
    EXPECT_EQ(xSemaphoreCreateMutex(), nullptr);
    EXPECT_NE(xTaskCreate(idle_task, "late", 512, nullptr, 1, nullptr), pdPASS);
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

// ---- Determinism ----
uint64_t trace_of_one_run() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    {
      sim::Board b;
      install_kernel_handlers(b);
      b.boot([] {
        for (uintptr_t i = 0; i < 3; ++i) {
          xTaskCreate(spinner, "spin", 256, reinterpret_cast<void*>(i), 1, nullptr);
        }
        xTaskCreate(sleeper, "sleep", 256, nullptr, 1, nullptr);
        vTaskStartScheduler();
      });
      b.run_for(sim::seconds(2));
      const uint64_t h = b.trace_hash() ^ b.cpu().taken() ^ (b.now() << 1);
      (void)!write(fds[1], &h, sizeof h);
    }
    _exit(0);
  }
  close(fds[1]);
  uint64_t h = 0;
  (void)!read(fds[0], &h, sizeof h);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return h;
}

TEST(Board, TwoRunsOfTheSameProgramGiveIdenticalTraces) {
  const uint64_t first = trace_of_one_run();
  const uint64_t second = trace_of_one_run();
  EXPECT_NE(first, 0U);
  EXPECT_EQ(first, second);
}

// ---- Faults the board reports ----
void blocking_handler() {
  vTaskDelay(1);
}

TEST(BoardDeathTest, ABlockingCallFromAHandlerIsReported) {
  EXPECT_DEATH(
      {
        sim::Board b;
        install_kernel_handlers(b);
        b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, blocking_handler);
        b.boot([] {
          NVIC_EnableIRQ(TIMER0_IRQn);
          NVIC_SetPendingIRQ(TIMER0_IRQn);
        });
        b.run_for(sim::ms(1));
      },
      "blocking operation was called from an interrupt handler");
}

}  // namespace

// External names, so that the report's stacks name them.
void watchdog_sleeper_task(void*) {
  for (;;) vTaskDelay(2);
}
void watchdog_hog_task(void*) {
  vTaskDelay(10);
  volatile uint64_t n = 0;
  for (;;) n = n + 1;  // no register access and no spin hint
}

namespace {

// The report shows where each suspended task stopped, from its own frames.
TEST(BoardDeathTest, TheWatchdogShowsTheStacksOfTheSuspendedTasks) {
  EXPECT_DEATH(
      {
        setenv("TAVREL_WATCHDOG_S", "1", 1);
        sim::Board b;
        install_kernel_handlers(b);
        b.boot([] {
          SystemInit();
          xTaskCreate(watchdog_sleeper_task, "sleeper", 256, nullptr, 2, nullptr);
          xTaskCreate(watchdog_hog_task, "hog", 256, nullptr, 1, nullptr);
          vTaskStartScheduler();
        });
        b.run_for(sim::ms(100));
      },
      // A frame line never starts with '-', a section's heading does; the
      // frames may name paths that hold one.
      "\\(suspended\\) ---\n([^-\n][^\n]*\n)*[^-\n][^\n]*watchdog_sleeper_task.*running context");
}

TEST(BoardDeathTest, AContextThatRunsWithoutVirtualTimeMovingIsCaught) {
  EXPECT_DEATH(
      {
        setenv("TAVREL_WATCHDOG_S", "1", 1);
        sim::Board b;
        b.boot([] {
          volatile uint64_t n = 0;
          for (;;) n = n + 1;  // no register access and no spin hint
        });
        b.run_for(sim::ms(1));
      },
      "watchdog");
}

}  // namespace
