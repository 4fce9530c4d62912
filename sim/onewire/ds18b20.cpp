#include "ds18b20.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "../core/board.h"

namespace sim {

namespace {

constexpr uint8_t kReadRom = 0x33;
constexpr uint8_t kMatchRom = 0x55;
constexpr uint8_t kSkipRom = 0xCC;
constexpr uint8_t kSearchRom = 0xF0;
constexpr uint8_t kAlarmSearch = 0xEC;
constexpr uint8_t kConvertT = 0x44;
constexpr uint8_t kReadScratchpad = 0xBE;
constexpr uint8_t kWriteScratchpad = 0x4E;
constexpr uint8_t kCopyScratchpad = 0x48;
constexpr uint8_t kRecallE2 = 0xB8;
constexpr uint8_t kReadPowerSupply = 0xB4;

// Data-sheet limits, in cycles.
constexpr Cycles kResetMin = us(480);   // tRSTL and tRSTH
constexpr Cycles kSlotMin = us(60);     // tSLOT
constexpr Cycles kRecoveryMin = us(1);  // tREC
constexpr Cycles kLow1Max = us(15);     // tLOW1
constexpr Cycles kLow0Min = us(60);     // tLOW0
constexpr Cycles kLow0Max = us(120);

void check_range(const char* what, double v, double lo, double hi) {
  if (v < lo || v > hi) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "DS18B20: %s %.3f us is outside the data sheet's %.0f..%.0f us",
                  what, v, lo, hi);
    fatal(msg);
  }
}

}  // namespace

uint8_t onewire_crc8(const uint8_t* data, size_t len) {
  uint8_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t byte = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ byte) & 1U) != 0;
      crc = static_cast<uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;  // x^8 + x^5 + x^4 + 1, reflected
      byte = static_cast<uint8_t>(byte >> 1);
    }
  }
  return crc;
}

uint64_t make_rom(uint8_t family, uint64_t serial48) {
  uint8_t b[8];
  const uint64_t v = family | ((serial48 & 0xFFFFFFFFFFFFULL) << 8);
  for (int i = 0; i < 7; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return v | (static_cast<uint64_t>(onewire_crc8(b, 7)) << 56);
}

bool rom_valid(uint64_t rom) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(rom >> (8 * i));
  return onewire_crc8(b, 8) == 0;
}

OneWireViolations& OneWireViolations::operator+=(const OneWireViolations& o) {
  reset_too_short += o.reset_too_short;
  slot_too_short += o.slot_too_short;
  recovery_too_short += o.recovery_too_short;
  bad_write_pulse += o.bad_write_pulse;
  return *this;
}

Ds18b20::Ds18b20(Board& b, Net& net, uint64_t rom)
    : b_(b),
      net_(net),
      release_(b.events(), 1, &Ds18b20::run<&Ds18b20::release>, this),
      sample_(b.events(), 1, &Ds18b20::run<&Ds18b20::on_sample>, this),
      conv_alarm_(b.events(), 1, &Ds18b20::run<&Ds18b20::finish_conversion>, this),
      presence_start_(b.events(), 1, &Ds18b20::run<&Ds18b20::start_presence>, this),
      presence_end_(b.events(), 1, &Ds18b20::run<&Ds18b20::end_presence>, this),
      rom_(rom) {
  char name[40];
  std::snprintf(name, sizeof name, "DS18B20 %016llx", static_cast<unsigned long long>(rom));
  driver_ = Net::driver_bit(net.add_driver(name));
  for (int i = 0; i < 8; ++i) rom_bytes_[i] = static_cast<uint8_t>(rom >> (8 * i));
  const Net::Listener* const last = net.last_listener();
  auto* const first = last != nullptr && last->fn == &Ds18b20::chain_changed
                          ? static_cast<Ds18b20*>(last->ctx)
                          : nullptr;
  if (first != nullptr && &first->b_ == &b) {
    first->chain_last_->next_ = this;
    first->chain_last_ = this;
  } else {
    net.listen(&Ds18b20::chain_changed, this);
  }
  power_on();
}

Ds18b20::TimingCycles Ds18b20::to_cycles(const Ds18b20Timing& t) {
  return {us(t.presence_wait_us), us(t.presence_low_us), us(t.sample_us), us(t.reply_hold_us)};
}

