// Host port: each task runs on a fiber of the simulated board. The switch is
// made in the simulated PendSV handler, the first task is started by the
// simulated SVC, and the tick comes from the simulated SysTick, so preemption
// and masking follow the same rules as on the chip.
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "firmware_seam.h"
#include "task.h"

namespace {

// Kept in the task's own (heap-charged) stack area, where pxTopOfStack points:
// the context that runs the task, and its entry.
struct TaskRecord {
  hal::TaskContext* context;
  pdTASK_CODE code;
  void* parameters;
};

// Starts at a non-zero value so that interrupts at or below the system-call
// priority stay masked from the first kernel call until the scheduler runs.
unsigned portBASE_TYPE uxCriticalNesting = 0xAAAAAAAA;
int task_number = 0;

constexpr uint32_t kPendSvPriority = static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY) << 16;
constexpr uint32_t kSysTickPriority = static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY) << 24;

TaskRecord record_of_current() {
  TaskRecord rec;
  std::memcpy(&rec,
              const_cast<portSTACK_TYPE*>(*static_cast<portSTACK_TYPE* volatile*>(pxCurrentTCB)),
              sizeof rec);
  return rec;
}

void task_entry(void* arg) {
  TaskRecord rec;
  std::memcpy(&rec, arg, sizeof rec);
  hal::context_started();
  rec.code(rec.parameters);
  hal::fail("kernel: a task returned from its entry function");
}

}  // namespace

portSTACK_TYPE* pxPortInitialiseStack(portSTACK_TYPE* pxTopOfStack, pdTASK_CODE pxCode,
                                      void* pvParameters) {
  constexpr size_t kWords =
      (sizeof(TaskRecord) + sizeof(portSTACK_TYPE) - 1) / sizeof(portSTACK_TYPE);
  portSTACK_TYPE* slot = pxTopOfStack - kWords;
  char name[16];
  std::snprintf(name, sizeof name, "task%d", task_number++);
  TaskRecord rec{nullptr, pxCode, pvParameters};
  rec.context = hal::context_create(task_entry, slot, name);
  std::memcpy(slot, &rec, sizeof rec);
  return slot;
}

portBASE_TYPE xPortStartScheduler(void) {
  SCB->SHPR3 = SCB->SHPR3 | kPendSvPriority | kSysTickPriority;
  SysTick->LOAD = (configCPU_CLOCK_HZ / configTICK_RATE_HZ) - 1UL;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  uxCriticalNesting = 0;
  hal::svc();
  return 0;  // not reached: the first task runs
}

void vPortEndScheduler(void) {}

void vPortEnterCritical(void) {
  portDISABLE_INTERRUPTS();
  ++uxCriticalNesting;
}

void vPortExitCritical(void) {
  --uxCriticalNesting;
  if (uxCriticalNesting == 0) portENABLE_INTERRUPTS();
}

unsigned long ulPortSetInterruptMask(void) {
  const unsigned long old = __get_BASEPRI();
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  return old;
}

void vPortClearInterruptMask(unsigned long ulMask) {
  __set_BASEPRI(static_cast<uint32_t>(ulMask));
}

void vPortAssertTaskContext(void) {
  if (hal::in_handler())
    hal::fail("kernel: a blocking operation was called from an interrupt handler");
}

void vPortValidateInterruptPriority(void) {
  // VECTACTIVE: 0 in thread mode, 16 + n in the handler of IRQ n. Core
  // exceptions (SysTick, PendSV) are the kernel's own.
  const uint32_t ulActive = SCB->ICSR & 0x1FFUL;
  if (ulActive >= 16) {
    configASSERT(NVIC->IP[ulActive - 16] >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
  }
}

void vPortSVCHandler(void) {
  __set_BASEPRI(0);
  hal::context_switch(record_of_current().context);
}

void xPortPendSVHandler(void) {
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  vTaskSwitchContext();
  __set_BASEPRI(0);
  hal::context_switch(record_of_current().context);
}

void xPortSysTickHandler(void) {
  const unsigned long mask = portSET_INTERRUPT_MASK_FROM_ISR();
  if (xTaskIncrementTick() != pdFALSE) portYIELD();
  portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
}
