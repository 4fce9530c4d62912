// The LPC1769's 10-bit DAC: DACR's value (bits 15:6) appears on AOUT after
// the settling time that BIAS (bit 16) selects, as VALUE / 1024 of the
// reference, and only while P0.26 is routed to AOUT (PINSEL1 bits 21:20 =
// 10). The DMA counter and double buffering (DACCTRL) are not modelled.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../core/bus.h"
#include "../core/event_queue.h"

namespace sim {

class Board;

class DacModel final : public Device {
 public:
  explicit DacModel(Board& b);
  DacModel(const DacModel&) = delete;
  DacModel& operator=(const DacModel&) = delete;

  const char* name() const override { return "DAC"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // The 10-bit code driving the converter (after settling), BIAS as written.
  uint32_t code() const { return code_; }
  bool bias() const { return (dacr_ & kBias) != 0; }
  // P0.26 carries AOUT.
  bool routed() const;
  // AOUT as a fraction of VREF: code / 1024 while routed, else 0.
  double output() const;
  // Virtual time of the last DACR write (kNever before the first).
  Cycles written_at() const { return written_at_; }

  // Called with the new code whenever the converter's code changes.
  void listen(std::function<void(uint32_t code)> fn) { listeners_.push_back(std::move(fn)); }

  static constexpr uint32_t kBase = 0x4008C000;
  static constexpr uint32_t kBias = 1U << 16;
  // Settling times of the data sheet: BIAS clear (up to 1 MHz) and set (400 kHz).
  static constexpr Cycles kSettleFast = 100;  // 1 us
  static constexpr Cycles kSettleSlow = 250;  // 2.5 us

 private:
  void settle();

  Board& b_;
  Alarm settle_;
  uint32_t dacr_ = 0;
  uint32_t code_ = 0;
  uint32_t cntval_ = 0;
  Cycles written_at_ = kNever;
  std::vector<std::function<void(uint32_t)>> listeners_;
};

}  // namespace sim