void Ds18b20::set_timing(const Ds18b20Timing& t) {
  check_range("tPDHIGH", t.presence_wait_us, 15, 60);
  check_range("tPDLOW", t.presence_low_us, 60, 240);
  check_range("write sampling point", t.sample_us, 15, 60);
  check_range("read-slot hold", t.reply_hold_us, 15, 60);
  timing_ = t;
  ticks_ = to_cycles(t);
}

void Ds18b20::set_resolution(int bits) {
  if (bits < 9 || bits > 12) fatal("DS18B20: resolution must be 9 to 12 bits");
  const auto cfg = static_cast<uint8_t>(((bits - 9) << 5) | 0x1F);
  scratch_[4] = cfg;
  eeprom_[2] = cfg;
  update_crc();
}

int Ds18b20::resolution() const {
  return ((scratch_[4] >> 5) & 3) + 9;
}

void Ds18b20::set_conversion_fraction(double f) {
  if (!(f > 0.0)) fatal("DS18B20: the conversion time fraction must be positive");
  conv_fraction_ = f;
}

Cycles Ds18b20::conversion_time() const {
  return ms(93.75 * (1 << (resolution() - 9)) * conv_fraction_);
}

void Ds18b20::set_temperature(double celsius) {
  source_ = nullptr;
  fixed_temp_ = celsius;
}

void Ds18b20::set_temperature_source(std::function<double()> source) {
  source_ = std::move(source);
}

void Ds18b20::set_unplugged(bool unplugged) {
  if (unplugged == unplugged_) return;
  if (unplugged) {
    cancel_bus_alarms();
    conv_alarm_.cancel();
    pull(false);  // heard by the sensor too, as it is still plugged in
    mode_ = Mode::kIgnore;
    unplugged_ = true;  // from now on it hears nothing
  } else {
    unplugged_ = false;
    power_on();
  }
}

void Ds18b20::set_no_presence(bool on) {
  no_presence_ = on;
}

void Ds18b20::set_bit_error_rate(double rate, uint64_t seed) {
  error_rate_ = rate;
  rng_.seed(seed);
}

uint16_t Ds18b20::temperature_register() const {
  return static_cast<uint16_t>(scratch_[0] | (scratch_[1] << 8));
}

bool Ds18b20::converting() const {
  return conv_alarm_.armed();
}

void Ds18b20::power_on() {
  scratch_[0] = 0x50;  // +85 degC until the first conversion
  scratch_[1] = 0x05;
  scratch_[2] = eeprom_[0];
  scratch_[3] = eeprom_[1];
  scratch_[4] = eeprom_[2];
  scratch_[5] = 0xFF;
  scratch_[6] = 0x0C;
  scratch_[7] = 0x10;
  update_crc();
  conv_alarm_.cancel();
  busy_until_ = 0;
  alarm_flag_ = false;
  mode_ = Mode::kIgnore;
  // Plugged in: earlier edges were not seen.
  rise_time_ = 0;
  fall_time_ = net_.high() ? 0 : b_.now();
  fall_ = Fall::kNone;
  // No slot seen: as if one had opened tSLOT before, so the first is not too close.
  last_slot_ = b_.now() - kSlotMin;
  after_reset_ = false;
}

void Ds18b20::update_crc() {
  scratch_[8] = onewire_crc8(scratch_, 8);
}

void Ds18b20::cancel_bus_alarms() {
  presence_start_.cancel();
  presence_end_.cancel();
  sample_.cancel();
  release_.cancel();
}

void Ds18b20::pull(bool low) {
  if (pulling_ == low) return;
  pulling_ = low;
  net_.set_pull(driver_, low);
}

bool Ds18b20::flip(bool bit) {
  return uniform_(rng_) < error_rate_ ? !bit : bit;
}

// A reply is made on a falling edge, while the master holds the line low: the
// sensor's pull changes no level, and comes last so that nothing is kept
// across it.
void Ds18b20::reply(bool bit, Cycles now) {
  if (error_rate_ > 0.0) [[unlikely]] {
    bit = flip(bit);
  }
  if (!bit) hold(now);  // a 1: the line stays released
}

void Ds18b20::hold(Cycles now) {
  release_.at(now + ticks_.reply_hold);
  pull(true);
}

