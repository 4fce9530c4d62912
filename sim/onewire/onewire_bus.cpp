/*
 * Joins the sensors and a fault driver on one net attached to a board pin, keeps the alarms of
 * planned changes, and logs low pulses.
 */
#include "onewire_bus.h"

#include <numeric>

#include "../core/board.h"

namespace sim {

OneWireBus::OneWireBus(Board& b, int port, int pin)
    : b_(b), net_("onewire"), fault_driver_(net_.add_driver("held low (fault)")) {
  b.pins().attach(port, pin, net_);
}

Ds18b20& OneWireBus::add_sensor(uint64_t rom) {
  // Held by pointer, so the returned reference and the address the sensor gave the net survive
  // growth of the vector.
  sensors_.push_back(std::make_unique<Ds18b20>(b_, net_, rom));
  return *sensors_.back();
}

void OneWireBus::set_held_low(bool low) {
  held_low_ = low;
  net_.pull_low(fault_driver_, low);
}

void OneWireBus::at(Cycles t, std::function<void()> fn) {
  plan_.push_back(std::make_unique<Alarm>(b_.events(), 2, std::move(fn)));
  plan_.back()->at(t);
}

OneWireViolations OneWireBus::violations() const {
  // One bad slot can count once for each plugged-in sensor that hears it.
  return std::accumulate(sensors_.begin(), sensors_.end(), OneWireViolations{},
                         [](OneWireViolations v, const auto& s) { return v += s->violations(); });
}

LineLog::LineLog(Board& b, Net& net) : state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  Board* board = &b;
  // A line already low gets a record starting now, so its rise has one to close.
  if (!net.high()) state_->lows.push_back(Low{b.now(), kNever});
  net.listen([weak, board](bool high) {
    const auto s = weak.lock();
    if (!s) return;
    if (!high) {
      s->lows.push_back(Low{board->now(), kNever});
    } else if (!s->lows.empty()) {
      s->lows.back().rise = board->now();
    }
  });
}

}  // namespace sim
