// System control: main oscillator, PLL0 with its feed sequence, lock and
// connect status, the CPU clock divider, peripheral power and clock selects.
// CCLK and every PCLK are computed from the registers the firmware wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "../core/bus.h"
#include "../core/event_queue.h"

namespace sim {

class Board;

// Position of a peripheral's 2-bit field in PCLKSEL0 (0..31) or PCLKSEL1 (32..63).
enum class Pclk : int {
  kTimer0 = 2,
  kTimer1 = 4,
  kUart0 = 6,
  kUart1 = 8,
  kPwm1 = 12,
  kDac = 22,
  kTimer2 = 32 + 12,
  kTimer3 = 32 + 14,
  kUart2 = 32 + 16,
  kUart3 = 32 + 18,
};

// The core clock as virtual cycles (100 MHz) per core cycle, an exact
// fraction num/den, so that counting in core cycles stays deterministic.
struct CoreClock {
  uint64_t num = 1;
  uint64_t den = 1;
  // Virtual time that `n` core cycles take, rounded up to a whole cycle.
  Cycles duration(uint64_t n) const {
    if (num == den) return n;
    return static_cast<Cycles>((static_cast<unsigned __int128>(n) * num + den - 1) / den);
  }
  // Whole core cycles completed in `t` cycles of virtual time.
  uint64_t cycles_in(Cycles t) const {
    if (num == den) return t;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * den / num);
  }
  bool operator==(const CoreClock&) const = default;
};

// A model that keeps a copy of what it needs from the SC (its power bit, its
// clock) is told after every write to an SC register, the only way either
// changes.
class ScWatcher {
 public:
  virtual void sc_written() = 0;

 protected:
  ~ScWatcher() = default;
};

class ScModel final : public Device {
 public:
  explicit ScModel(Board& b);
  const char* name() const override { return "SC"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  double cclk_hz() const;
  // CCLK as the core counts it (SysTick, active waits), from the registers.
  const CoreClock& core_clock() const {
    if (!core_clock_known_) {
      core_clock_ = compute_core_clock();
      core_clock_known_ = true;
    }
    return core_clock_;
  }
  double pclk_hz(Pclk p) const;
  // Virtual cycles (100 MHz) per tick of a peripheral clock, computed once
  // after each register write (the models ask at every counter start).
  double cycles_per_pclk(Pclk p) const {
    const auto pos = static_cast<unsigned>(p);
    if (((known_ >> pos) & 1U) == 0) {
      cycles_per_pclk_[pos] = 1e8 / pclk_hz(p);
      known_ |= uint64_t{1} << pos;
    }
    return cycles_per_pclk_[pos];
  }
  bool powered(int pconp_bit) const { return (pconp_ >> pconp_bit) & 1U; }
  uint32_t pconp() const { return pconp_; }
  bool pll_connected() const { return pll_connected_; }
  uint32_t flashcfg() const { return flashcfg_; }
  // Registers and removes a watcher; one that goes away first removes itself.
  void watch(ScWatcher* w) { watchers_.push_back(w); }
  void unwatch(ScWatcher* w);

  static constexpr double kIrcHz = 4e6;
  static constexpr double kCrystalHz = 12e6;
  static constexpr double kRtcHz = 32768.0;
  static constexpr Cycles kOscStartup = 100'000;  // 1 ms crystal start-up
  static constexpr Cycles kPllLock = 50'000;      // 0.5 ms PLL lock

 private:
  double pll_input_hz() const;
  void write_register(uint32_t offset, uint32_t value);
  CoreClock compute_core_clock() const;
  mutable CoreClock core_clock_;
  mutable bool core_clock_known_ = false;
  mutable uint64_t known_ = 0;  // bit per Pclk position: cycles_per_pclk_ holds it
  mutable double cycles_per_pclk_[64] = {};
  void feed(uint32_t value);
  std::vector<ScWatcher*> watchers_;
  Board& b_;
  Alarm osc_ready_;
  Alarm pll_lock_;
  uint32_t flashcfg_ = 0x303A;
  uint32_t pll0con_ = 0, pll0cfg_ = 0;          // written values
  uint32_t pll0con_act_ = 0, pll0cfg_act_ = 0;  // values in force after a feed
  bool pll_locked_ = false, pll_connected_ = false;
  int feed_state_ = 0;
  uint32_t pcon_ = 0;
  uint32_t pconp_ = 0x042887DE;
  uint32_t cclkcfg_ = 0, usbclkcfg_ = 0, clksrcsel_ = 0;
  uint32_t scs_ = 0;
  bool osc_ready_flag_ = false;
  uint32_t pclksel_[2] = {0, 0};
  uint32_t clkoutcfg_ = 0;
};

}  // namespace sim
