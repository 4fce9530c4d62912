// The host side of the register layer: register proxies reach the simulated
// board's bus here, and the core's instructions reach its exception engine.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "board.h"
#include "firmware_seam.h"

namespace hal {

namespace {
char* reserve_window() {
  // 4 GB of address space, never mapped: a stray dereference of a register
  // block faults at once instead of reading host memory.
  void* p =
      mmap(nullptr, 1ULL << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap register window");
    std::abort();
  }
  return static_cast<char*>(p);
}
}  // namespace

// No register is touched during static initialisation, so plain dynamic
// initialisation is early enough.
char* const g_window = reserve_window();

namespace {

uint32_t first_read(const void*, uint32_t addr, unsigned size);
void first_write(const void*, uint32_t addr, uint32_t value, unsigned size);

constexpr BusPort kUnfilled{&first_read, &first_write, nullptr};

// Every port back to unfilled: the board's map changed, or the board is gone
// (the next board fills them again).
void unfill_ports() {
  std::fill(g_bus_ports.begin(), g_bus_ports.end(), kUnfilled);
}

// Fills the port of `addr`'s page from the board's bus, and follows the bus's
// changes from then on.
const BusPort& fill_port(uint32_t addr) {
  sim::Bus& bus = sim::Board::get().bus();
  bus.on_ports_changed(&unfill_ports);
  const uint32_t n = bus_port(addr);
  const sim::Bus::Port p = n == kOtherPort ? sim::Bus::decoding_port() : bus.page_port(addr);
  g_bus_ports[n] = BusPort{p.read, p.write, p.ctx};
  return g_bus_ports[n];
}

uint32_t first_read(const void*, uint32_t addr, unsigned size) {
  const BusPort& p = fill_port(addr);
  return p.read(p.ctx, addr, size);
}

void first_write(const void*, uint32_t addr, uint32_t value, unsigned size) {
  const BusPort& p = fill_port(addr);
  p.write(p.ctx, addr, value, size);
}

constexpr std::array<BusPort, kBusPorts> unfilled_table() {
  std::array<BusPort, kBusPorts> t{};
  std::fill(t.begin(), t.end(), kUnfilled);
  return t;
}

}  // namespace

// Constant-initialised: an access during static initialisation finds the
// ports unfilled.
constinit std::array<BusPort, kBusPorts> g_bus_ports = unfilled_table();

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
