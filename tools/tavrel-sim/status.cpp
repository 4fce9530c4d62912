/*
 * Turns the bench's state into the short texts of its status line, and watches the streams around
 * it. active_faults() replays the planned faults up to a given time, and status_text() lays a
 * snapshot out in one line cut to the width. SpeedMeter derives the speed from pairs of wall and
 * virtual time, while EscapeTracker follows a terminal stream byte by byte. Those two keep state
 * between calls, so they need their samples and bytes in order.
 */
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bench {

std::string duration_text(double s) {
  // Rounded before the unit is chosen: 59.6 becomes 60 and reads "1:00", never "60s".
  const auto t = static_cast<long long>(s + 0.5);
  char buf[40];
  if (t < 60) {
    std::snprintf(buf, sizeof buf, "%llds", t);
  } else if (t < 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  }
  return buf;
}

std::string status_text(const StatusSnapshot& s, int width) {
  char speed[64];
  // The measured speed once there is one, the requested speed until then.
  const double x = s.achieved >= 0 ? s.achieved : s.speed;
  if (s.paused) {
    std::snprintf(speed, sizeof speed, "paused");
  } else if (s.speed <= 0) {
    std::snprintf(speed, sizeof speed, s.achieved >= 0 ? "fast x%.3g" : "fast", x);
  } else {
    std::snprintf(speed, sizeof speed, "x%.3g", x);
  }
  if (s.left_s >= 0 && !s.paused) {
    // The bound leaves room for the terminating null, so a long text is cut rather than written
    // past `speed`.
    std::strncat(speed, (" " + duration_text(s.left_s) + " left").c_str(),
                 sizeof speed - std::strlen(speed) - 1);
  }
  // An output that is off shows as many dashes as its name has letters, so the fields after it do
  // not shift.
  const auto out = [](bool on, const char* name) {
    return on ? std::string(name) : std::string(std::char_traits<char>::length(name), '-');
  };
  char text[256];
  // A long fault list is cut at 255 characters here, before the width is applied.
  std::snprintf(text, sizeof text,
                "%.1fs %s  plant %.1f block %.1f  %s %s %s %s  pwm %.0f%% dac %u  %s", s.t_s, speed,
                s.plant_c, s.block_c, out(s.power, "pwr").c_str(), out(s.control, "ctl").c_str(),
                out(s.hot, "hot").c_str(), out(s.cold, "cold").c_str(), s.pwm_pct, s.dac,
                s.faults.empty() ? "ok" : s.faults.c_str());
  std::string line = text;
  // A width of 80 leaves 79 characters; a width of 1 or less leaves none, and back() must not be
  // called on the empty line.
  const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  if (line.size() > room) {
    line.resize(room);
    if (room > 0) line.back() = '>';
  }
  return line;
}

std::string active_faults(const sim::OneWireConfig& c,
                          const std::vector<Options::AmbientChange>& air, double t_s) {
  using Kind = sim::OneWireFault::Kind;
  struct SensorState {
    bool unplugged = false, silent = false;
    double rate = 0;
  };
  std::vector<SensorState> sensors(c.sensors.size());
  bool held = false;
  // The planned faults in time order; those of one time in the order given.
  std::vector<const sim::OneWireFault*> faults(c.faults.size());
  std::transform(c.faults.begin(), c.faults.end(), faults.begin(),
                 [](const sim::OneWireFault& f) { return &f; });
  // The sort must be stable: for an unplug and a plug at the same time, the one given last decides
  // the state.
  std::stable_sort(faults.begin(), faults.end(),
                   [](const auto* a, const auto* b) { return a->at_s < b->at_s; });
  for (const sim::OneWireFault* f : faults) {
    // Sorted by time, so nothing after this one is due either. A fault at exactly `t_s` counts.
    if (f->at_s > t_s) break;
    // Null for a sensor number outside the configuration: the kinds that act on one sensor are
    // then ignored, while those for the whole line do not need it.
    SensorState* s = f->sensor >= 0 && static_cast<size_t>(f->sensor) < sensors.size()
                         ? &sensors[static_cast<size_t>(f->sensor)]
                         : nullptr;
    switch (f->kind) {
      case Kind::kHoldLow:
        held = true;
        break;
      case Kind::kRelease:
        held = false;
        break;
      case Kind::kUnplug:
      case Kind::kPlug:
        if (s != nullptr) s->unplugged = f->kind == Kind::kUnplug;
        break;
      case Kind::kNoPresence:
      case Kind::kPresence:
        if (s != nullptr) s->silent = f->kind == Kind::kNoPresence;
        break;
      case Kind::kBitErrors:
        // The new rate replaces the old one, so a later entry with rate 0 ends the bit errors.
        if (s != nullptr) s->rate = f->rate;
        break;
    }
  }
  std::string out;
  const auto add = [&out](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
  if (held) add("line low");
  for (size_t i = 0; i < sensors.size(); ++i) {
    // Sensors count from 0 in the configuration and from 1 in the text.
    const std::string name = "s" + std::to_string(i + 1);
    if (sensors[i].unplugged) add(name + " unplugged");
    if (sensors[i].silent) add(name + " no presence");
    if (sensors[i].rate > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%g", sensors[i].rate);
      add(name + " bit errors " + rate);
    }
  }
  // The latest change so far; of two at one time, the one given last.
  const Options::AmbientChange* last = nullptr;
  for (const Options::AmbientChange& a : air) {
    if (a.at_s <= t_s && (last == nullptr || a.at_s >= last->at_s))
      last = &a;  // cppcheck-suppress useStlAlgorithm
  }
  if (last != nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "ambient %g", last->celsius);
    add(text);
  }
  return out;
}

// ---- SpeedMeter ----

double SpeedMeter::sample(double wall, double virt) {
  // A ring of the last kN samples. After the increment, n_ % kN is the slot to be overwritten
  // next, which holds the oldest. The fifth call therefore compares with the first, across four
  // intervals: 1 s of wall time and 10 s of virtual time give 10.
  samples_[n_ % kN] = {wall, virt};
  ++n_;
  if (n_ < kN) return -1;
  const Sample& old = samples_[n_ % kN];
  // Wall time that has not advanced gives "not known" instead of a division by zero.
  return wall > old.wall ? (virt - old.virt) / (wall - old.wall) : -1;
}

// ---- EscapeTracker ----

void EscapeTracker::feed(uint8_t c) {
  switch (state_) {
    case State::kText:
      if (c == 0x1b) state_ = State::kEsc;
      return;
    case State::kEsc:
      if (c == '[') {
        state_ = State::kCsi;
        csi_chars_ = 0;
        csi_two_ = false;
      } else if (c >= 0x20 && c <= 0x2f) {
        state_ = State::kEscMid;  // ESC ( B and the like: one more byte
      } else {
        // Any other byte completes a two-byte sequence such as ESC 7; a second ESC starts afresh.
        state_ = c == 0x1b ? State::kEsc : State::kText;
      }
      return;
    case State::kEscMid:
      state_ = State::kText;
      return;
    case State::kCsi:
      // A byte in this range ends the sequence; anything else but ESC counts as a parameter
      // character.
      if (c >= 0x40 && c <= 0x7e) {
        // The count must be 1 as well: ESC [ 2 0 J also starts with "2" but is not this erase. The
        // flag stays set until take_erase() collects it.
        if (c == 'J' && csi_two_ && csi_chars_ == 1) erased_ = true;  // ESC [ 2 J
        state_ = State::kText;
      } else if (c == 0x1b) {
        state_ = State::kEsc;  // a broken sequence: a new one starts
      } else {
        if (++csi_chars_ == 1) csi_two_ = c == '2';
      }
      return;
  }
}

}  // namespace bench