// Every sensor times every slot, addressed or not; only one that takes part
// answers it (a status bit, the usual case while the master polls) or goes on
// to on_slot().
inline void Ds18b20::on_fall(Cycles now) {
  fall_time_ = now;
  // Its own presence pulse, or another sensor's while this one waits for its
  // own. The sensor makes no other fall: a reply pulls a line that the master
  // holds low already.
  fall_ = mode_ != Mode::kPresence ? Fall::kSlot : Fall::kNone;
  if (fall_ == Fall::kNone) return;

  if (after_reset_) {
    if (now - reset_rise_ < kResetMin) ++violations_.recovery_too_short;
    after_reset_ = false;
  } else {
    if (now - last_slot_ < kSlotMin) ++violations_.slot_too_short;
    if (now - rise_time_ < kRecoveryMin) ++violations_.recovery_too_short;
  }
  last_slot_ = now;
  if (mode_ == Mode::kStatus) {
    // External supply: 0 while converting or copying, 1 when done.
    reply(!converting() && now >= busy_until_, now);
  } else if (mode_ != Mode::kIgnore) {
    on_slot(now);
  }
}

void Ds18b20::on_slot(Cycles now) {
  switch (mode_) {
    case Mode::kReceive:
      fall_ = Fall::kReceive;
      sample_.at(now + ticks_.sample);
      break;
    case Mode::kTransmit: {
      const bool bit = ((tx_[tx_bit_ / 8] >> (tx_bit_ % 8)) & 1U) != 0;
      ++tx_bit_;
      reply(bit, now);
      if (tx_bit_ == tx_.size() * 8) {
        if (tx_after_ == Phase::kFunction) {
          mode_ = Mode::kReceive;
          phase_ = Phase::kFunction;
        } else {
          mode_ = Mode::kIgnore;
        }
      }
      break;
    }
    case Mode::kSearch: {
      if (search_step_ == 0 && search_bit_ == leave_bit_) {
        leave_bit_ = -1;
        set_unplugged(true);
        return;
      }
      const bool bit = ((rom_ >> search_bit_) & 1U) != 0;
      if (search_step_ == 0) {
        reply(bit, now);
        search_step_ = 1;
      } else if (search_step_ == 1) {
        reply(!bit, now);
        search_step_ = 2;
      } else {
        fall_ = Fall::kReceive;
        sample_.at(now + ticks_.sample);
      }
      break;
    }
    case Mode::kStatus:  // answered in on_fall()
    case Mode::kIgnore:
    case Mode::kPresence:
      break;
  }
}

inline void Ds18b20::on_rise(Cycles now) {
  const Cycles low = now - fall_time_;
  rise_time_ = now;
  if (low >= kResetMin) {
    on_reset();
    return;
  }
  if (fall_ == Fall::kNone) return;
  if (low > kLow0Max) {
    ++violations_.reset_too_short;
  } else if (fall_ == Fall::kReceive &&
             (low < kRecoveryMin || (low > kLow1Max && low < kLow0Min))) {
    ++violations_.bad_write_pulse;
  }
}

// The sensors of a chain share the board and the net, and an edge takes no
// time. Nor does a sensor change the level as it hears an edge: at a fall
// the party that made it still pulls (a sensor's own pull, a reply, is made
// on a line low already, and one that leaves a search pulls nothing yet),
// and at a rise no sensor pulls. So every sensor of the chain hears the
// level that the edge made, as separate listeners would.
void Ds18b20::chain_changed(void* first, bool high) {
  auto* s = static_cast<Ds18b20*>(first);
  const Cycles now = s->b_.now();
  if (high) {
    for (; s != nullptr; s = s->next_) {
      if (!s->unplugged_) s->on_rise(now);
    }
  } else {
    for (; s != nullptr; s = s->next_) {
      if (!s->unplugged_) s->on_fall(now);
    }
  }
}

void Ds18b20::on_reset() {
  ++resets_;
  cancel_bus_alarms();
  pull(false);
  received_.clear();
  shift_ = 0;
  bit_count_ = 0;
  mode_ = Mode::kPresence;
  phase_ = Phase::kRomCommand;
  reset_rise_ = b_.now();
  after_reset_ = true;
  presence_start_.at(reset_rise_ + ticks_.presence_wait);
}

void Ds18b20::start_presence() {
  if (!no_presence_) pull(true);
  presence_end_.at(b_.now() + ticks_.presence_low);
}

void Ds18b20::end_presence() {
  pull(false);
  mode_ = Mode::kReceive;
  phase_ = Phase::kRomCommand;
}

void Ds18b20::on_sample() {
  const bool bit = net_.high();
  if (mode_ == Mode::kSearch) {
    // The master's direction: a sensor whose bit differs leaves the search.
    if (bit != (((rom_ >> search_bit_) & 1U) != 0)) {
      mode_ = Mode::kIgnore;
    } else if (++search_bit_ == 64) {
      mode_ = Mode::kIgnore;  // found: the master starts again with a reset
    } else {
      search_step_ = 0;
    }
    return;
  }
  if (mode_ == Mode::kReceive) on_received_bit(bit);
}

