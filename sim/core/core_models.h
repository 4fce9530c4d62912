// Models of the Cortex-M3 core peripherals on the private peripheral bus:
// SysTick, the NVIC registers, the SCB (ICSR pend bits, system handler
// priorities) and CoreDebug.
#pragma once

#include <cstdint>

#include "../models/sc.h"
#include "bus.h"
#include "event_queue.h"

namespace sim {

class Board;

namespace SysTickCtrl {
inline constexpr uint32_t kEnable = 1U << 0;
inline constexpr uint32_t kTickInt = 1U << 1;
inline constexpr uint32_t kClkSource = 1U << 2;
inline constexpr uint32_t kCountFlag = 1U << 16;
}  // namespace SysTickCtrl

class SysTickModel final : public Device {
 public:
  explicit SysTickModel(Board& b);
  const char* name() const override { return "SysTick"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint64_t wraps() const { return wraps_; }
  uint32_t load() const { return load_; }
  bool running() const { return (ctrl_ & 1) != 0; }

 private:
  void restart();
  void wrap();
  // Arms the alarm for the core cycle at which the counter reaches 0.
  void arm();
  static void on_wrap(void* ctx, uint64_t);
  Board& b_;
  Alarm alarm_;
  uint32_t ctrl_ = 0;
  uint32_t load_ = 0;
  bool countflag_ = false;
  // The counter counts core cycles: cycle k of this run is at virtual time
  // epoch_ + clock_.duration(k).
  Cycles epoch_ = 0;
  CoreClock clock_;
  uint64_t base_ = 0;  // core cycle at which the counter last loaded LOAD
  uint64_t wraps_ = 0;
};

class NvicModel final : public Device {
 public:
  explicit NvicModel(Board& b) : b_(b) {}
  const char* name() const override { return "NVIC"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

 private:
  Board& b_;
  uint8_t ip_[240] = {};
};

class ScbModel final : public Device {
 public:
  explicit ScbModel(Board& b) : b_(b) {}
  const char* name() const override { return "SCB"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

 private:
  Board& b_;
  uint32_t shpr_[3] = {};
  uint32_t vtor_ = 0;
};

class CoreDebugModel final : public Device {
 public:
  const char* name() const override { return "CoreDebug"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // The simulator's console stands for an attached debugger.
  bool debugger_attached = true;
};

// The software trigger register, apart from the rest of the NVIC block.
class StirModel final : public Device {
 public:
  explicit StirModel(NvicModel& n) : n_(n) {}
  const char* name() const override { return "NVIC STIR"; }
  uint32_t read(uint32_t, unsigned) override { return 0; }
  void write(uint32_t, uint32_t value, unsigned size) override { n_.write(0xE00, value, size); }

 private:
  NvicModel& n_;
};

struct CoreModels {
  explicit CoreModels(Board& b);
  SysTickModel systick;
  NvicModel nvic;
  StirModel stir{nvic};
  ScbModel scb;
  CoreDebugModel debug;
};

}  // namespace sim
