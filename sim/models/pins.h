// The pin connect block and the fast GPIO ports: pin functions, pull modes,
// open-drain, direction and output latch, and the level on every pin. A pin
// can be joined to a net (a wire with other devices on it); observers can
// follow the level of any pin.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "../core/bus.h"

namespace sim {

class Board;

// A wired-AND line with a pull-up: high unless some driver pulls it low.
class Net {
 public:
  explicit Net(std::string name);
  int add_driver(const std::string& who);
  // A driver's bit in the pull masks below (add_driver's number).
  static uint64_t driver_bit(int driver) { return 1ULL << driver; }
  void pull_low(int driver, bool low) { set_pull(driver_bit(driver), low); }
  // The same for the driver of `bit`. A pull that leaves the line's level as
  // it was costs a mask update.
  void set_pull(uint64_t bit, bool low) {
    if (low) {
      pull(bit);
    } else {
      release(bit);
    }
  }
  void pull(uint64_t bit) {
    const uint64_t before = low_mask_;
    low_mask_ = before | bit;
    if (before == 0) changed();
  }
  void release(uint64_t bit) {
    // The line rises only where this driver alone held it low.
    if (low_mask_ == bit) {
      low_mask_ = 0;
      changed();
    } else {
      low_mask_ &= ~bit;
    }
  }
  bool high() const { return low_mask_ == 0; }
  bool pulled_by(int driver) const { return (low_mask_ >> driver) & 1U; }
  // Called after every change of the line's level, in the order of listening.
  void listen(std::function<void(bool high)> fn);
  void listen(void (*fn)(void* ctx, bool high), void* ctx) {
    listeners_.push_back({fn, ctx});
    only_ = listeners_.size() == 1 ? listeners_.front() : Listener{};
  }
  struct Listener {
    void (*fn)(void* ctx, bool high);
    void* ctx;
  };
  // The latest listener, or null: a listener that serves several parties can
  // take on one more while nothing has listened after it, and the order of
  // listening holds.
  const Listener* last_listener() const {
    return listeners_.empty() ? nullptr : &listeners_.back();
  }
  const std::string& name() const { return name_; }

 private:
  // Calls the listeners. A listener may pull the line itself: each one is
  // given the level as it is when its turn comes. A single listener (most
  // nets have one) is called straight from here, in tail position where the
  // pull ends its caller; more take the loop out of line.
  void changed() {
    if (only_.fn == nullptr) [[unlikely]] {
      call_all();
      return;
    }
    only_.fn(only_.ctx, high());
  }
  [[gnu::noinline]] void call_all();

  std::string name_;
  std::vector<std::string> drivers_;
  uint64_t low_mask_ = 0;
  std::vector<Listener> listeners_;
  Listener only_{};  // the single listener, where there is one; else a null function
  std::deque<std::function<void(bool)>> functions_;  // stable homes of function listeners
};

// The model is the GPIO block's device itself, so that a register access
// reaches the ports' words without a further pointer; the pin connect block
// is a device of its own.
class PinsModel final : public Device {
 public:
  explicit PinsModel(Board& b);

