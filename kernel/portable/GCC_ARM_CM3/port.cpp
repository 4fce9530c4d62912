// Kernel port for the Cortex-M3 with GCC. Tasks run in thread mode on the
// process stack. The context switch runs in PendSV at the lowest priority: it
// saves r4-r11 below the frame the core stacked on exception entry and
// restores the next task's the same way. The first task is started from SVC;
// the tick is SysTick on the core clock.
#include "FreeRTOS.h"
#include "task.h"

namespace {

constexpr uint32_t kInitialXpsr = 0x01000000UL;  // Thumb state
constexpr uint32_t kTickReload = (configCPU_CLOCK_HZ / configTICK_RATE_HZ) - 1UL;
static_assert(kTickReload > 0 && kTickReload <= 0x00FFFFFFUL, "SysTick reload has 24 bits");
constexpr uint32_t kKernelPriority = (configKERNEL_INTERRUPT_PRIORITY)&0xFFUL;
static_assert((configMAX_SYSCALL_INTERRUPT_PRIORITY) != 0, "a BASEPRI of 0 masks nothing");
constexpr uint32_t kSavedRegisters = 8;  // r4-r11, saved by the switch code

// Not zero until the scheduler starts: the critical sections of kernel calls
// made before then leave interrupts at or below the system-call priority
// masked.
volatile uint32_t uxCriticalNesting = 0xAAAAAAAAUL;

// Where a task function that returns ends up: there is nothing to return to.
void task_exit_error() {
  portDISABLE_INTERRUPTS();
  for (;;) {
  }
}

// Resets the main stack to its initial value (the frames of main are no
// longer needed), enables interrupts and starts the first task through SVC.
__attribute__((naked, noreturn)) void start_first_task(uint32_t /*ulInitialMsp*/) {
  __asm volatile(
      "  msr msp, r0  \n"
      "  cpsie i      \n"
      "  cpsie f      \n"
      "  dsb          \n"
      "  isb          \n"
      "  svc 0        \n"
      "  nop          \n");
}

}  // namespace

extern "C" {

portSTACK_TYPE* pxPortInitialiseStack(portSTACK_TYPE* pxTopOfStack, pdTASK_CODE pxCode,
                                      void* pvParameters) {
  // The exception frame that the return from SVC or PendSV pops, starting on
  // an 8-byte boundary below the aligned top, then r4-r11.
  portSTACK_TYPE* p = pxTopOfStack;
  *--p = kInitialXpsr;
  *--p = static_cast<portSTACK_TYPE>(reinterpret_cast<uintptr_t>(pxCode)) & ~1UL;     // pc
  *--p = static_cast<portSTACK_TYPE>(reinterpret_cast<uintptr_t>(&task_exit_error));  // lr
  *--p = 0;                                                                           // r12
  *--p = 0;                                                                           // r3
  *--p = 0;                                                                           // r2
  *--p = 0;                                                                           // r1
  *--p = static_cast<portSTACK_TYPE>(reinterpret_cast<uintptr_t>(pvParameters));      // r0
  for (uint32_t i = 0; i < kSavedRegisters; ++i) *--p = 0;                            // r11..r4
  return p;
}

portBASE_TYPE xPortStartScheduler(void) {
  // PendSV (bits 23:16) and SysTick (31:24) at the kernel's, lowest, priority.
  SCB->SHPR3 = (SCB->SHPR3 & 0x0000FFFFUL) | (kKernelPriority << 16) | (kKernelPriority << 24);
  SysTick->CTRL = 0;
  SysTick->VAL = 0;
  SysTick->LOAD = kTickReload;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
  uxCriticalNesting = 0;
  // Word 0 of the vector table holds the initial main stack pointer.
  const uint32_t ulVectorTable = SCB->VTOR;
  start_first_task(*reinterpret_cast<const volatile uint32_t*>(ulVectorTable));
}

void vPortEndScheduler(void) {
  SysTick->CTRL = 0;
}

void vPortEnterCritical(void) {
  portDISABLE_INTERRUPTS();
  __DSB();
  __ISB();
  uxCriticalNesting = uxCriticalNesting + 1;
}

void vPortExitCritical(void) {
  uxCriticalNesting = uxCriticalNesting - 1;
  if (uxCriticalNesting == 0) portENABLE_INTERRUPTS();
}

// Starts the task pxCurrentTCB names: loads r4-r11 and the process stack
// pointer from its saved context, unmasks, and returns to thread mode on the
// process stack, which pops the rest of its frame.
__attribute__((naked)) void vPortSVCHandler(void) {
  __asm volatile(
      "  movw r3, #:lower16:pxCurrentTCB  \n"
      "  movt r3, #:upper16:pxCurrentTCB  \n"
      "  ldr r1, [r3]                     \n"
      "  ldr r0, [r1]                     \n"
      "  ldmia r0!, {r4-r11}              \n"
      "  msr psp, r0                      \n"
      "  isb                              \n"
      "  mov r0, #0                       \n"
      "  msr basepri, r0                  \n"
      "  orr lr, lr, #0xd                 \n"
      "  bx lr                            \n");
}

// The context switch. The core has stacked r0-r3, r12, lr, pc and xPSR on the
// running task's process stack; r4-r11 go below them and the resulting stack
// pointer into the task's control block. vTaskSwitchContext runs with the
// kernel's interrupts masked; then the chosen task's context comes back the
// same way.
__attribute__((naked)) void xPortPendSVHandler(void) {
  __asm volatile(
      "  mrs r0, psp                      \n"
      "  isb                              \n"
      "  movw r3, #:lower16:pxCurrentTCB  \n"
      "  movt r3, #:upper16:pxCurrentTCB  \n"
      "  ldr r2, [r3]                     \n"
      "  stmdb r0!, {r4-r11}              \n"
      "  str r0, [r2]                     \n"
      "  stmdb sp!, {r3, lr}              \n"
      "  mov r0, %0                       \n"
      "  msr basepri, r0                  \n"
      "  dsb                              \n"
      "  isb                              \n"
      "  bl vTaskSwitchContext            \n"
      "  mov r0, #0                       \n"
      "  msr basepri, r0                  \n"
      "  ldmia sp!, {r3, lr}              \n"
      "  ldr r1, [r3]                     \n"
      "  ldr r0, [r1]                     \n"
      "  ldmia r0!, {r4-r11}              \n"
      "  msr psp, r0                      \n"
      "  isb                              \n"
      "  bx lr                            \n" ::"i"(configMAX_SYSCALL_INTERRUPT_PRIORITY));
}

void vPortValidateInterruptPriority(void) {
  // VECTACTIVE: 0 in thread mode, 16 + n in the handler of IRQ n. Core
  // exceptions (SysTick, PendSV) are the kernel's own.
  const uint32_t ulActive = SCB->ICSR & 0x1FFUL;
  if (ulActive >= 16) {
    configASSERT(NVIC->IP[ulActive - 16] >= configMAX_SYSCALL_INTERRUPT_PRIORITY);
  }
}

void xPortSysTickHandler(void) {
  const unsigned long ulMask = portSET_INTERRUPT_MASK_FROM_ISR();
  if (xTaskIncrementTick() != pdFALSE) SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
  portCLEAR_INTERRUPT_MASK_FROM_ISR(ulMask);
}

}  // extern "C"