void Ds18b20::on_received_bit(bool bit) {
  if (bit) shift_ = static_cast<uint8_t>(shift_ | (1U << bit_count_));
  if (++bit_count_ < 8) return;
  const uint8_t byte = shift_;
  shift_ = 0;
  bit_count_ = 0;
  received_.push_back(byte);
  on_byte(byte);
}

void Ds18b20::start_transmit(const uint8_t* bytes, size_t len, Phase after) {
  tx_.assign(bytes, bytes + len);
  tx_bit_ = 0;
  tx_after_ = after;
  mode_ = Mode::kTransmit;
}

void Ds18b20::on_byte(uint8_t byte) {
  switch (phase_) {
    case Phase::kRomCommand:
      switch (byte) {
        case kReadRom:
          start_transmit(rom_bytes_, 8, Phase::kFunction);
          break;
        case kMatchRom:
          phase_ = Phase::kMatchRom;
          match_idx_ = 0;
          break;
        case kSkipRom:
          phase_ = Phase::kFunction;
          break;
        case kSearchRom:
        case kAlarmSearch:
          if (byte == kAlarmSearch && !alarm_flag_) {
            mode_ = Mode::kIgnore;
            break;
          }
          mode_ = Mode::kSearch;
          search_bit_ = 0;
          search_step_ = 0;
          break;
        default:
          mode_ = Mode::kIgnore;
          break;
      }
      break;
    case Phase::kMatchRom:
      if (byte != rom_bytes_[match_idx_]) {
        mode_ = Mode::kIgnore;  // another sensor is addressed
      } else if (++match_idx_ == 8) {
        phase_ = Phase::kFunction;
      }
      break;
    case Phase::kFunction:
      if (rom_only_) {
        mode_ = Mode::kIgnore;
      } else {
        on_function(byte);
      }
      break;
    case Phase::kWriteScratchpad:
      // TH, TL, then the configuration, of which only the resolution bits are writable.
      scratch_[2 + write_idx_] =
          write_idx_ == 2 ? static_cast<uint8_t>((byte & 0x60) | 0x1F) : byte;
      update_crc();
      if (++write_idx_ == 3) mode_ = Mode::kIgnore;
      break;
    case Phase::kDone:
      mode_ = Mode::kIgnore;
      break;
  }
}

void Ds18b20::on_function(uint8_t cmd) {
  switch (cmd) {
    case kConvertT:
      conv_alarm_.at(b_.now() + conversion_time());
      mode_ = Mode::kStatus;
      break;
    case kReadScratchpad:
      start_transmit(scratch_, 9, Phase::kDone);
      break;
    case kWriteScratchpad:
      phase_ = Phase::kWriteScratchpad;
      write_idx_ = 0;
      break;
    case kCopyScratchpad:
      for (int i = 0; i < 3; ++i) eeprom_[i] = scratch_[2 + i];
      busy_until_ = b_.now() + kCopyTime;
      mode_ = Mode::kStatus;
      break;
    case kRecallE2:
      for (int i = 0; i < 3; ++i) scratch_[2 + i] = eeprom_[i];
      update_crc();
      mode_ = Mode::kStatus;
      break;
    case kReadPowerSupply:
      mode_ = Mode::kStatus;  // externally supplied: read slots return 1
      break;
    default:
      mode_ = Mode::kIgnore;
      break;
  }
}

void Ds18b20::finish_conversion() {
  double t = source_ ? source_() : fixed_temp_;
  if (t < -55.0) t = -55.0;
  if (t > 125.0) t = 125.0;
  const int step = 1 << (12 - resolution());  // sixteenths of a degree per step
  const long raw = std::lround(t * 16.0 / step) * step;
  const auto reg = static_cast<uint16_t>(static_cast<int16_t>(raw));
  scratch_[0] = static_cast<uint8_t>(reg & 0xFF);
  scratch_[1] = static_cast<uint8_t>(reg >> 8);
  update_crc();
  const int whole = static_cast<int>(std::floor(static_cast<double>(raw) / 16.0));
  alarm_flag_ =
      whole >= static_cast<int8_t>(scratch_[2]) || whole <= static_cast<int8_t>(scratch_[3]);
  ++conversions_;
}

}  // namespace sim
