/*
 * Carries out parsed commands on the simulated station and remembers what was set. apply() checks
 * a named sensor against the bus before it changes anything. in_force() builds its text from the
 * remembered values, except the low line, which it asks the bus about.
 */
#include "bench_faults.h"

#include <cstdio>

namespace web {

namespace {

std::string text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

bool BenchFaults::apply(const Command& c, std::string* error) {
  sim::OneWireBus& bus = st_.onewire();
  // For a command without a sensor this wraps to a huge value, which is then not used. A named
  // sensor 0 fails the bound check the same way.
  const auto index = static_cast<size_t>(c.sensor - 1);
  const bool names_sensor = c.kind == Command::Kind::kUnplug || c.kind == Command::Kind::kPlug ||
                            c.kind == Command::Kind::kBitErrors;
  if (names_sensor && index >= bus.size()) {
    *error = "there is no sensor " + std::to_string(c.sensor) + " on the bus (it has " +
             std::to_string(bus.size()) + ")";
    return false;
  }
  switch (c.kind) {
    case Command::Kind::kUnplug:
    case Command::Kind::kPlug:
      unplugged_[index] = c.kind == Command::Kind::kUnplug;
      bus.sensor(index).set_unplugged(unplugged_[index]);
      return true;
    case Command::Kind::kBitErrors:
      bit_rate_[index] = c.value;
      bus.sensor(index).set_bit_error_rate(c.value, 1 + index);
      return true;
    case Command::Kind::kHoldLow: {
      bus.set_held_low(true);
      // Example: "hold-low 10" takes generation 1, and "hold-low 5" eight seconds later takes 2.
      // At 10 s the first callback sees 1 against 2 and leaves the line low; the second frees it
      // at 13 s.
      const unsigned generation = ++hold_generation_;
      if (c.value > 0) {
        bus.at(st_.board().now() + sim::seconds(c.value), [this, generation] {
          if (generation == hold_generation_) st_.onewire().set_held_low(false);
        });
      }
      return true;
    }
    case Command::Kind::kRelease:
      // Makes the callback of a timed hold still pending do nothing, so it cannot cut short a
      // later hold.
      ++hold_generation_;
      bus.set_held_low(false);
      return true;
    case Command::Kind::kAmbient:
      ambient_c_ = c.value;
      ambient_set_ = true;
      st_.plant().set_ambient(c.value);
      return true;
    case Command::Kind::kSpeed:
    case Command::Kind::kPause:
      break;
  }
  *error = "not a fault: " + describe(c);
  return false;
}

std::string BenchFaults::in_force() const {
  std::string out;
  const auto add = [&out](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
  for (size_t i = 0; i < unplugged_.size(); ++i) {
    if (unplugged_[i]) add("s" + std::to_string(i + 1) + " unplugged");
  }
  if (st_.onewire().held_low()) add("line low");
  for (size_t i = 0; i < bit_rate_.size(); ++i) {
    if (bit_rate_[i] > 0) add("s" + std::to_string(i + 1) + " bit errors " + text(bit_rate_[i]));
  }
  // Once set, the ambient stays listed, so "ok" does not come back.
  if (ambient_set_) add("ambient " + text(ambient_c_));
  return out.empty() ? "ok" : out;
}

}  // namespace web
