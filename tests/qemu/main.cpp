// Proof of the Cortex-M3 kernel port on an emulated core (QEMU, MPS2 AN385),
// with the kernel core, heap and port as the station builds them. main checks
// the masking before the scheduler and measures the heap; a controller task at
// the highest priority then runs the phases one after another, creating the
// tasks each phase needs. The kernel here starts its tick count shortly before
// the 32-bit wrap. Every check prints PASS or FAIL; the emulator's exit status
// is the number of failures.
#include <cstdint>

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "queue.h"
#include "semihost.h"
#include "semphr.h"
#include "startup.h"
#include "task.h"

// Volatile because handlers write it while tasks and main poll it. Each handler owns one slot, and
// the test clears a slot only while that line is not pending.
volatile uint32_t g_irq_runs[kTestIrqCount];

void test_irq_0() {
  g_irq_runs[0] = g_irq_runs[0] + 1;
}
void test_irq_1() {
  g_irq_runs[1] = g_irq_runs[1] + 1;
}
void test_irq_2() {
  g_irq_runs[2] = g_irq_runs[2] + 1;
}
void test_irq_3() {
  g_irq_runs[3] = g_irq_runs[3] + 1;
}

namespace {

using semihost::Line;

// ---- Verdicts ----

uint32_t g_passed = 0;
// Only main and the controller task report verdicts, directly or through spawn, so the counters
// need no lock. Helper tasks leave their findings in volatile variables for the controller to
// check.
uint32_t g_failed = 0;

// The caller has already written the detail text; it is ended only on failure, to follow the FAIL
// line. A negative tag means no tag, so a tag that should be shown must be 0 or more.
void verdict(bool ok, const char* what, int32_t tag, Line& detail) {
  Line line;
  line << (ok ? "PASS " : "FAIL ") << what;
  if (tag >= 0) line << " [" << tag << "]";
  line.end();
  if (!ok) detail.end();
  ++(ok ? g_passed : g_failed);
}

void check(bool ok, const char* what, int32_t tag = -1) {
  Line detail;
  detail << "     (condition false)";
  verdict(ok, what, tag, detail);
}

void check_eq(uint32_t got, uint32_t expected, const char* what, int32_t tag = -1) {
  Line detail;
  detail << "     got " << got << ", expected " << expected;
  verdict(got == expected, what, tag, detail);
}

// Both limits belong to the accepted range.
void check_range(uint32_t got, uint32_t low, uint32_t high, const char* what, int32_t tag = -1) {
  Line detail;
  detail << "     got " << got << ", expected " << low << ".." << high;
  verdict(got >= low && got <= high, what, tag, detail);
}

void phase(const char* name) {
  Line line;
  line << "-- " << name;
  line.end();
}

// The status is capped because a process exit status commonly keeps only eight bits: 256 failures
// would come out as 0 and look like success.
[[noreturn]] void finish() {
  Line line;
  line << "kernel_qemu: " << g_passed << " passed, " << g_failed << " failed";
  line.end();
  semihost::exit(g_failed > 255 ? 255 : g_failed);
}

}  // namespace

// A kernel invariant failed: the image ends with a failing verdict.
extern "C" void vAssertCalled(const char* pcFile, int iLine) {
  // The counters are left alone, as the kernel state is no longer dependable at this point; the
  // status is 255 whatever passed before.
  Line line;
  line << "FAIL kernel assertion at " << pcFile << ":" << iLine;
  line.end();
  semihost::exit(255);
}

