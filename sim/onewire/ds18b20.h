// A DS18B20 temperature sensor on a simulated 1-Wire net, written from the
// data sheet: it acts on the line's edges with the data sheet's timing
// windows (reset and presence, write-slot sampling, read-slot replies),
// answers the ROM commands (SEARCH, READ, MATCH, SKIP, ALARM SEARCH) and the
// function commands (CONVERT T, READ/WRITE/COPY SCRATCHPAD, RECALL E2, READ
// POWER SUPPLY), runs from an external supply, and counts every timing
// violation of the master that it sees.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../core/event_queue.h"
#include "../models/pins.h"

namespace sim {

class Board;

// The Dallas/Maxim CRC-8 of ROM codes and scratchpads.
uint8_t onewire_crc8(const uint8_t* data, size_t len);
// A 64-bit ROM code (byte 0, the family code, least significant) with its
// CRC-8 in byte 7.
uint64_t make_rom(uint8_t family, uint64_t serial48);
// Whether byte 7 of `rom` is the CRC-8 of bytes 0..6.
bool rom_valid(uint64_t rom);

inline constexpr uint8_t kDs18b20Family = 0x28;

// The sensor's own timing, in microseconds, each within the data sheet's range.
struct Ds18b20Timing {
  double presence_wait_us = 30;  // tPDHIGH: release of the reset to presence, 15..60
  double presence_low_us = 120;  // tPDLOW: length of the presence pulse, 60..240
  double sample_us = 30;         // write-slot sampling point after the falling edge, 15..60
  double reply_hold_us = 30;     // a 0 in a read slot is held this long, 15 (tRDV)..60
};

// Timing faults of the master seen on the line.
struct OneWireViolations {
  uint64_t reset_too_short = 0;     // a low longer than a slot (120 us) but shorter than 480 us
  uint64_t slot_too_short = 0;      // two slots opened less than tSLOT (60 us) apart
  uint64_t recovery_too_short = 0;  // under 1 us high before a slot, or under 480 us after a reset
  uint64_t bad_write_pulse = 0;     // a write low neither a 1 (1..15 us) nor a 0 (60..120 us)
  uint64_t total() const {
    return reset_too_short + slot_too_short + recovery_too_short + bad_write_pulse;
  }
  OneWireViolations& operator+=(const OneWireViolations& o);
};

class Ds18b20 {
 public:
  Ds18b20(Board& b, Net& net, uint64_t rom);
  Ds18b20(const Ds18b20&) = delete;
  Ds18b20& operator=(const Ds18b20&) = delete;

  // ---- Settings ----
  void set_timing(const Ds18b20Timing& t);  // outside the data sheet's ranges: fatal
  const Ds18b20Timing& timing() const { return timing_; }
  // Resolution 9..12 bits, as if configured and copied to its EEPROM.
  void set_resolution(int bits);
  int resolution() const;
  // Conversion time as a fraction of the data sheet's maximum for the
  // resolution (93.75, 187.5, 375, 750 ms); typical parts are faster.
  void set_conversion_fraction(double f);
  Cycles conversion_time() const;
  // Temperature in degrees Celsius: a fixed value, or a source read at the
  // end of every conversion.
  void set_temperature(double celsius);
  void set_temperature_source(std::function<double()> source);

  // ---- Faults, switched at any virtual time ----
  void set_unplugged(bool unplugged);  // plugging in again is a power-on
  void set_no_presence(bool on);
  // Every bit the sensor sends is flipped with probability `rate`.
  void set_bit_error_rate(double rate, uint64_t seed = 1);
  // A device of another kind (its family code in the ROM): it answers the
  // reset and the ROM commands but none of the DS18B20's function commands.
  void set_rom_only(bool on) { rom_only_ = on; }
  // In the next search that reaches ROM bit `bit` (0..63), the device is
  // unplugged just as the master opens the slot of that bit. -1: never.
  void leave_search_at(int bit) { leave_bit_ = bit; }

  // ---- Inspection ----
  uint64_t rom() const { return rom_; }
  const OneWireViolations& violations() const { return violations_; }
  const uint8_t* scratchpad() const { return scratch_; }
  uint16_t temperature_register() const;
  uint64_t resets() const { return resets_; }
  uint64_t conversions() const { return conversions_; }
  // Bytes received since the last reset (ROM command, ROM code, function
  // command, data), as the sensor decoded them.
  const std::vector<uint8_t>& received() const { return received_; }
  bool converting() const;

  static constexpr Cycles kCopyTime = 10 * 100'000;  // tWR 10 ms

