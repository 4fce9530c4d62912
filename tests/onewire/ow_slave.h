// A device on the 1-Wire line whose answers a test scripts: it follows the
// master's slots and resets on the line and pulls the line low when its
// script says so.
#pragma once

#include <string>

#include "board.h"
#include "event_queue.h"
#include "models/pins.h"

class ScriptedSlave {
 public:
  ScriptedSlave(sim::Board& b, sim::Net& net, const std::string& name)
      : b_(b), net_(net), driver_(net.add_driver(name)) {
    net_.listen([this](bool high) { on_line(high); });
  }
  virtual ~ScriptedSlave() = default;
  ScriptedSlave(const ScriptedSlave&) = delete;
  ScriptedSlave& operator=(const ScriptedSlave&) = delete;

 protected:
  // The master's falling edge that opens a slot (and a reset, which looks
  // the same until its release).
  virtual void on_slot() = 0;
  // The release that ends a reset pulse (the line low for more than 480 us).
  virtual void on_reset() = 0;

  sim::Cycles now() const { return b_.now(); }
  // Pulls the line low from now until `until`: a 0 in a read slot.
  void hold_low_until(sim::Cycles until) {
    drive(true);
    release_.at(until);
  }
  // Pulls the line low from `from` to `until`: a presence pulse.
  void pull_low(sim::Cycles from, sim::Cycles until) {
    answer_.at(from);
    release_.at(until);
  }

 private:
  void drive(bool low) {
    pulling_ = low;
    net_.pull_low(driver_, low);
  }
  void on_line(bool high) {
    if (pulling_) return;  // the line follows this slave's own pull
    if (!high) {
      fell_ = b_.now();
      on_slot();
    } else if (b_.now() - fell_ > sim::us(480)) {
      fell_ = b_.now();  // so that the end of the answer is no second reset
      on_reset();
    }
  }

  sim::Board& b_;
  sim::Net& net_;
  int driver_;
  sim::Cycles fell_ = 0;
  bool pulling_ = false;
  sim::Alarm release_{b_.events(), 2, [this] { drive(false); }};
  sim::Alarm answer_{b_.events(), 2, [this] { drive(true); }};
};
