#include "serial_wire.h"

#include <cmath>

#include "../core/board.h"

namespace sim {

SerialWire::SerialWire(Board& b) : b_(b), decode_(b.events(), 0, [this] { decode(); }) {}

void SerialWire::set_receiver(BitTime bit_time, Sink sink) {
  bit_time_ = std::move(bit_time);
  sink_ = std::move(sink);
}

void SerialWire::send(uint8_t byte, double bit, bool brk) {
  ++frames_sent_;
  // Start bit low, data bits LSB first, stop bit high; a break is all low.
  const uint16_t levels = brk ? 0 : static_cast<uint16_t>((uint16_t{byte} << 1) | (1U << 9));
  frames_.push_back(Frame{b_.now(), bit, levels, byte, brk});
  for (const FrameTap& tap : frame_taps_) tap(b_.now(), bit, levels);
  if (!sink_) {
    // Nobody listens: only the last frame is kept, as the line's recent past.
    while (frames_.size() > 1) frames_.pop_front();
    return;
  }
  if (!receiving_) hunt();
}

bool SerialWire::level_at(double t) const {
  for (const Frame& f : frames_) {
    if (t < static_cast<double>(f.start)) return true;  // idle before it
    if (t < f.end()) {
      const int slot = static_cast<int>((t - static_cast<double>(f.start)) / f.bit);
      return ((f.levels >> (slot < kFrameBits ? slot : kFrameBits - 1)) & 1U) != 0;
    }
  }
  return true;  // idle after the last frame
}

bool SerialWire::find_edge(double after, double* edge, const Frame** frame) const {
  bool prev_high = true;
  double prev_end = -1;
  for (const Frame& f : frames_) {
    const double start = static_cast<double>(f.start);
    // The line idles high between frames that do not touch.
    if (std::fabs(start - prev_end) > 0.5) prev_high = true;
    for (int i = 0; i < kFrameBits; ++i) {
      const bool high = ((f.levels >> i) & 1U) != 0;
      const double t = start + i * f.bit;
      if (prev_high && !high && t >= after) {
        *edge = t;
        *frame = i == 0 ? &f : nullptr;
        return true;
      }
      prev_high = high;
    }
    prev_end = f.end();
  }
  return false;
}

void SerialWire::hunt() {
  double edge = 0;
  const Frame* frame = nullptr;
  if (!find_edge(hunt_from_, &edge, &frame)) return;
  receiving_ = true;
  rx_start_ = edge;
  rx_bit_ = bit_time_();
  exact_ = frame != nullptr && std::fabs(rx_bit_ / frame->bit - 1.0) <= kTolerance;
  if (exact_) {
    exact_byte_ = frame->byte;
    exact_brk_ = frame->brk;
  }
  const double stop_sample = rx_start_ + (kFrameBits - 0.5) * rx_bit_;
  const Cycles at = static_cast<Cycles>(std::ceil(stop_sample));
  decode_.at(at > b_.now() ? at : b_.now());
}

void SerialWire::decode() {
  receiving_ = false;
  Received r{static_cast<Cycles>(rx_start_), b_.now(), 0, false, false};
  const double stop_sample = rx_start_ + (kFrameBits - 0.5) * rx_bit_;
  if (exact_) {
    r.byte = exact_brk_ ? 0 : exact_byte_;
    r.framing_error = exact_brk_;
    r.brk = exact_brk_;
  } else {
    bool samples[kFrameBits];
    bool any_high = false;
    for (int k = 0; k < kFrameBits; ++k) {
      samples[k] = level_at(rx_start_ + (k + 0.5) * rx_bit_);
      any_high = any_high || samples[k];
    }
    if (samples[0]) {
      // The line was high again at mid start bit: a glitch, not a character.
      hunt_from_ = rx_start_ + 0.5 * rx_bit_;
      prune();
      hunt();
      return;
    }
    for (int k = 0; k < 8; ++k) {
      if (samples[1 + k]) r.byte = static_cast<uint8_t>(r.byte | (1U << k));
    }
    r.framing_error = !samples[kFrameBits - 1];
    r.brk = !any_high;
  }
  hunt_from_ = stop_sample;
  prune();
  sink_(r);
  if (!receiving_) hunt();
}

void SerialWire::prune() {
  // Keep one frame that ended before the hunt position, as the level the
  // line had before the next one.
  while (frames_.size() >= 2 && frames_[1].end() <= hunt_from_) frames_.pop_front();
}

}  // namespace sim
