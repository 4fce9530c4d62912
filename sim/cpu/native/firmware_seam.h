// Every call between the firmware compiled for the host and the simulated
// board that runs it. The glue in this folder is the only code that knows
// both sides: the board's models include nothing of the firmware, and the
// firmware reaches the board only through the functions declared here.
//
// The register layer (reg_backend.h) includes this header, so each firmware
// translation unit that defines one of these symbols sees its declaration
// here and a mismatch fails to compile instead of linking silently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- Board to firmware ----

// The firmware's main, renamed in the host build so that it does not clash
// with the main of the program that hosts the board. C++ linkage: a changed
// signature does not link.
int firmware_main(void);

extern "C" {

// Reset: installs the vector table, runs SystemInit and the firmware's main.
void host_reset_entry(void);
// Loads the firmware's handlers into the simulated core's vector slots.
void host_install_vectors(void);
// Clock set-up (system_LPC17xx.cpp).
void SystemInit(void);
// Caps the kernel heap below configTOTAL_HEAP_SIZE before the first kernel
// call (a smaller part's RAM, or a test of running out of heap).
void vPortHeapRestrict(size_t xBytes);
// Allocations the kernel heap refused since reset.
size_t xPortGetFailedAllocationCount(void);

// Exception handlers the firmware may provide; those it does not fall back to
// one that stops the run with the exception's number.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void IntDefaultHandler(void);
// The kernel port's.
void vPortSVCHandler(void);
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);
// The board-support library's.
void TIMER1_IRQHandler(void);
void Uart0_IRQHandler(void);
void Uart1_IRQHandler(void);
void Uart2_IRQHandler(void);
void Uart3_IRQHandler(void);

}  // extern "C"

// ---- Firmware to board ----

// A kernel invariant failed (configASSERT): the board's fatal report, with
// the kernel source and line, stops the run.
extern "C" [[noreturn]] void vAssertCalled(const char* pcFile, int iLine);

namespace hal {

// Register layer: host base of the simulated address space (a PROT_NONE
// reservation, so an access that bypasses the register proxies faults at
// once) and the bus accesses of the proxies, by chip address. A pointer, so
// that the compiler sees a proxy's chip address, its distance from this
// base, as the constant it is where the block's address is one.
extern char* const g_window;

// The bus as the proxies reach it: a port for each 4 KB page of the chip's
// peripheral regions (the APB peripherals, the AHB GPIO block and the
// Cortex-M3's private peripherals), and one for every other address. The
// board fills a page's port at its first access with the access functions
// of the model that claims the page. A proxy's address is a constant where
// the proxy is used, so its port is a fixed table entry and an access is one
// indirect call into the model.
struct BusPort {
  uint32_t (*read)(const void* ctx, uint32_t addr, unsigned size);
  void (*write)(const void* ctx, uint32_t addr, uint32_t value, unsigned size);
  const void* ctx;
};
inline constexpr uint32_t kApbBase = 0x40000000, kApbPorts = 0x100;
inline constexpr uint32_t kPpbBase = 0xE0000000, kPpbPorts = 0x100;
inline constexpr uint32_t kAhbBase = 0x20080000, kAhbPorts = 0x40;
inline constexpr uint32_t kOtherPort = kApbPorts + kPpbPorts + kAhbPorts;
inline constexpr uint32_t kBusPorts = kOtherPort + 1;
extern std::array<BusPort, kBusPorts> g_bus_ports;

constexpr uint32_t bus_port(uint32_t addr) {
  if (addr >= kApbBase && addr < kApbBase + (kApbPorts << 12)) return (addr - kApbBase) >> 12;
  if (addr >= kPpbBase && addr < kPpbBase + (kPpbPorts << 12)) {
    return kApbPorts + ((addr - kPpbBase) >> 12);
  }
  if (addr >= kAhbBase && addr < kAhbBase + (kAhbPorts << 12)) {
    return kApbPorts + kPpbPorts + ((addr - kAhbBase) >> 12);
  }
  return kOtherPort;
}
inline uint32_t bus_read(uint32_t addr, unsigned size) {
  const BusPort& p = g_bus_ports[bus_port(addr)];
  return p.read(p.ctx, addr, size);
}
inline void bus_write(uint32_t addr, uint32_t value, unsigned size) {
  const BusPort& p = g_bus_ports[bus_port(addr)];
  p.write(p.ctx, addr, value, size);
}

// Spin hint: the caller is busy-waiting on something only an event can change;
// virtual time jumps to the next event.
void spin();
// Active wait of `passes` counting-loop passes (7140 passes a millisecond on
// the chip); consumes that much of the calling context's own processor time.
void busy_passes(uint32_t passes);

// Core registers and instructions, served by the simulated core.
uint32_t get_basepri();
void set_basepri(uint32_t value);
uint32_t get_primask();
void set_primask(uint32_t value);
void nop();

// Kernel port: task contexts as fibers, the SVC instruction, the
// handler-mode check and the board's fatal report.
struct TaskContext;  // opaque: a fiber of the simulated board

TaskContext* context_create(void (*entry)(void*), void* arg, const char* name);
// Suspends the running context and resumes `to` (inside the PendSV or SVC
// handler that performs the switch).
void context_switch(TaskContext* to);
// First thing a new context does: return from the exception that switched to it.
void context_started();
void svc();
bool in_handler();
[[noreturn]] void fail(const char* message);

}  // namespace hal
