// The station's 1-Wire line: a net on P0.21, pulled up, wired-AND of the
// master's open-drain pin, every sensor and a fault driver that can hold the
// line low. Faults and other changes can be planned at virtual times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../core/event_queue.h"
#include "../models/pins.h"
#include "ds18b20.h"

namespace sim {

class Board;

class OneWireBus {
 public:
  explicit OneWireBus(Board& b, int port = 0, int pin = 21);
  OneWireBus(const OneWireBus&) = delete;
  OneWireBus& operator=(const OneWireBus&) = delete;

  Net& net() { return net_; }
  Ds18b20& add_sensor(uint64_t rom);
  size_t size() const { return sensors_.size(); }
  Ds18b20& sensor(size_t i) { return *sensors_.at(i); }

  // Fault: something on the bus holds the line low.
  void set_held_low(bool low);
  bool held_low() const { return held_low_; }
  // Runs `fn` at virtual time `t` (a fault switched on or off mid-run).
  void at(Cycles t, std::function<void()> fn);
  // Violations seen by all sensors together.
  OneWireViolations violations() const;

 private:
  Board& b_;
  Net net_;
  int fault_driver_;
  bool held_low_ = false;
  std::vector<std::unique_ptr<Ds18b20>> sensors_;
  std::vector<std::unique_ptr<Alarm>> plan_;
};

// Every low pulse of a net from its falling to its rising edge.
class LineLog {
 public:
  struct Low {
    Cycles fall;
    Cycles rise;  // kNever while the line is still low
    Cycles width() const { return rise - fall; }
  };
  LineLog(Board& b, Net& net);
  const std::vector<Low>& lows() const { return state_->lows; }
  void clear() { state_->lows.clear(); }

 private:
  struct State {
    std::vector<Low> lows;
  };
  std::shared_ptr<State> state_;  // shared with the net's listener, which outlives this log
};

}  // namespace sim
