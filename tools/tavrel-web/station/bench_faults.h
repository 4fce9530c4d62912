// The bench commands applied to a running station: its speed, and the faults
// and disturbances a person sets off from the page. Keeps what is in force,
// for the status.
#pragma once

#include <array>
#include <string>

#include "command.h"
#include "station.h"

namespace web {

class BenchFaults {
 public:
  explicit BenchFaults(sim::Station& station) : st_(station) {}
  // Applies a fault command; false with the reason in *error when it
  // cannot be (a sensor that is not on the bus).
  bool apply(const Command& c, std::string* error);
  // The faults in force in short words, comma-separated; "ok" when none.
  std::string in_force() const;

 private:
  sim::Station& st_;
  std::array<bool, kMaxSensor> unplugged_{};
  std::array<double, kMaxSensor> bit_rate_{};
  double ambient_c_ = 0;
  bool ambient_set_ = false;
  unsigned hold_generation_ = 0;  // a timed hold ends only the hold that set it
};

}  // namespace web