  // The GPIO block's registers, as the bus serves them.
  const char* name() const override { return "GPIO"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  unsigned function(int port, int pin) const;   // PINSEL field, 0 = GPIO
  unsigned pull_mode(int port, int pin) const;  // PINMODE field
  bool open_drain(int port, int pin) const { return (od_[port] >> pin) & 1U; }
  bool output(int port, int pin) const { return (dir_[port] >> pin) & 1U; }
  bool latch(int port, int pin) const { return (latch_[port] >> pin) & 1U; }
  // The level on the pin as the chip's input buffer sees it.
  bool level(int port, int pin) const;

  // Joins a GPIO pin to a net: the pin pulls the net low while it is a GPIO
  // output with its latch low, and reads the net's level.
  void attach(int port, int pin, Net& net);
  // Level of a pin that no net and no peripheral drives (default: pull-up).
  void set_external(int port, int pin, bool high);
  // Called with the new level whenever a GPIO pin's level changes, also by
  // another driver of the net the pin is joined to.
  void watch(int port, int pin, std::function<void(bool high)> fn);

 private:
  class PinconDevice final : public Device {
   public:
    explicit PinconDevice(PinsModel& m) : m_(m) {}
    const char* name() const override { return "PINCON"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

   private:
    PinsModel& m_;
  };
  [[noreturn, gnu::cold, gnu::noinline]] static void unmodelled(const char* what, uint32_t offset);
  // A pin joined to a net: its bit in the port and its driver's bit on the net.
  struct Joined {
    uint32_t bit;
    Net* net;
    uint64_t driver;
  };
  struct Watched {
    int port, pin;
    bool last;
    std::function<void(bool)> fn;
  };
  // `touched`: the pins whose direction or latch may have changed. A watched
  // pin not joined to a net changes level only with its own settings, so
  // the levels are computed only when such a pin, or a joined one, is watched.
  // Most writes change neither a pull nor a level anyone watches: they end
  // here, and the rest is out of line so that this path saves no registers.
  void update(unsigned port, uint32_t touched = ~0U) {
    // Joined GPIO outputs with their latch low pull their net low.
    const uint32_t low = pullers_[port] & dir_[port] & ~latch_[port];
    if ((seen_[port] & touched) != 0) [[unlikely]] {
      settle(port, low);
    } else if (low != pulling_[port]) {
      pull_nets(port, low);
    }
  }
  // Sets the pull of each joined pin whose bit in `low` differs from pulling_.
  [[gnu::noinline]] void pull_nets(unsigned port, uint32_t low);
  // The pull of joined pin `j` after a write that changed the pins in `changed`.
  static void pull_pin(const Joined& j, uint32_t changed, uint32_t low) {
    if ((changed & j.bit) != 0) j.net->set_pull(j.driver, (low & j.bit) != 0);
  }
  [[gnu::noinline]] static void pull_pins(const std::vector<Joined>& joined, uint32_t changed,
                                          uint32_t low);
  // The same, then tells the watchers whose level changed.
  [[gnu::noinline]] void settle(unsigned port, uint32_t low);
  // Tells the watchers of `port` whose pin's level changed.
  void show(unsigned port);
  // A port with a watched pin joined to `net` listens to the net, so that its
  // watchers hear what the net's other drivers do.
  void follow(int port, Net& net);
  struct Follower {
    PinsModel* pins;
    int port;
    Net* net;
  };
  // Calls the watchers of `port` whose pin's level differs from what they saw.
  void notify_watchers(unsigned port, uint32_t levels);
  // Recomputes pullers_ and seen_ after a change of what they derive from.
  void refresh_masks(int port) {
    pullers_[port] = gpio_bits_[port] & attached_mask_[port];
    const bool always = (watched_mask_[port] & attached_mask_[port]) != 0 || mixed_[port];
    seen_[port] = always ? ~0U : watched_mask_[port];
  }
  // The levels of the nets that the pins of `port` are joined to, read
  // where they are needed rather than copied at each change of a net.
  uint32_t net_levels(unsigned port) const {
    if (const Joined* j = sole_[port]) [[likely]] {
      return j->net->high() ? j->bit : 0;
    }
    return std::accumulate(
        joined_[port].begin(), joined_[port].end(), 0U,
        [](uint32_t levels, const Joined& j) { return j.net->high() ? levels | j.bit : levels; });
  }
  uint32_t pin_levels(unsigned port) const {
    const uint32_t ext = external_[port] | net_levels(port);
    // A push-pull output shows its latch; an open-drain output shows low while
    // its latch is low and the outside level otherwise; an input the outside.
    const uint32_t out = dir_[port];
    return (out & latch_[port] & (~od_[port] | ext)) | (~out & ext);
  }
  void update_gpio_bits(int port);

  Board& b_;
  PinconDevice pincon_{*this};
  uint32_t pinsel_[11] = {};
  uint32_t pinmode_[10] = {};
  uint32_t od_[5] = {};
  uint32_t i2cpadcfg_ = 0;
  uint32_t dir_[5] = {};
  uint32_t unmasked_[5] = {~0U, ~0U, ~0U, ~0U, ~0U};  // the pins FIOMASK leaves reachable
  uint32_t latch_[5] = {};
  // The outside level of each pin not joined to a net (a joined pin's bit is
  // 0: its net gives its level).
  uint32_t external_[5] = {~0U, ~0U, ~0U, ~0U, ~0U};
  std::vector<Joined> joined_[5];  // per port, in the order of joining
  // The pin of a port with a single joined pin (the usual case), else null.
  const Joined* sole_[5] = {};
  uint32_t attached_mask_[5] = {};                     // pins joined to a net, per port
  uint32_t pulling_[5] = {};                           // of those, the ones pulling it low
  uint32_t gpio_bits_[5] = {~0U, ~0U, ~0U, ~0U, ~0U};  // pins whose PINSEL field is 0
  uint32_t pullers_[5] = {};  // joined pins that are GPIO: the ones that may pull a net
  std::vector<Watched> watched_;
  std::deque<Follower> followers_;  // stable homes of the nets' listener contexts
  // Per port: the watched pins, and the level each watcher last saw. Where
  // two watchers of one pin saw different levels, the port checks every
  // watcher (`mixed_`).
  uint32_t watched_mask_[5] = {};
  uint32_t watched_last_[5] = {};
  bool mixed_[5] = {};
  // The pins whose change of direction or latch a watcher may see: the
  // watched ones, or all where one of the port's joined pins is watched (the
  // net's level shows) or the port is mixed. A write that changes neither
  // changes no level.
  uint32_t seen_[5] = {};
};

}  // namespace sim
