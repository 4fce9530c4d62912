// The host side of the register layer: register proxies reach the simulated
// board's bus here, and the core's instructions reach its exception engine.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "firmware_seam.h"

namespace hal {

namespace {
uintptr_t reserve_window() {
  // 4 GB of address space, never mapped: a stray dereference of a register
  // block faults at once instead of reading host memory.
  void* p =
      mmap(nullptr, 1ULL << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap register window");
    std::abort();
  }
  return reinterpret_cast<uintptr_t>(p);
}
}  // namespace

// No register is touched during static initialisation, so plain dynamic
// initialisation is early enough.
const uintptr_t g_window = reserve_window();

uint32_t bus_read(uint32_t addr, unsigned size) {
  sim::Board& b = sim::Board::get();
  const uint32_t v = b.bus().read(addr, size);
  b.access();
  return v;
}

void bus_write(uint32_t addr, uint32_t value, unsigned size) {
  sim::Board& b = sim::Board::get();
  b.bus().write(addr, value, size);
  b.access();
}

void spin() {
  sim::Board::get().spin();
}

// 7140 passes are one millisecond at 100 MHz: 14.0056 core cycles a pass.
void busy_passes(uint32_t passes) {
  sim::Board::get().busy_core_cycles((static_cast<uint64_t>(passes) * 100'000 + 7139) / 7140);
}

uint32_t get_basepri() {
  return sim::Board::get().cpu().basepri();
}
void set_basepri(uint32_t value) {
  sim::Board& b = sim::Board::get();
  b.access();
  b.cpu().set_basepri(value);
}
uint32_t get_primask() {
  return sim::Board::get().cpu().primask();
}
void set_primask(uint32_t value) {
  sim::Board& b = sim::Board::get();
  b.access();
  b.cpu().set_primask(value);
}
void nop() {
  sim::Board::get().consume(1);
}

}  // namespace hal
