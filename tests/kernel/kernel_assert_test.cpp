// The kernel's invariants on the simulated board: each broken one stops the
// run with the board's fatal report naming the kernel source and line, and
// the correct use next to it goes on.
#include <gtest/gtest.h>

#include <functional>

#include "LPC17xx.h"
#include "kernel_fixture.h"
#include "semphr.h"
#include "task.h"

namespace {

constexpr const char* kMutexAssert = "kernel: assertion failed at queue\\.cpp:[0-9]+";
constexpr const char* kHeapAssert = "kernel: assertion failed at heap_2\\.cpp:[0-9]+";
constexpr const char* kPriorityAssert = "kernel: assertion failed at port\\.cpp:[0-9]+";

// Boots `body` as the firmware's main, after the clock set-up that puts the
// core and SysTick at 100 MHz, and runs 50 ticks.
void run_firmware(std::function<void()> body) {
  sim::Board b;
  install_kernel_handlers(b);
  b.boot([&body] {
    SystemInit();
    body();
  });
  b.run_for(sim::ms(3) + 50 * kTick);
}

// ---- A mutex is given back by its holder ----
xSemaphoreHandle g_mutex = nullptr;
volatile portBASE_TYPE g_holder_gave = pdFALSE;

void takes_and_keeps(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  for (;;) vTaskDelay(1000);
}

void gives_what_it_does_not_hold(void*) {
  vTaskDelay(2);
  xSemaphoreGive(g_mutex);
  for (;;) vTaskDelay(1000);
}

void takes_then_gives(void*) {
  xSemaphoreTake(g_mutex, portMAX_DELAY);
  vTaskDelay(2);
  g_holder_gave = xSemaphoreGive(g_mutex);
  for (;;) vTaskDelay(1000);
}

TEST(KernelAssertDeathTest, AMutexGivenByATaskThatDoesNotHoldItStopsTheRun) {
  EXPECT_DEATH(run_firmware([] {
                 g_mutex = xSemaphoreCreateMutex();
                 xTaskCreate(takes_and_keeps, "hold", 256, nullptr, 1, nullptr);
                 xTaskCreate(gives_what_it_does_not_hold, "give", 256, nullptr, 1, nullptr);
                 vTaskStartScheduler();
               }),
               kMutexAssert);
}

TEST(KernelAssert, TheHolderGivesItsMutexBack) {
  run_firmware([] {
    g_mutex = xSemaphoreCreateMutex();
    xTaskCreate(takes_then_gives, "hold", 256, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  EXPECT_EQ(g_holder_gave, pdPASS);
}

// ---- A freed block is one the heap handed out and has not taken back ----
struct BadFree {
  const char* what;
  void (*free_it)(uint8_t* block);
};

const BadFree kBadFrees[] = {
    {"twice",
     [](uint8_t* p) {
       vPortFree(p);
       vPortFree(p);
     }},
    {"inside the block", [](uint8_t* p) { vPortFree(p + 8); }},
    {"outside the heap",
     [](uint8_t*) {
       static uint64_t not_from_the_heap[4];
       vPortFree(&not_from_the_heap[2]);
     }},
};

TEST(KernelAssertDeathTest, FreeingABlockTheHeapDoesNotHoldStopsTheRun) {
  for (const BadFree& c : kBadFrees) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(run_firmware([&c] { c.free_it(static_cast<uint8_t*>(pvPortMalloc(64))); }),
                 kHeapAssert);
  }
}

TEST(KernelAssert, AFreedBlockIsTakenBackAndHandedOutAgain) {
  void* first = nullptr;
  void* again = nullptr;
  size_t free_after = 0;
  run_firmware([&] {
    first = pvPortMalloc(64);
    vPortFree(first);
    free_after = xPortGetFreeHeapSize();
    again = pvPortMalloc(64);
  });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(again, first);
  EXPECT_EQ(free_after, static_cast<size_t>(configTOTAL_HEAP_SIZE));
}

// ---- Kernel calls from interrupts the kernel may mask ----
volatile portTickType g_tick_in_handler = 0;
volatile bool g_handler_ran = false;

void handler_reading_the_tick() {
  g_tick_in_handler = xTaskGetTickCountFromISR();
  g_handler_ran = true;
}

void pends_timer0(void*) {
  vTaskDelay(3);
  NVIC_SetPendingIRQ(TIMER0_IRQn);
  for (;;) vTaskDelay(1000);
}

// Runs the handler above at NVIC priority `priority` (0..31) from a task.
void run_handler_at(uint32_t priority) {
  sim::Board b;
  install_kernel_handlers(b);
  b.cpu().set_handler(sim::kExcIrq0 + TIMER0_IRQn, handler_reading_the_tick);
  b.boot([priority] {
    SystemInit();  // the core and SysTick at 100 MHz
    NVIC_SetPriority(TIMER0_IRQn, priority);
    NVIC_EnableIRQ(TIMER0_IRQn);
    xTaskCreate(pends_timer0, "pend", 256, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  b.run_for(sim::ms(3) + 50 * kTick);
}

constexpr uint32_t kSyscallPriority = configMAX_SYSCALL_INTERRUPT_PRIORITY >> (8 - configPRIO_BITS);

TEST(KernelAssertDeathTest, AFromIsrCallAboveTheSystemCallPriorityStopsTheRun) {
  for (const uint32_t priority : {0U, kSyscallPriority - 1}) {
    SCOPED_TRACE(priority);
    EXPECT_DEATH(run_handler_at(priority), kPriorityAssert);
  }
}

TEST(KernelAssert, AFromIsrCallAtOrBelowTheSystemCallPriorityIsServed) {
  run_handler_at(kSyscallPriority);
  EXPECT_TRUE(g_handler_ran);
  EXPECT_GE(g_tick_in_handler, 3U);
}

}  // namespace
