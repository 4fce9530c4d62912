/*
 * Turns GPIO and pin connect register writes into pin levels and pulls on shared nets, and calls
 * whoever watches a pin. A write changes the stored words, then update() works out which joined
 * pins pull low; a changed pull goes to the net, whose listeners run at once, inside the write.
 * Levels are computed by pin_levels() on demand from direction, latch, open-drain bits and the
 * outside level. The derived masks must be refreshed before update(), which decides from them
 * whether there is anything to do.
 */
#include "pins.h"

#include <algorithm>
#include <cstdio>

#include "../core/board.h"

namespace sim {

Net::Net(std::string name) : name_(std::move(name)) {}

void Net::listen(std::function<void(bool high)> fn) {
  // The listener keeps this element's address, which holds because a deque's push_back leaves
  // existing elements in place; a vector could move them.
  functions_.push_back(std::move(fn));
  listen([](void* ctx, bool high) { (*static_cast<std::function<void(bool)>*>(ctx))(high); },
         &functions_.back());
}

int Net::add_driver(const std::string& who) {
  // Each driver owns one bit of the 64-bit low_mask_, so 63 is the last number driver_bit() can
  // shift by.
  if (drivers_.size() >= 64) fatal("net " + name_ + ": too many drivers");
  drivers_.push_back(who);
  return static_cast<int>(drivers_.size()) - 1;
}

void Net::call_all() {
  for (const Listener& l : listeners_) l.fn(l.ctx, high());
}

PinsModel::PinsModel(Board& b) : b_(b) {
  b.bus().map(0x4002C000, 0x80, &pincon_);
  b.bus().map(0x2009C000, 0xA0, this);
}

// Two words serve a port, sixteen pins each at two bits a pin: P1.20 is in word 1 * 2 + 20 / 16 =
// 3, bits 8 and 9.
unsigned PinsModel::function(int port, int pin) const {
  return (pinsel_[port * 2 + pin / 16] >> ((pin % 16) * 2)) & 3U;
}

unsigned PinsModel::pull_mode(int port, int pin) const {
  return (pinmode_[port * 2 + pin / 16] >> ((pin % 16) * 2)) & 3U;
}

bool PinsModel::level(int port, int pin) const {
  return (pin_levels(static_cast<unsigned>(port)) >> pin) & 1U;
}

void PinsModel::attach(int port, int pin, Net& net) {
  joined_[port].push_back(Joined{
      1U << pin, &net,
      Net::driver_bit(net.add_driver("P" + std::to_string(port) + "." + std::to_string(pin)))});
  // Taken afresh after each push_back, which may move the elements and leave an older pointer
  // dangling.
  sole_[port] = joined_[port].size() == 1 ? &joined_[port].front() : nullptr;
  attached_mask_[port] |= 1U << pin;
  // pin_levels() ORs this word with the net levels, so a 1 left here would hide a net pulled low.
  external_[port] &= ~(1U << pin);
  refresh_masks(port);
  if ((watched_mask_[port] & (1U << pin)) != 0) follow(port, net);
  update(static_cast<unsigned>(port));
}

void PinsModel::set_external(int port, int pin, bool high) {
  const uint32_t levels = high ? (external_[port] | (1U << pin)) : (external_[port] & ~(1U << pin));
  external_[port] = levels & ~attached_mask_[port];
  update(static_cast<unsigned>(port));
}

void PinsModel::watch(int port, int pin, std::function<void(bool)> fn) {
  const bool now = level(port, pin);
  const uint32_t bit = 1U << pin;
  // An earlier watcher may have last seen a level other than the one just read. One watched_last_
  // bit can't stand for both, so the port goes over to checking each watcher's own record.
  if ((watched_mask_[port] & bit) != 0 && ((watched_last_[port] & bit) != 0) != now) {
    mixed_[port] = true;
  }
  watched_mask_[port] |= bit;
  refresh_masks(port);
  watched_last_[port] = now ? (watched_last_[port] | bit) : (watched_last_[port] & ~bit);
  watched_.push_back(Watched{port, pin, now, std::move(fn)});
  for (const Joined& j : joined_[port]) {
    if (j.bit == bit) follow(port, *j.net);
  }
}

void PinsModel::follow(int port, Net& net) {
  // One listener per port and net is enough, however many watchers there are, because show()
  // examines the whole port.
  if (std::any_of(followers_.begin(), followers_.end(),
                  [&](const Follower& f) { return f.port == port && f.net == &net; })) {
    return;
  }
  followers_.push_back(Follower{this, port, &net});
  net.listen(
      [](void* ctx, bool) {
        const auto* f = static_cast<const Follower*>(ctx);
        f->pins->show(static_cast<unsigned>(f->port));
      },
      &followers_.back());
}

void PinsModel::update_gpio_bits(int port) {
  uint32_t bits = 0;
  for (int pin = 0; pin < 32; ++pin) {
    if (function(port, pin) == 0) bits |= 1U << pin;
  }
  gpio_bits_[port] = bits;
  refresh_masks(port);
}

void PinsModel::notify_watchers(unsigned port, uint32_t levels) {
  // Recorded before the callbacks: a watcher that writes a register comes back through show(),
  // which must compare with these levels and not the old ones.
  watched_last_[port] = levels;
  for (Watched& w : watched_) {
    if (static_cast<unsigned>(w.port) != port) continue;
    const bool now = (levels >> w.pin) & 1U;
    if (now != w.last) {
      w.last = now;
      w.fn(now);
    }
  }
}

void PinsModel::pull_pins(const std::vector<Joined>& joined, uint32_t changed, uint32_t low) {
  for (const Joined& j : joined) pull_pin(j, changed, low);
}

void PinsModel::pull_nets(unsigned port, uint32_t low) {
  // `low` is within pullers_ and differs from what the pins pulled, so the
  // usual single joined pin is the one whose pull flipped. It is pulled in
  // tail position, so that the net's listeners are called straight from
  // here; more than one are pulled in the order of joining.
  if (const Joined* j = sole_[port]) [[likely]] {
    // Stored before the pull, because set_pull() may call listeners at once, and a GPIO write made
    // by one is compared with pulling_.
    pulling_[port] = low;
    j->net->set_pull(j->driver, low != 0);
    return;
  }
  // Taken before pulling_ is overwritten: low 0b0110 against a former 0b0011 gives 0b0101, so bit
  // 0 is released and bit 2 pulled.
  const uint32_t changed = low ^ pulling_[port];
  pulling_[port] = low;
  pull_pins(joined_[port], changed, low);
}

void PinsModel::settle(unsigned port, uint32_t low) {
  if (low != pulling_[port]) pull_nets(port, low);
  show(port);
}

void PinsModel::show(unsigned port) {
  const uint32_t levels = pin_levels(port);
  if (((levels ^ watched_last_[port]) & watched_mask_[port]) != 0 || mixed_[port]) {
    notify_watchers(port, levels);
  }
}

uint32_t PinsModel::PinconDevice::read(uint32_t offset, unsigned) {
  if (offset <= 0x28) return m_.pinsel_[offset / 4];
  if (offset >= 0x40 && offset <= 0x64) return m_.pinmode_[(offset - 0x40) / 4];
  if (offset >= 0x68 && offset <= 0x78) return m_.od_[(offset - 0x68) / 4];
  if (offset == 0x7C) return m_.i2cpadcfg_;
  char msg[80];
  std::snprintf(msg, sizeof msg, "PINCON: read of offset 0x%02x is not modelled", offset);
  fatal(msg);
}

void PinsModel::PinconDevice::write(uint32_t offset, uint32_t value, unsigned) {
  if (offset <= 0x28) {
    m_.pinsel_[offset / 4] = value;
    // Words 0 to 9 come two to a port, so offset 0x0C is word 3, port 1; word 10 is only stored. A
    // pin that leaves GPIO must drop out of pullers_ first, or update() would not release its net.
    if (offset / 4 < 10) {
      m_.update_gpio_bits(static_cast<int>(offset / 8));
      m_.update(offset / 8);
    }
    return;
  }
  if (offset >= 0x40 && offset <= 0x64) {
    m_.pinmode_[(offset - 0x40) / 4] = value;
    return;
  }
  if (offset >= 0x68 && offset <= 0x78) {
    m_.od_[(offset - 0x68) / 4] = value;
    m_.update((offset - 0x68) / 4);
    return;
  }
  if (offset == 0x7C) {
    m_.i2cpadcfg_ = value;
    return;
  }
  char msg[80];
  std::snprintf(msg, sizeof msg, "PINCON: write of offset 0x%02x is not modelled", offset);
  fatal(msg);
}

// Built out of line, so that the register paths set up no message buffer.
void PinsModel::unmodelled(const char* what, uint32_t offset) {
  char msg[80];
  std::snprintf(msg, sizeof msg, "GPIO: %s of offset 0x%02x is not modelled", what, offset);
  fatal(msg);
}

// As for writes, the registers read most often (FIODIR for a read-modify-
// write, FIOPIN) are tested first.
uint32_t PinsModel::read(uint32_t offset, unsigned) {
  const unsigned port = offset / 0x20;
  const uint32_t reg = offset % 0x20;
  if (reg == 0x00) return dir_[port];
  if (reg == 0x14) return pin_levels(port) & unmasked_[port];
  if (reg == 0x18) return latch_[port] & unmasked_[port];
  if (reg == 0x10) return ~unmasked_[port];
  if (reg == 0x1C) return 0;
  unmodelled("read", offset);
}

// `touched`: the pins whose direction or latch the write changes. The
// registers are tested in the order of how often firmware writes them (a
// bit-banged line writes FIODIR, FIOSET and FIOCLR in every bit), which is
// cheaper than the jump of a switch.
void PinsModel::write(uint32_t offset, uint32_t value, unsigned) {
  const unsigned port = offset / 0x20;
  const uint32_t reg = offset % 0x20;
  uint32_t& latches = latch_[port];
  uint32_t touched = 0;
  if (reg == 0x00) {
    touched = dir_[port] ^ value;
    dir_[port] = value;
  } else if (reg == 0x18) {
    const uint32_t set = value & unmasked_[port];
    touched = set & ~latches;
    latches |= set;
  } else if (reg == 0x1C) {
    const uint32_t clear = value & unmasked_[port];
    touched = clear & latches;
    latches &= ~clear;
  } else if (reg == 0x14) {
    const uint32_t m = unmasked_[port];
    // Pins outside the mask keep their latch: latches 0b1100, m 0b0110 and value 0b0010 give next
    // 0b1010 and touched 0b0110.
    const uint32_t next = (latches & ~m) | (value & m);
    touched = latches ^ next;
    latches = next;
  } else if (reg == 0x10) {
    unmasked_[port] = ~value;
    return;
  } else {
    unmodelled("write", offset);
  }
  update(port, touched);
}

}  // namespace sim