namespace {

// ---- Tasks ----

constexpr unsigned long kControllerPriority = 4;
// Stack sizes are given in words, so 80 words are 320 bytes.
constexpr unsigned short kSmallStack = 80;
constexpr size_t kHeapLimit = 18 * 1024;
constexpr uint32_t kWordBytes = sizeof(portSTACK_TYPE);

constexpr int kMaxTasks = 48;
// Handles for the stack check near the end. No task is deleted during the run, so they stay valid.
xTaskHandle g_tasks[kMaxTasks];
int g_task_count = 0;

// Priorities passed here stay below the controller's, so a task spawned by the controller does not
// run until the controller blocks. The phases rely on this to prepare several tasks before the
// first one starts. A failed creation ends the whole run, since later steps need the handle.
xTaskHandle spawn(pdTASK_CODE code, const char* name, unsigned short words, unsigned long priority,
                  uintptr_t arg = 0) {
  xTaskHandle handle = nullptr;
  if (xTaskCreate(code, name, words, reinterpret_cast<void*>(arg), priority, &handle) != pdPASS) {
    check(false, "creating a test task");
    finish();
  }
  if (g_task_count < kMaxTasks) g_tasks[g_task_count++] = handle;
  return handle;
}

// A task function must not return in this kernel. The loop is needed because vTaskDelay treats
// portMAX_DELAY as a long but finite delay. A parked task keeps its stack and control block, so
// its heap stays in use.
[[noreturn]] void park() {
  for (;;) vTaskDelay(portMAX_DELAY);
}

portTickType ticks() {
  return xTaskGetTickCount();
}

// Records of what the helper tasks saw, in the order they saw it.
volatile uint32_t g_log[32];
volatile uint32_t g_log_len = 0;
volatile uint32_t g_log_tick[32];

// The critical section keeps the id, the tick and the length together when another task could
// preempt in between. Events after the 32nd are dropped.
void log_event(uint32_t id) {
  taskENTER_CRITICAL();
  if (g_log_len < 32) {
    g_log[g_log_len] = id;
    g_log_tick[g_log_len] = ticks();
    g_log_len = g_log_len + 1;
  }
  taskEXIT_CRITICAL();
}

// Old entries stay in the arrays but are out of reach, since readers go by the length.
void clear_log() {
  g_log_len = 0;
}

// Length, ids and order must all match, so an extra event fails the comparison as much as a
// missing one.
bool log_is(const uint32_t* expected, uint32_t n) {
  if (g_log_len != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (g_log[i] != expected[i]) return false;
  }
  return true;
}

xSemaphoreHandle g_mutex;        // plain: inheritance, and the first of two held
xSemaphoreHandle g_mutex_b;      // plain: the second of two held
xSemaphoreHandle g_mutex_timed;  // plain: timed waits
xSemaphoreHandle g_mutex_order;  // plain: order of waiters
xSemaphoreHandle g_recursive;    // recursive

// Heap figures measured in main.
uint32_t g_mutex_cost = 0;
uint32_t g_cost_1024 = 0;
// Basis for predicting other tasks: the control block costs the same, so a task of w words should
// cost this minus (512 - w) * 4 bytes. For 80 words that is 1728 bytes less.
uint32_t g_cost_512 = 0;
size_t g_free_before_start = 0;
xTaskHandle g_controller = nullptr;

// ---- Interrupt lines pended by the test ----

struct IrqCase {
  uint32_t priority;  // 0..31, as NVIC_SetPriority takes it
  bool runs_in_critical;
  const char* what;
};
// A lower number is more urgent, and BASEPRI holds back its own level and the numbers above it.
// The position in this table is also the handler number and the slot in g_irq_runs; some checks
// name slots 0, 2 and 3 directly, so the order matters.
constexpr IrqCase kIrqCases[kTestIrqCount] = {
    {0, true, "priority 0 is taken inside a critical section"},
    {4, true, "priority 4, above the system-call mask, is taken inside a critical section"},
    {5, false, "priority 5, at the system-call mask, waits for the critical section to end"},
    {31, false, "priority 31, the kernel's, waits for the critical section to end"},
};

IRQn_Type test_irq(int i) {
  return static_cast<IRQn_Type>(kTestIrqFirst + i);
}

// The barriers complete the write to the interrupt controller and let an unmasked interrupt be
// taken before the next instruction. Without them the caller could read the run count too early.
void pend(int i) {
  NVIC_SetPendingIRQ(test_irq(i));
  __DSB();
  __ISB();
}

// ---- Phase: the scheduler has started ----

void phase_start() {
  phase("scheduler start");
  // main pended this line while the kernel's mask was up, and it stayed pending until the first
  // task ran unmasked.
  check_eq(g_irq_runs[3], 1, "the kernel-priority interrupt held before the start ran after it");
  check_eq(__get_BASEPRI(), 0, "tasks run with nothing masked");
  check(xTaskGetCurrentTaskHandle() == g_controller, "the highest-priority task runs first");
  check_eq(static_cast<uint32_t>(xTaskGetSchedulerState()), taskSCHEDULER_RUNNING,
           "scheduler state: running");
  check_eq(uxTaskGetNumberOfTasks(), 4, "the idle task joined the three created in main");
  // The free size was noted right before the scheduler start, and no test task has been created
  // since, so the difference belongs to the idle task alone.
  const uint32_t idle_cost = g_free_before_start - xPortGetFreeHeapSize();
  check_eq(idle_cost, g_cost_512 - (512 - configMINIMAL_STACK_SIZE) * kWordBytes,
           "the idle task takes a control block and configMINIMAL_STACK_SIZE words");
  Line line;
  line << "heap: idle task " << idle_cost << " bytes";
  line.end();
  check_range(ticks(), configINITIAL_TICK_COUNT, configINITIAL_TICK_COUNT + 2,
              "the tick count starts from its initial value");
  // The counter runs from the reload value down to 0, so 98999 makes a period of 99000 clocks.
  check_eq(SysTick->LOAD, 98999, "SysTick reload: configCPU_CLOCK_HZ / configTICK_RATE_HZ - 1");
  // The three low bits are enable, interrupt enable and clock source.
  check_eq(SysTick->CTRL & 7U, 7, "SysTick counts the core clock, with its interrupt");
  // The upper half of the register holds PendSV in its low byte and SysTick in its high byte. With
  // five priority bits, level 31 is stored as 31 << 3 = 0xF8.
  check_eq(SCB->SHPR3 >> 16, 0xF8F8, "PendSV and SysTick at the lowest priority, 0xF8");
}

// ---- Phase: delays ----

void phase_delays() {
  phase("delays");
  constexpr portTickType kDelays[] = {1, 2, 5, 13};
  for (const portTickType n : kDelays) {
    // Without this a tick could fall between reading t0 and starting the delay, and the measured
    // length would be n + 1.
    vTaskDelay(1);  // start just after a tick
    const portTickType t0 = ticks();
    vTaskDelay(n);
    check_eq(ticks() - t0, n, "vTaskDelay(n) wakes after n ticks", static_cast<int32_t>(n));
  }

  // A period already over: no sleep, and the reference still advances.
  vTaskDelay(1);
  const portTickType t0 = ticks();
  // The wake time is t0 - 10 + 7 = t0 - 3, which has passed. The call must not sleep, yet it must
  // move the reference to t0 - 3 so that later periods keep their grid.
  portTickType last = t0 - 10;
  vTaskDelayUntil(&last, 7);
  check(ticks() == t0 && last == t0 - 3, "vTaskDelayUntil past its wake time returns at once");
}

// ---- Phase: delays across the tick-count wrap ----

volatile portTickType g_wrap_start[2];

// Each wake is computed from the previous reference and not from the current time, so the wakes
// stay at 7, 14, 21 and 28 ticks after the start.
void periodic_task(void*) {
  portTickType last = ticks();
  g_wrap_start[0] = last;
  for (int k = 0; k < 4; ++k) {
    vTaskDelayUntil(&last, 7);
    log_event(1);
  }
  park();
}

void one_shot_task(void*) {
  g_wrap_start[1] = ticks();
  vTaskDelay(15);
  log_event(2);
  park();
}

void phase_wrap() {
  phase("tick-count wrap");
  const portTickType now = ticks();
  // Outside this range the subtraction below would wrap to a huge delay and the run would seem to
  // hang, so the phase reports a failure and is skipped.
  if (now < configINITIAL_TICK_COUNT || now > UINT32_MAX - 12) {
    check(false, "the tick count is still ahead of the wrap");
    return;
  }
  // Ends at UINT32_MAX - 11, which is 2^32 - 12. The guard above ensures a delay of at least one
  // tick.
  vTaskDelay(UINT32_MAX - 12 - now + 1);  // to 12 ticks before the wrap
  clear_log();
  spawn(periodic_task, "periodic", kSmallStack, 3);
  spawn(one_shot_task, "oneshot", kSmallStack, 3);
  const portTickType t0 = ticks();
  check_eq(t0, 0U - 12U, "12 ticks before the wrap");
  // Both helpers get their first run here, still in tick t0, because the controller outranks them
  // until it sleeps.
  vTaskDelay(40);
  const portTickType t1 = ticks();
  check_eq(t1 - t0, 40, "a delay across the wrap lasts its ticks");
  // Twelve ticks lead to 0 and the remaining 28 follow it.
  check_eq(t1, 28, "the tick count went through 0 and on");
  check(g_wrap_start[0] == t0 && g_wrap_start[1] == t0, "both helpers started with the phase");
  // Periodic wakes at +7 (before the wrap), +14, +21, +28; the one-shot at +15.
  const uint32_t order[] = {1, 1, 2, 1, 1};
  const portTickType offsets[] = {7, 14, 15, 21, 28};
  check(log_is(order, 5), "wakes before and after the wrap come in time order");
  for (uint32_t i = 0; i < 5 && i < g_log_len; ++i) {
    // The unsigned sum wraps just as the tick count does: t0 + 7 is still 5 ticks before the wrap,
    // t0 + 14 is tick 2.
    check_eq(g_log_tick[i], t0 + offsets[i], "wake tick", static_cast<int32_t>(offsets[i]));
  }
}

// ---- Phase: vTaskDelay(0) passes the processor to a peer ----

void yield_task(void* arg) {
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  for (int k = 0; k < 6; ++k) {
    log_event(id);
    vTaskDelay(0);
  }
  park();
}

void phase_yield() {
  phase("yield");
  vTaskDelay(1);
  portTickType t0 = ticks();
  // The controller is alone at its priority, so there is no peer to pass the processor to.
  vTaskDelay(0);
  check_eq(ticks(), t0, "vTaskDelay(0) without a ready peer returns at once");

  clear_log();
  // Starts the helpers just after a tick, which leaves them nearly a whole tick for their twelve
  // turns.
  vTaskDelay(1);
  spawn(yield_task, "yield1", kSmallStack, 3, 1);
  spawn(yield_task, "yield2", kSmallStack, 3, 2);
  t0 = ticks();
  vTaskDelay(3);
  const uint32_t order[] = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
  check(log_is(order, 12), "two equal-priority tasks alternate at each vTaskDelay(0)");
  // With the first and last events both in t0, no tick interrupt can have caused the switches in
  // between.
  check(g_log_len == 12 && g_log_tick[0] == t0 && g_log_tick[11] == t0,
        "all turns within one tick: passed by the yields, not by the tick");
}

// ---- Phase: time slicing ----

constexpr uint32_t kSpinners = 3;
constexpr portTickType kSliceTicks = 300;
volatile bool g_spin_go = false;
volatile bool g_spin_stop = false;
volatile uint32_t g_spin_count[kSpinners];
// Starts at a value that is no spinner's id, so the very first spinner also counts as a turn.
volatile uint32_t g_last_spinner = kSpinners;
volatile uint32_t g_turns = 0;
// Only the first 64 turns are recorded; g_turns goes on counting beyond them.
volatile uint32_t g_turn_seq[64];

// Two spinners are created in main and sleep tick by tick until the go flag is set, which keeps
// them from using up processor time in the earlier phases. Once started they do not block, so only
// the tick can move the processor from one to the next.
void spinner(void* arg) {
  const auto me = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  while (!g_spin_go) vTaskDelay(1);
  while (!g_spin_stop) {
    g_spin_count[me] = g_spin_count[me] + 1;
    if (g_last_spinner != me) {
      g_last_spinner = me;
      if (g_turns < 64) g_turn_seq[g_turns] = me;
      g_turns = g_turns + 1;
    }
  }
  park();
}

void phase_time_slicing() {
  phase("time slicing");
  spawn(spinner, "spin3", 128, 1, 2);
  g_spin_go = true;
  const portTickType t0 = ticks();
  vTaskDelay(kSliceTicks);
  // Nobody counts at this moment, since the controller outranks the spinners. They see the flag
  // during the two-tick delay below and park before their counts are read.
  g_spin_stop = true;
  check_eq(ticks() - t0, kSliceTicks, "the controller slept through the slicing");
  vTaskDelay(2);

  uint32_t total = 0;
  for (uint32_t i = 0; i < kSpinners; ++i) total += g_spin_count[i];
  for (uint32_t i = 0; i < kSpinners; ++i) {
    // The product is taken in 64 bits because a count above 4294967 times 1000 no longer fits in
    // 32.
    const uint32_t per_mille =
        static_cast<uint32_t>((static_cast<uint64_t>(g_spin_count[i]) * 1000U) / total);
    check_range(per_mille, 300, 367, "each of three spinning tasks gets a third (per mille)",
                static_cast<int32_t>(i));
  }
  // One switch a tick; the first and last slices may be partial.
  check_range(g_turns, kSliceTicks - 6, kSliceTicks + 3, "one turn a tick");
  bool rotates = g_turn_seq[0] != g_turn_seq[1] && g_turn_seq[1] != g_turn_seq[2] &&
                 g_turn_seq[0] != g_turn_seq[2];
  // The first three turns must be three different spinners, and each later one must repeat the
  // turn three places before it, as in 0 1 2 0 1 2. The bound 64 is the recorded part.
  for (uint32_t i = 0; i + 3 < 64 && i + 3 < g_turns; ++i) {
    if (g_turn_seq[i + 3] != g_turn_seq[i]) rotates = false;
  }
  check(rotates, "turns go round-robin in a fixed order");
}

// ---- Phase: priority inheritance and hand-over ----

volatile bool g_low_holds = false;
volatile bool g_low_release = false;
constexpr uint32_t kLow = 1;
constexpr uint32_t kHigh = 2;

// Spins instead of sleeping while it holds the mutex, so it is still running when the flag is set.
// It logs after the give, which shows whether the waiter ran before the give returned.
void low_holder(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  g_low_holds = true;
  while (!g_low_release) {
  }
  xSemaphoreGive(g_mutex);
  log_event(kLow);
  park();
}

// Logs while it holds the mutex, then frees it for the checks that follow.
void high_waiter(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  log_event(kHigh);
  xSemaphoreGive(g_mutex);
  park();
}

void phase_inheritance() {
  phase("mutex: inheritance and hand-over");
  clear_log();
  const xTaskHandle low = spawn(low_holder, "low", kSmallStack, 1);
  vTaskDelay(2);
  check(g_low_holds, "the low-priority task holds the mutex");
  spawn(high_waiter, "high", kSmallStack, 2);
  vTaskDelay(2);
  // The waiter has started and blocked by now; an empty log shows it did not get past the take.
  check_eq(g_log_len, 0, "the higher-priority task waits while the mutex is held");
  check_eq(uxTaskPriorityGet(low), 2, "the holder runs at its waiter's priority");
  check(xQueueGetMutexHolder(g_mutex) == low, "the holder is known");
  // On the give the mutex passes to the waiter, the holder falls back to priority 1 and is
  // preempted before its own log line. That is why kHigh has to come first.
  g_low_release = true;
  vTaskDelay(2);
  const uint32_t order[] = {kHigh, kLow};
  check(log_is(order, 2), "the give hands the mutex to the waiter, which runs at once");
  check_eq(uxTaskPriorityGet(low), 1, "the old holder is back at its own priority");
  // A mutex is a queue of one item: a count of 1 means free, 0 means held.
  check_eq(uxQueueMessagesWaiting(g_mutex), 1, "the mutex is free after the waiter's give");
  check_eq(static_cast<uint32_t>(xSemaphoreGive(g_mutex)), pdFAIL, "giving a free mutex fails");
}

// ---- Phase: timed waits ----

volatile bool g_timed_holds = false;
volatile bool g_timed_release = false;
volatile uint32_t g_timed_max_priority = 0;

// Samples its own priority once a tick, because the raise lasts only while the controller waits
// and cannot be observed by the controller itself. Sleeping between samples leaves the mutex held.
void timed_holder(void*) {
  xSemaphoreTake(g_mutex_timed, portMAX_DELAY);
  g_timed_holds = true;
  while (!g_timed_release) {
    const uint32_t p = uxTaskPriorityGet(nullptr);
    if (p > g_timed_max_priority) g_timed_max_priority = p;
    vTaskDelay(1);
  }
  xSemaphoreGive(g_mutex_timed);
  park();
}

void phase_timeout() {
  phase("mutex: timed waits");
  const xTaskHandle holder = spawn(timed_holder, "timed", kSmallStack, 1);
  vTaskDelay(2);
  check(g_timed_holds, "a low-priority task holds the mutex");
  // Aligns the start to a tick, so that the timeout measures exactly 5.
  vTaskDelay(1);
  portTickType t0 = ticks();
  const portBASE_TYPE taken = xSemaphoreTake(g_mutex_timed, 5);
  check(taken == pdFALSE, "a timed take of a held mutex fails");
  check_eq(ticks() - t0, 5, "it gives up after its 5 ticks");
  check_eq(g_timed_max_priority, kControllerPriority,
           "the holder ran at the waiter's priority meanwhile");
  // The mutex is still held here; only the waiter has gone, so the raised priority has lost its
  // reason.
  check_eq(uxTaskPriorityGet(holder), 1, "the holder dropped back when the waiter gave up");
  t0 = ticks();
  check(xSemaphoreTake(g_mutex_timed, 0) == pdFALSE && ticks() == t0,
        "a take without waiting fails at once");
  g_timed_release = true;
  // The holder may be in its one-tick sleep and needs time to see the flag and give.
  vTaskDelay(3);
  check(xSemaphoreTake(g_mutex_timed, 5) == pdPASS, "the mutex can be taken once given");
  xSemaphoreGive(g_mutex_timed);
}

// ---- Phase: a holder of two mutexes ----

volatile bool g_two_holds = false;
volatile bool g_two_step = false;
volatile bool g_two_done = false;
volatile uint32_t g_two_priority_after_first = 0;
volatile uint32_t g_two_priority_after_last = 0;
volatile bool g_two_waiter_got = false;

// The waiter will block on the mutex taken first, while the other one is given first. The raised
// priority is owed to a mutex still held at that give and must survive it.
void two_holder(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  xSemaphoreTake(g_mutex_b, portMAX_DELAY);
  g_two_holds = true;
  while (!g_two_step) {
  }
  xSemaphoreGive(g_mutex_b);
  g_two_priority_after_first = uxTaskPriorityGet(nullptr);
  while (!g_two_done) {
  }
  // The waiter has priority 3 and runs as soon as this give hands the mutex over. The priority on
  // the next line is read only after the waiter has parked, so it shows the holder's own level of
  // 1.
  xSemaphoreGive(g_mutex);
  g_two_priority_after_last = uxTaskPriorityGet(nullptr);
  park();
}

void two_waiter(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  g_two_waiter_got = true;
  xSemaphoreGive(g_mutex);
  park();
}

void phase_two_mutexes() {
  // Needs g_mutex free at the start, as the inheritance phase leaves it.
  phase("mutex: a holder of two");
  spawn(two_holder, "two", kSmallStack, 1);
  vTaskDelay(2);
  check(g_two_holds, "the low-priority task holds both mutexes");
  spawn(two_waiter, "twowait", kSmallStack, 3);
  vTaskDelay(2);
  // The holder spins at the raised priority 3 until it sees this flag. The first give then changes
  // nothing for the waiter, which still needs g_mutex.
  g_two_step = true;
  vTaskDelay(2);
  check_eq(g_two_priority_after_first, 3,
           "giving the other mutex keeps the priority inherited through the first");
  g_two_done = true;
  vTaskDelay(2);
  check(g_two_waiter_got, "the waiter got the mutex at the holder's last give");
  check_eq(g_two_priority_after_last, 1, "the holder dropped back at its last give");
}

// ---- Phase: order of waiters ----

void order_waiter(void* arg) {
  xSemaphoreTake(g_mutex_order, portMAX_DELAY);
  log_event(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
  xSemaphoreGive(g_mutex_order);
  park();
}

void phase_waiter_order() {
  phase("mutex: order of waiters");
  clear_log();
  check(xSemaphoreTake(g_mutex_order, 0) == pdPASS, "the controller takes the mutex");
  // Waiters arrive in this order with these priorities.
  struct Arrival {
    uint32_t id;
    unsigned long priority;
  };
  // Ids follow arrival, priorities alternate. The two tasks of priority 2 go first in arrival
  // order, then the two of priority 1, which gives 2, 4, 1, 3.
  constexpr Arrival kArrivals[] = {{1, 1}, {2, 2}, {3, 1}, {4, 2}};
  for (const Arrival& a : kArrivals) {
    spawn(order_waiter, "waiter", kSmallStack, a.priority, a.id);
    vTaskDelay(1);  // it runs and blocks on the mutex
  }
  check_eq(g_log_len, 0, "all four wait");
  xSemaphoreGive(g_mutex_order);
  // The controller has the highest priority and has not blocked since the give, so a mutex merely
  // marked free would still be there to take.
  check(xSemaphoreTake(g_mutex_order, 0) == pdFALSE,
        "the give hands the mutex over: the giver cannot take it straight back");
  vTaskDelay(3);
  const uint32_t order[] = {2, 4, 1, 3};
  check(log_is(order, 4), "waiters are served by priority, then in arrival order");
  check_eq(uxQueueMessagesWaiting(g_mutex_order), 1, "free after the last waiter's give");
}

// ---- Phase: recursive mutex ----

volatile portBASE_TYPE g_rec_foreign_give = pdPASS;
volatile bool g_rec_got = false;
volatile bool g_rec_nested = false;
volatile bool g_rec_done = false;

// The give at the top comes before any take, so this task is not the holder. Its result starts as
// pdPASS, and a pdFAIL seen later also proves that the task ran. The two gives at the end balance
// the two takes.
void recursive_waiter(void*) {
  g_rec_foreign_give = xSemaphoreGiveRecursive(g_recursive);
  xSemaphoreTakeRecursive(g_recursive, portMAX_DELAY);
  g_rec_got = true;
  g_rec_nested = xSemaphoreTakeRecursive(g_recursive, 0) == pdPASS;
  xSemaphoreGiveRecursive(g_recursive);
  xSemaphoreGiveRecursive(g_recursive);
  g_rec_done = true;
  park();
}

void phase_recursive() {
  phase("recursive mutex");
  bool nested = true;
  // After a failed take the short circuit skips the rest.
  for (int k = 0; k < 3; ++k) nested = nested && xSemaphoreTakeRecursive(g_recursive, 0) == pdPASS;
  check(nested, "the holder takes it three times over");
  spawn(recursive_waiter, "recwait", kSmallStack, 2);
  vTaskDelay(1);
  check(g_rec_foreign_give == pdFAIL, "a give by a task that does not hold it fails");
  // Three takes need three gives. The first two only lower the nesting count, and the delay after
  // each gives the waiter a chance to run if the mutex had been released too early.
  for (int k = 1; k <= 2; ++k) {
    xSemaphoreGiveRecursive(g_recursive);
    vTaskDelay(1);
    check(!g_rec_got, "another task still waits after an inner give", k);
  }
  xSemaphoreGiveRecursive(g_recursive);
  vTaskDelay(1);
  check(g_rec_got, "it gets the mutex at the last give");
  check(g_rec_nested && g_rec_done, "the new holder nests and releases it too");
  check(xSemaphoreGiveRecursive(g_recursive) == pdFAIL, "a free recursive mutex cannot be given");
  check(xSemaphoreTakeRecursive(g_recursive, 0) == pdPASS, "it is free again");
  xSemaphoreGiveRecursive(g_recursive);
}

// ---- Phase: stack high-water marks ----

volatile uint32_t g_scratch_sum = 0;

// The volatile array forces the compiler to write 40 words to the stack, so the mark has something
// definite to show.
void stack_user(void*) {
  volatile uint32_t scratch[40];
  for (uint32_t i = 0; i < 40; ++i) scratch[i] = i;
  g_scratch_sum = scratch[0] + scratch[39];
  park();
}

void phase_stack_marks() {
  phase("stack high-water marks");
  const xTaskHandle user = spawn(stack_user, "stackuse", kSmallStack, 3);
  // Below the aligned top: one unused word, the 8-word exception frame and
  // r4-r11 of the first context.
  check_eq(uxTaskGetStackHighWaterMark(user), kSmallStack - 18,
           "a task not yet run has all but its first context still filled");
  vTaskDelay(1);
  // The array alone takes 40 words below the first context, so at most 80 - 18 - 40 = 22 can
  // remain.
  check(uxTaskGetStackHighWaterMark(user) <= kSmallStack - 18 - 40,
        "the mark follows the deepest use");
  // A null handle stands for the calling task. The loop covers the tasks recorded by spawn, which
  // do not include the idle task.
  uint32_t least = uxTaskGetStackHighWaterMark(nullptr);
  for (int i = 0; i < g_task_count; ++i) {
    const uint32_t mark = uxTaskGetStackHighWaterMark(g_tasks[i]);
    if (mark < least) least = mark;
  }
  Line line;
  line << "stack: least words left unused by any task " << least;
  line.end();
  check(least >= 16, "every test task kept at least 16 words unused");
}

// ---- Phase: critical sections against interrupt priorities ----

void phase_critical_sections() {
  phase("critical sections");
  uint32_t in_critical[kTestIrqCount];
  for (int i = 0; i < kTestIrqCount; ++i) g_irq_runs[i] = 0;
  taskENTER_CRITICAL();
  for (int i = 0; i < kTestIrqCount; ++i) pend(i);
  // The counts are copied inside the section, as leaving it lets the held interrupts run and would
  // hide which ones had to wait.
  for (int i = 0; i < kTestIrqCount; ++i) in_critical[i] = g_irq_runs[i];
  taskEXIT_CRITICAL();
  // Makes the lowered mask take effect before the counts are read again.
  __ISB();
  for (int i = 0; i < kTestIrqCount; ++i) {
    check_eq(in_critical[i], kIrqCases[i].runs_in_critical ? 1 : 0, kIrqCases[i].what);
    // Holds for all four lines: an interrupt held back is delayed, neither lost nor doubled.
    check_eq(g_irq_runs[i], 1, "taken exactly once by the end of the section", i);
  }

  g_irq_runs[3] = 0;
  taskENTER_CRITICAL();
  taskENTER_CRITICAL();
  pend(3);
  taskEXIT_CRITICAL();
  // The inner exit only lowers the nesting count, so the mask must still be up here.
  const uint32_t after_inner = g_irq_runs[3];
  taskEXIT_CRITICAL();
  __ISB();
  check(after_inner == 0 && g_irq_runs[3] == 1, "nested sections unmask at the outermost exit");

  g_irq_runs[2] = 0;
  // Returns the mask in force before the call, 0 here because no section is open. Handing that
  // value back is what lets the pending interrupt through.
  const unsigned long mask = portSET_INTERRUPT_MASK_FROM_ISR();
  pend(2);
  const uint32_t masked = g_irq_runs[2];
  portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
  __ISB();
  check(mask == 0 && masked == 0 && g_irq_runs[2] == 1,
        "the handler mask holds the system-call priority and restores the previous mask");
}

// ---- Phase: heap exhaustion ----

void filler(void*) {
  park();
}

void phase_heap_exhaustion() {
  phase("heap exhaustion");
  size_t before = xPortGetFreeHeapSize();
  // The fillers only occupy heap. The controller does not block in this phase, so they do not get
  // to run.
  spawn(filler, "filler", kSmallStack, 0);
  const uint32_t filler_cost = before - xPortGetFreeHeapSize();
  check_eq(filler_cost, g_cost_512 - (512 - kSmallStack) * kWordBytes,
           "a task costs its control block and its stack");
  const uint32_t tasks_before = uxTaskGetNumberOfTasks();
  uint32_t fillers = 0;
  // Fill until 200 bytes can be carved out of what remains.
  while (xPortGetFreeHeapSize() >= filler_cost + 208 && fillers < 40) {
    spawn(filler, "filler", kSmallStack, 0);
    ++fillers;
  }
  const size_t left = xPortGetFreeHeapSize();
  // A block costs its size plus 8 bytes of header: with 504 bytes left, 296 are requested, 304 are
  // used and 200 remain. The loop above stops with at least 208 bytes left when it starts with
  // enough.
  if (left > 208) check(pvPortMalloc(left - 208) != nullptr, "carving the rest of the heap");
  check_eq(xPortGetFreeHeapSize(), 200, "200 bytes left");

  // Two neighbouring blocks of 120 and 80 bytes, freed again.
  void* const first = pvPortMalloc(112);
  void* const second = pvPortMalloc(72);
  check(first != nullptr && second != nullptr && xPortGetFreeHeapSize() == 0,
        "two blocks take the 200 bytes");
  vPortFree(first);
  vPortFree(second);
  // The request needs 192 + 8 = 200 bytes in one piece, but the largest free piece is 120.
  check(pvPortMalloc(192) == nullptr && xPortGetFreeHeapSize() == 200,
        "freed neighbours are not merged: 200 free bytes in two blocks cannot serve 200");
  // With its header this takes 40 bytes, which fits both the 120-byte and the 80-byte block.
  void* const small = pvPortMalloc(32);
  check(small == second, "best fit: the smaller free block serves a request both can");
  vPortFree(small);

  // Room for a control block, not for a stack.
  xTaskHandle handle = &handle;
  // The handle points at itself beforehand, so a null afterwards shows that the failed creation
  // cleared it. A stack of 320 bytes cannot fit in the 200 that remain.
  signed portBASE_TYPE result = xTaskCreate(filler, "late", kSmallStack, nullptr, 0, &handle);
  check(result == errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY && handle == nullptr,
        "creation fails with a NULL handle when the stack does not fit");
  check_eq(xPortGetFreeHeapSize(), 200, "the control block taken for it is given back");

  uint32_t mutexes = 0;
  while (mutexes < 10 && xSemaphoreCreateMutex() != nullptr) ++mutexes;
  // The division drops any remainder, so together with the check for an empty heap below it holds
  // only if the cost of a mutex divides 200 exactly.
  check_eq(mutexes, 200 / g_mutex_cost, "the 200 bytes, given-back block included, hold mutexes");
  check_eq(xPortGetFreeHeapSize(), 0, "the heap is full");

  // Set to a non-null value again; this time there is no room even for the control block.
  handle = &handle;
  result = xTaskCreate(filler, "late", kSmallStack, nullptr, 0, &handle);
  check(result == errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY && handle == nullptr,
        "creation fails with a NULL handle on a full heap");
  check(xSemaphoreCreateMutex() == nullptr && xSemaphoreCreateRecursiveMutex() == nullptr,
        "mutex creation gives NULL on a full heap");
  check_eq(uxTaskGetNumberOfTasks(), tasks_before + fillers, "failed creations add no task");
  before = xPortGetFreeHeapSize();
  check(pvPortMalloc(1) == nullptr && xPortGetFreeHeapSize() == before,
        "an allocation on a full heap fails");
}

// The order matters. The wrap phase needs the count still ahead of the wrap, the stack check comes
// after the phases whose tasks it measures, and the heap phase is last because nothing can be
// created after it.
void controller(void*) {
  phase_start();
  phase_delays();
  phase_wrap();
  phase_yield();
  phase_time_slicing();
  phase_inheritance();
  phase_timeout();
  phase_two_mutexes();
  phase_waiter_order();
  phase_recursive();
  phase_stack_marks();
  phase_critical_sections();
  phase_heap_exhaustion();
  finish();
}

}  // namespace

int main() {
  phase("before the scheduler");
  check_eq(__get_BASEPRI(), 0, "nothing is masked at reset");
  // Has to come before the first allocation, after which a restriction no longer takes effect.
  vPortHeapRestrict(kHeapLimit);
  check_eq(xPortGetFreeHeapSize(), kHeapLimit, "the restricted heap offers its first 18 KB");
  // The priority is set before the line is enabled, so it is not enabled at a level the test did
  // not choose.
  for (int i = 0; i < kTestIrqCount; ++i) {
    NVIC_SetPriority(test_irq(i), kIrqCases[i].priority);
    NVIC_EnableIRQ(test_irq(i));
  }
  check(xQueueCreateMutex(queueQUEUE_TYPE_BINARY_SEMAPHORE) == nullptr &&
            xPortGetFreeHeapSize() == kHeapLimit,
        "only mutex types are created");

  g_mutex = xSemaphoreCreateMutex();
  // A critical section entered before the scheduler runs is not fully undone on exit: the kernel
  // keeps the mask up until the first task starts, so that its interrupts cannot run too early.
  check_eq(__get_BASEPRI(), configMAX_SYSCALL_INTERRUPT_PRIORITY,
           "from the first kernel call, interrupts up to the system-call priority are masked");
  const size_t after_first = xPortGetFreeHeapSize();
  g_mutex_cost = kHeapLimit - after_first;
  vPortHeapRestrict(1024);
  check_eq(xPortGetFreeHeapSize(), after_first,
           "restricting after the first allocation is ignored");
  pend(0);
  // This one stays pending through the rest of main; phase_start checks that it ran once the mask
  // was lifted.
  pend(3);
  check(g_irq_runs[0] == 1 && g_irq_runs[3] == 0,
        "before the scheduler a priority-0 interrupt is taken, a kernel-priority one held");
  // An infinite wait is harmless here because the mutex is free and the take has no need to block.
  check(xSemaphoreTake(g_mutex, portMAX_DELAY) == pdPASS && xSemaphoreGive(g_mutex) == pdPASS,
        "a mutex can be taken and given before the scheduler starts");

  size_t free_bytes = xPortGetFreeHeapSize();
  g_controller = spawn(controller, "controller", 1024, kControllerPriority);
  // The free size is read around a single creation each time, so no other allocation enters the
  // figure.
  g_cost_1024 = free_bytes - xPortGetFreeHeapSize();
  free_bytes = xPortGetFreeHeapSize();
  spawn(spinner, "spin1", 512, 1, 0);
  g_cost_512 = free_bytes - xPortGetFreeHeapSize();
  spawn(spinner, "spin2", 512, 1, 1);
  g_mutex_b = xSemaphoreCreateMutex();
  g_mutex_timed = xSemaphoreCreateMutex();
  g_mutex_order = xSemaphoreCreateMutex();
  g_recursive = xSemaphoreCreateRecursiveMutex();
  check(g_mutex != nullptr && g_mutex_b != nullptr && g_mutex_timed != nullptr &&
            g_mutex_order != nullptr && g_recursive != nullptr,
        "five mutexes created");
  // The control block is in both costs and cancels out, which leaves 512 words or 2048 bytes of
  // stack.
  check_eq(g_cost_1024 - g_cost_512, 512 * kWordBytes,
           "a task's stack is charged at its configured size");
  check_eq(uxTaskGetNumberOfTasks(), 3, "three tasks created");
  // Before the start, the kernel's current task is merely the candidate to run first, and later
  // creations at priority 1 must not displace it.
  check(xTaskGetCurrentTaskHandle() == g_controller,
        "the task to run first stays the highest-priority one, created before its lower peers");
  check_eq(static_cast<uint32_t>(xTaskGetSchedulerState()), taskSCHEDULER_NOT_STARTED,
           "scheduler state: not started");
  const uint32_t used = kHeapLimit - xPortGetFreeHeapSize();
  Line line;
  line << "heap: mutex " << g_mutex_cost << " bytes, 1024-word task " << g_cost_1024
       << ", 512-word task " << g_cost_512;
  line.end();
  line << "heap: tasks of 1024, 512, 512 words and five mutexes take " << used << " bytes, leaving "
       << static_cast<uint32_t>(configTOTAL_HEAP_SIZE - used) << " of configTOTAL_HEAP_SIZE";
  line.end();

  // Read directly before the start so that the idle task is the only allocation behind the
  // difference checked in phase_start.
  g_free_before_start = xPortGetFreeHeapSize();
  vTaskStartScheduler();
  // Reached only if the scheduler could not start, for instance for lack of heap for the idle
  // task, so returning counts as a failure.
  check(false, "the scheduler started");
  finish();
}
