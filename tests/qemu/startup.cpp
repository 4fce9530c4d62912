// Start-up of the test image on the emulated MPS2 AN385: vector table, reset
// entry (data copy, bss clear, constructors) and fault reporting. The kernel's
// handlers take SVC, PendSV and SysTick; the test's own IRQ handlers take the
// lines the test pends.
#include <array>
#include <cstddef>
#include <cstdint>

#include "FreeRTOS.h"
#include "semihost.h"
#include "startup.h"

extern "C" {
// Bounds from the linker script.
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
int main();
[[noreturn]] void Reset_Handler();
}

namespace {

using Handler = void (*)();

constexpr int kIrqCount = 32;
constexpr int kVectors = 16 + kIrqCount;

[[noreturn]] void report_fault(const char* what) {
  semihost::Line line;
  line << "FAIL " << what << ": CFSR ";
  line.hex(SCB->CFSR) << " HFSR ";
  line.hex(SCB->HFSR);
  line.end();
  semihost::exit(1);
}

void nmi_handler() {
  report_fault("NMI");
}
void hard_fault_handler() {
  report_fault("hard fault");
}
void unexpected_handler() {
  report_fault("unexpected exception");
}

// Handler entry of exception number `exception` (word 0 is the stack pointer).
constexpr size_t slot(int exception) {
  return static_cast<size_t>(exception - 1);
}

constexpr std::array<Handler, kVectors - 1> make_handlers() {
  std::array<Handler, kVectors - 1> h{};
  h.fill(unexpected_handler);
  h[slot(1)] = Reset_Handler;
  h[slot(2)] = nmi_handler;
  h[slot(3)] = hard_fault_handler;
  h[slot(11)] = vPortSVCHandler;
  h[slot(14)] = xPortPendSVHandler;
  h[slot(15)] = xPortSysTickHandler;
  for (int i = 0; i < kTestIrqCount; ++i) h[slot(16 + kTestIrqFirst + i)] = kTestIrqHandlers[i];
  return h;
}

struct VectorTable {
  const void* initial_sp;
  std::array<Handler, kVectors - 1> handlers;
};

}  // namespace

__attribute__((section(".isr_vector"), used))
const VectorTable g_vectors = {_estack, make_handlers()};

size_t words_between(const uint32_t* begin, const uint32_t* end) {
  return (reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin)) / sizeof(uint32_t);
}

void Reset_Handler() {
  const size_t data_words = words_between(_sdata, _edata);
  for (size_t i = 0; i < data_words; ++i) _sdata[i] = _sidata[i];
  const size_t bss_words = words_between(_sbss, _ebss);
  for (size_t i = 0; i < bss_words; ++i) _sbss[i] = 0;
  const size_t ctors = (reinterpret_cast<uintptr_t>(__init_array_end) -
                        reinterpret_cast<uintptr_t>(__init_array_start)) /
                       sizeof(Handler);
  for (size_t i = 0; i < ctors; ++i) __init_array_start[i]();
  (void)main();
  semihost::write("FAIL main returned\n");
  semihost::exit(1);
}
