// The bench's status line: virtual time, speed, the plant, the outputs and
// the faults in force, in one line of a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "onewire_setup.h"
#include "options.h"

namespace bench {

struct StatusSnapshot {
  double t_s = 0;
  double speed = 1;      // asked for; 0: as fast as possible
  double achieved = -1;  // virtual seconds per wall second lately; < 0: not known yet
  bool paused = false;
  double left_s = -1;  // wall seconds to the end of the run; < 0: not known
  double plant_c = 0, block_c = 0;
  bool power = false, control = false, hot = false, cold = false;
  double pwm_pct = 0;
  unsigned dac = 0;
  std::string faults;  // "" when none
};

// "42s", "3:05", "1:02:03": a wall time left.
std::string duration_text(double s);

// The line, at most `width` - 1 characters (the last column stays free, so
// that no terminal wraps or scrolls); a line cut short ends in '>'.
std::string status_text(const StatusSnapshot& s, int width);

// The faults and disturbances in force at `t_s` from the planned ones, in
// short words ("s1 unplugged", "line low", "s2 bit errors 0.01",
// "ambient 30"), comma-separated; "" when none.
std::string active_faults(const sim::OneWireConfig& c,
                          const std::vector<Options::AmbientChange>& air, double t_s);

// Virtual seconds per wall second over the last second or so; < 0 until
// enough samples came.
class SpeedMeter {
 public:
  double sample(double wall, double virt);

 private:
  struct Sample {
    double wall, virt;
  };
  static constexpr size_t kN = 5;
  Sample samples_[kN] = {};
  size_t n_ = 0;
};

// Where an escape sequence in a VT100 stream ends: a status line may only
// be written between sequences.
class EscapeTracker {
 public:
  void feed(uint8_t c);
  bool between() const { return state_ == State::kText; }
  // An erase of the whole screen went by since the last call.
  bool take_erase() {
    const bool e = erased_;
    erased_ = false;
    return e;
  }

 private:
  enum class State { kText, kEsc, kEscMid, kCsi } state_ = State::kText;
  bool erased_ = false;
  int csi_chars_ = 0;     // parameter characters of the CSI so far
  bool csi_two_ = false;  // and the first of them is "2"
};

}  // namespace bench
