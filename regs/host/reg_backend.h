// Register access on the host: every register is a proxy object that lives in
// a reserved (never mapped) window of host address space mirroring the chip's
// 4 GB map, so that `this - window` is the register's real address. Reads and
// writes go to the simulated board's bus with that address.
#pragma once

#include <cstddef>
#include <cstdint>

// The bus and core services the proxies call.
#include "firmware_seam.h"

namespace hal {

template <typename T>
class Reg {
 public:
  Reg(const Reg&) = delete;
  operator T() const { return static_cast<T>(bus_read(addr(), sizeof(T))); }
  Reg& operator=(T v) {
    bus_write(addr(), v, sizeof(T));
    return *this;
  }
  Reg& operator=(const Reg& other) { return *this = static_cast<T>(other); }
  Reg& operator|=(T v) { return *this = static_cast<T>(static_cast<T>(*this) | v); }
  Reg& operator&=(T v) { return *this = static_cast<T>(static_cast<T>(*this) & v); }
  Reg& operator^=(T v) { return *this = static_cast<T>(static_cast<T>(*this) ^ v); }
  Reg& operator+=(T v) { return *this = static_cast<T>(static_cast<T>(*this) + v); }
  Reg& operator-=(T v) { return *this = static_cast<T>(static_cast<T>(*this) - v); }

 private:
  uint32_t addr() const {
    return static_cast<uint32_t>(reinterpret_cast<const char*>(this) - g_window);
  }
  T storage_;  // never touched: gives the proxy the register's size
};

// A read-only register: writing one does not compile.
template <typename T>
class RegRO {
 public:
  RegRO(const RegRO&) = delete;
  RegRO& operator=(const RegRO&) = delete;
  operator T() const { return static_cast<T>(bus_read(addr(), sizeof(T))); }

 private:
  uint32_t addr() const {
    return static_cast<uint32_t>(reinterpret_cast<const char*>(this) - g_window);
  }
  T storage_;
};

// A write-only register (THR, FCR, FIOCLR, a PLL feed): reading one, or
// `|=` on one, does not compile, since the chip answers such a read with
// another register's value or nothing useful.
template <typename T>
class RegWO {
 public:
  RegWO(const RegWO&) = delete;
  RegWO& operator=(const RegWO&) = delete;
  RegWO& operator=(T v) {
    bus_write(addr(), v, sizeof(T));
    return *this;
  }

 private:
  uint32_t addr() const {
    return static_cast<uint32_t>(reinterpret_cast<const char*>(this) - g_window);
  }
  T storage_;
};

}  // namespace hal

using reg32_rw = hal::Reg<uint32_t>;
using reg32_ro = hal::RegRO<uint32_t>;
using reg32_wo = hal::RegWO<uint32_t>;
using reg8_rw = hal::Reg<uint8_t>;

// Pointer to the register block at a chip address.
#define LPC_REG_BLOCK(type, addr) (reinterpret_cast<type*>(hal::g_window + (addr)))

#define HAL_SPIN() ::hal::spin()
#define HAL_BUSY_PASSES(n) ::hal::busy_passes(n)

inline void __NOP() {
  hal::nop();
}
inline void __DSB() {}
inline void __ISB() {}
inline uint32_t __get_BASEPRI() {
  return hal::get_basepri();
}
inline void __set_BASEPRI(uint32_t v) {
  hal::set_basepri(v);
}
inline uint32_t __get_PRIMASK() {
  return hal::get_primask();
}
inline void __set_PRIMASK(uint32_t v) {
  hal::set_primask(v);
}
inline void __disable_irq() {
  hal::set_primask(1);
}
inline void __enable_irq() {
  hal::set_primask(0);
}
