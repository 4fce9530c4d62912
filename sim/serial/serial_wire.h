// One direction of a serial line: the sender puts 8N1 frames on the wire at
// its bit rate, the receiver samples them at its own rate as a real UART
// receiver does (start edge, mid-bit samples, stop bit). Rates within
// kTolerance of each other pass every byte exactly; beyond it the samples
// decide, so a mismatch garbles bytes and gives framing errors.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "../core/event_queue.h"

namespace sim {

class Board;

class SerialWire {
 public:
  // A character as the receiver got it.
  struct Received {
    Cycles start;  // falling edge of its start bit
    Cycles t;      // time of the stop-bit sample, when the byte is complete
    uint8_t byte;
    bool framing_error;  // stop bit sampled low
    bool brk;            // every sample low: a break
  };
  using Sink = std::function<void(const Received&)>;
  // The receiver's bit time in core cycles, asked at each start edge.
  using BitTime = std::function<double()>;

  static constexpr double kTolerance = 0.03;
  static constexpr int kFrameBits = 10;  // start, 8 data, stop

  explicit SerialWire(Board& b);
  SerialWire(const SerialWire&) = delete;
  SerialWire& operator=(const SerialWire&) = delete;

  void set_receiver(BitTime bit_time, Sink sink);
  // Observers of every frame as it starts: its start time, bit time in
  // cycles, and the line level of bit slot i in bit i (a trace of the line).
  using FrameTap = std::function<void(Cycles start, double bit, uint16_t levels)>;
  void tap_frames(FrameTap fn) { frame_taps_.push_back(std::move(fn)); }
  // A frame starts on the wire now, `bit` cycles a bit: the byte, or for a
  // break the line held low for the whole frame. The sender does not start
  // a frame before its previous one has ended.
  void send(uint8_t byte, double bit, bool brk = false);
  uint64_t frames() const { return frames_sent_; }

 private:
  struct Frame {
    Cycles start;
    double bit;
    uint16_t levels;  // line level of bit slot i in bit i
    uint8_t byte;
    bool brk;
    double end() const { return static_cast<double>(start) + kFrameBits * bit; }
  };
  bool level_at(double t) const;
  // First falling edge at or after `after`; `frame` is set when the edge is
  // the start of a frame.
  bool find_edge(double after, double* edge, const Frame** frame) const;
  void hunt();
  void decode();
  void prune();

  Board& b_;
  std::deque<Frame> frames_;
  BitTime bit_time_;
  Sink sink_;
  Alarm decode_;
  bool receiving_ = false;
  double rx_start_ = 0;
  double rx_bit_ = 0;
  double hunt_from_ = 0;
  bool exact_ = false;  // the frame being received passes as it was sent
  uint8_t exact_byte_ = 0;
  bool exact_brk_ = false;
  uint64_t frames_sent_ = 0;
  std::vector<FrameTap> frame_taps_;
};

}  // namespace sim