 private:
  enum class Mode : uint8_t { kIgnore, kPresence, kReceive, kTransmit, kSearch, kStatus };
  enum class Phase : uint8_t { kRomCommand, kMatchRom, kFunction, kWriteScratchpad, kDone };

  // Sensors that listen to a net one after another share one listener of
  // the net: the first of them, which hands every edge of the line to each
  // plugged-in sensor of the chain in turn, without an indirect call.
  static void chain_changed(void* first, bool high);
  void on_fall(Cycles now);
  void on_rise(Cycles now);
  // A slot opened while the sensor receives, transmits or takes part in a
  // search: its answer or its sampling.
  [[gnu::noinline]] void on_slot(Cycles now);
  // An alarm's action: member `M` of the sensor that is its context.
  template <void (Ds18b20::*M)()>
  static void run(void* self, uint64_t) {
    (static_cast<Ds18b20*>(self)->*M)();
  }
  void on_reset();
  void start_presence();
  void end_presence();
  // The end of a 0 sent in a read slot. Inline, so that the net's listeners
  // are called in tail position.
  void release() {
    if (!pulling_) return;
    pulling_ = false;
    net_.release(driver_);
  }
  void on_sample();
  void on_received_bit(bool bit);
  void on_byte(uint8_t byte);
  void on_function(uint8_t cmd);
  void start_transmit(const uint8_t* bytes, size_t len, Phase after);
  void reply(bool bit, Cycles now);
  // A 0 sent: the line is held low until the release. Out of line, so that
  // the chain of listeners keeps few registers.
  [[gnu::noinline]] void hold(Cycles now);
  void pull(bool low);
  // `bit`, flipped with probability error_rate_.
  [[gnu::noinline]] bool flip(bool bit);
  void power_on();
  void finish_conversion();
  void update_crc();
  void cancel_bus_alarms();

  // The sensor's timing in cycles, converted once from Ds18b20Timing.
  struct TimingCycles {
    Cycles presence_wait;
    Cycles presence_low;
    Cycles sample;
    Cycles reply_hold;
  };
  static TimingCycles to_cycles(const Ds18b20Timing& t);

  // What every edge of the line reads and writes comes first, together.
  Board& b_;
  Net& net_;
  uint64_t driver_;             // its bit on the net
  Ds18b20* next_ = nullptr;     // the next sensor of its chain of listeners
  Ds18b20* chain_last_ = this;  // of the chain's first sensor: the chain's last
  Mode mode_ = Mode::kIgnore;
  Phase phase_ = Phase::kRomCommand;
  bool unplugged_ = false;
  bool pulling_ = false;
  // The current low: a slot (not a presence pulse), and one the sensor samples.
  enum class Fall : uint8_t { kNone, kSlot, kReceive };
  Fall fall_ = Fall::kNone;
  bool after_reset_ = false;  // the next slot is the first after a reset
  Cycles fall_time_ = 0;
  Cycles rise_time_ = 0;
  Cycles last_slot_ = 0;
  Cycles reset_rise_ = 0;
  OneWireViolations violations_;
  double error_rate_ = 0.0;
  Cycles busy_until_ = 0;  // COPY SCRATCHPAD in progress
  Ds18b20Timing timing_;
  TimingCycles ticks_ = to_cycles(timing_);
  Alarm release_;
  Alarm sample_;
  Alarm conv_alarm_;
  Alarm presence_start_;
  Alarm presence_end_;

  uint64_t rom_;
  uint8_t rom_bytes_[8];
  double conv_fraction_ = 0.8;
  std::function<double()> source_;
  double fixed_temp_ = 25.0;

  // Memory: scratchpad and EEPROM (TH, TL, configuration).
  uint8_t scratch_[9] = {};
  uint8_t eeprom_[3] = {0x4B, 0x46, 0x7F};

  uint8_t shift_ = 0;  // bits being received or sent
  int bit_count_ = 0;
  std::vector<uint8_t> tx_;
  size_t tx_bit_ = 0;
  Phase tx_after_ = Phase::kDone;
  int match_idx_ = 0;
  int write_idx_ = 0;
  int search_bit_ = 0;   // 0..63
  int search_step_ = 0;  // 0: send the bit, 1: its complement, 2: read the direction
  bool alarm_search_ = false;
  bool alarm_flag_ = false;  // set by a conversion outside TL..TH

  bool rom_only_ = false;
  bool no_presence_ = false;
  int leave_bit_ = -1;
  std::mt19937_64 rng_{1};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};

  uint64_t resets_ = 0;
  uint64_t conversions_ = 0;
  std::vector<uint8_t> received_;
};

}  // namespace sim
