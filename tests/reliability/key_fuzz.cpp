#include "key_fuzz.h"

#include <cstdio>
#include <optional>
#include <sstream>

#include "main.h"
#include "screen_rules.h"
#include "station_run.h"

namespace reliability {

namespace {

// splitmix64: the same numbers on every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  double between(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
  }

 private:
  uint64_t s_;
};

// Keys that mean something somewhere: mode letters, common and mode keys.
const char kKeys[] = "MmOoBbPpXxRrSs JjLlKkNnHhCc";
const char* const kEscapes[] = {"\x1b[A",        "\x1b[B",  "\x1b[C", "\x1b[D",
                                "\x1bOP",        "\x1b[2J", "\x1b[H", "\x1b[12;40H",
                                "\x1b[999;999H", "\x1b",    "\x1b[",  "\x1b\x1b"};
// Plant temperatures the sensors report: inside and outside the setpoint
// range, so the setpoint taken at a mode's entry may lie outside it.
const double kPlantC[] = {22.0, 15.5, 85.25, -4.5, 47.0625};

constexpr double kStep = 0.01;               // seconds between looks at the station
constexpr sim::Cycles kQuiet = sim::ms(40);  // quiet time before a check

class Session {
 public:
  explicit Session(const FuzzOptions& o)
      : opt_(o),
        rng_(o.seed),
        plant_c_(kPlantC[o.seed % std::size(kPlantC)]),
        s_(fixed_sensors(plant_c_, 30.5)) {
    const std::pair<int, int> outputs[] = {{0, 22}, {2, 11}, {2, 12}, {2, 13}};
    for (const auto& [port, pin] : outputs) {
      s_.station().board().pins().watch(port, pin, [this](bool) { last_pin_ = now(); });
    }
  }

  FuzzResult run() {
    s_.boot();
    advance(2.0);  // the menu is up, both sensors read
    while (result_.keys < opt_.keys && failed().empty()) {
      act();
      advance(gap());
    }
    if (failed().empty()) still_answers();
    result_.virtual_seconds = sim::to_seconds(now());
    result_.failure = failed();
    return result_;
  }

 private:
  sim::Cycles now() { return s_.station().board().now(); }
  const std::string& failed() const { return failure_; }

  void fail(const std::string& what) {
    if (!failure_.empty()) return;
    std::ostringstream os;
    os << "seed " << opt_.seed << ", " << sim::to_seconds(now()) << " s, after " << result_.keys
       << " keys, on the " << screen_name(shown_) << " screen: " << what << "\nlast keys:";
    for (uint8_t b : recent_) os << ' ' << std::hex << static_cast<int>(b) << std::dec;
    const auto& rx = s_.station().buffer(0)->received();
    os << "\nlast terminal byte at " << (rx.empty() ? 0.0 : sim::to_seconds(rx.back().t))
       << " s, last key at " << sim::to_seconds(last_input_) << " s, last pin change at "
       << sim::to_seconds(last_pin_) << " s\n"
       << s_.screen().dump();
    failure_ = os.str();
  }

  void type(const std::string& bytes) {
    s_.type(bytes);
    for (char c : bytes) remember(static_cast<uint8_t>(c));
    result_.keys += bytes.size();
    last_input_ = s_.station().port(0).idle_at();
  }
  void remember(uint8_t b) {
    recent_.push_back(b);
    if (recent_.size() > 48) recent_.erase(recent_.begin());
  }

  char key() { return kKeys[rng_.below(sizeof kKeys - 1)]; }

  // One action of the stream.
  void act() {
    const uint32_t r = opt_.dense && rng_.below(100) < 30 ? 70 : rng_.below(100);
    if (r < 45) {
      type(std::string(1, key()));
    } else if (r < 55) {
      type(std::string(1, static_cast<char>(rng_.below(256))));
    } else if (r < 62) {  // a byte from 0x80 up, maybe a key behind it in the same poll
      std::string b(1, static_cast<char>(0x80 + rng_.below(128)));
      if (rng_.below(2) == 0) b += key();
      type(b);
    } else if (r < 70) {
      type(kEscapes[rng_.below(std::size(kEscapes))]);
    } else if (r < 78) {  // a burst, one in four longer than the ring
      const uint32_t len = 2 + (rng_.below(4) == 0 ? 250 + rng_.below(500) : rng_.below(40));
      std::string b;
      for (uint32_t i = 0; i < len; ++i) {
        b += rng_.below(3) == 0 ? key() : static_cast<char>(rng_.below(256));
      }
      type(b);
    } else if (r < 84) {  // a line error on the terminal's line
      const auto e = static_cast<sim::UartModel::LineError>(rng_.below(4));
      const auto byte = static_cast<uint8_t>(rng_.below(256));
      s_.station().uart(0).inject(e, byte);
      remember(byte);
      ++result_.keys;
      ++result_.line_errors;
      last_input_ = now();
    } else if (r < 90) {  // a few keys in one poll: the first decides
      std::string b;
      for (uint32_t i = 0, n = 2 + rng_.below(4); i < n; ++i) b += key();
      type(b);
    }
    // else: only a pause
  }

  double gap() {
    const uint32_t r = rng_.below(100);
    if (r < 15) return rng_.between(0.0, 0.04);  // within the same poll
    if (r < 80) return rng_.between(0.06, 0.25);
    if (r < 98 || (opt_.dense && rng_.below(4) != 0)) return rng_.between(0.3, 3.0);  // refreshes
    return rng_.between(5.0, 30.0);  // the menu's time-out
  }

  void advance(double seconds) {
    const sim::Cycles end = now() + sim::seconds(seconds);
    while (now() < end && failed().empty()) {
      s_.run(kStep);
      look();
    }
  }

  OutputLevels pins() { return {s_.power(), s_.control(), s_.hot(), s_.cold()}; }

  // Every look: the stream to the terminal, the process state's ranges.
  void look() {
    const auto& rx = s_.station().buffer(0)->received();
    for (; fed_ < rx.size(); ++fed_) {
      if (rx[fed_].framing_error) fail("framing error on a byte sent to the terminal");
      rules_.feed(rx[fed_].byte);
    }
    if (!rules_.fault().empty()) fail(rules_.fault());
    if (oDac < 0 || oDac > 1023) fail("oDac " + std::to_string(oDac));
    if (oPwm < 0 || oPwm > 100) fail("oPwm " + std::to_string(oPwm));
    const sim::PwmModel& pwm = s_.station().pwm();
    if ((pwm.running() && pwm.active_match(0) != PWM_RATE) || pwm.active_match(1) > PWM_RATE) {
      fail("PWM match " + std::to_string(pwm.active_match(1)) + " of " +
           std::to_string(pwm.active_match(0)));
    }
    // The heartbeat and the plot line keep coming whatever the terminal does.
    const size_t log_bytes = s_.station().buffer(2)->size();
    const size_t plot_bytes = s_.station().buffer(3)->size();
    if (log_bytes != log_bytes_) last_log_ = now();
    if (plot_bytes != plot_bytes_) last_plot_ = now();
    log_bytes_ = log_bytes;
    plot_bytes_ = plot_bytes;
    if (now() > last_log_ + sim::seconds(3)) fail("no log entry for 3 s");
    if (now() > last_plot_ + sim::seconds(5)) fail("no plot line for 5 s");
    const sim::Cycles last_tx = rx.empty() ? 0 : rx.back().t;
    const sim::Cycles last = std::max({last_tx, last_input_, last_pin_});
    if (now() >= last + kQuiet) quiet_check();  // `last` may lie ahead: keys still queued
  }

  // Everything a quiet check reads. The screen is the bytes sent to the
  // terminal so far, so their count stands for it.
  struct Checked {
    size_t terminal_bytes;
    bool power, control, hot, cold;
    int16_t dac, pwm;
    uint32_t dac_code, pwm_match;
    float setpoint;
    bool operator==(const Checked&) const = default;
  };

  Checked state() {
    const OutputLevels p = pins();
    return {s_.station().buffer(0)->received().size(),
            p.power,
            p.control,
            p.hot,
            p.cold,
            oDac,
            oPwm,
            s_.dac_code(),
            s_.station().pwm().active_match(1),
            Csg_Temp};
  }

  // The menu or mode is polling: what the operator sees must be whole. The
  // same state gives the same verdict, so a quiet moment whose state was
  // checked already counts without being checked again (a long pause would
  // otherwise check one screen a hundred times a second).
  void quiet_check() {
    ++result_.checks;
    const Checked now_state = state();
    if (checked_ && *checked_ == now_state) return;
    checked_ = now_state;
    const sim::Vt100Screen& scr = s_.screen();
    if (scr.unhandled() != 0) fail("escape sequences the terminal does not know");
    const Screen kind = classify(scr);
    if (kind != shown_) {
      if (shown_ == Screen::kMenu && kind != Screen::kBlank) ++result_.mode_entries;
      if (shown_ != Screen::kMenu && shown_ != Screen::kBlank && kind == Screen::kMenu) {
        ++result_.menu_returns;
      }
      shown_ = kind;
    }
    if (kind == Screen::kBlank) {
      if (banner_seen_) fail("blank screen");
      return;
    }
    if (kind == Screen::kUnknown) return fail("a screen that is neither the menu nor a mode");
    if (kind == Screen::kMenu && !banner_seen_) {
      banner_ = banner_of(scr);
      banner_seen_ = true;
    }
    const OutputLevels p = pins();
    const std::string bad = check_screen(scr, kind, banner_, p);
    if (!bad.empty()) return fail(bad);
    if (p.control && !p.power) return fail("Control on while Power is off");
    if ((p.hot || p.cold) && !(p.power && p.control)) {
      return fail("Hot or Cold on without both Power and Control");
    }
    if (kind == Screen::kMenu) {
      if (p.power || p.control || p.hot || p.cold || oDac != 0 || oPwm != 0 || s_.dac_code() != 0 ||
          s_.station().pwm().active_match(1) != 0) {
        return fail("an output not at rest on the main menu");
      }
    }
    if (closed_loop(kind)) {
      const float sp = Csg_Temp;
      // At entry the setpoint is the plant temperature, unclamped (0.0 before
      // the first reading); every setpoint key clamps it to 20.0..80.0.
      const bool at_entry = sp == 0.0F || sp == static_cast<float>(plant_c_);
      if (!at_entry && (sp < 20.0F || sp > 80.0F)) fail("setpoint " + std::to_string(sp));
    }
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  // After the stream: the heartbeat and the plot kept their pace, and the
  // menu still opens a mode and comes back with every output at rest.
  void still_answers() {
    const double secs = sim::to_seconds(now());
    const size_t beats = count(s_.log(), "\r\nLog Uart2 @19200 #: ");
    if (static_cast<double>(beats) < (secs - 2.0) / 1.0) {
      return fail(std::to_string(beats) + " log entries in " + std::to_string(secs) + " s");
    }
    char plot_line[16];
    std::snprintf(plot_line, sizeof plot_line, "%6.2f\r", plant_c_);
    const size_t lines = count(s_.plot(), plot_line);
    if (static_cast<double>(lines) < (secs - 3.0) / 2.0) {
      return fail(std::to_string(lines) + " plot lines in " + std::to_string(secs) + " s");
    }
    const struct Step {
      const char* keys;
      Screen expect;
    } steps[] = {{"x", Screen::kMenu}, {"m", Screen::kManual}, {"X", Screen::kMenu}};
    for (const Step& st : steps) {
      advance(1.5);  // whatever the stream started is over
      type(st.keys);
      advance(1.0);  // the key is polled and acted on
      const sim::Cycles limit = now() + sim::seconds(5.0);
      while (shown_ != st.expect && now() < limit && failed().empty()) advance(0.1);
      if (shown_ != st.expect) {
        return fail(std::string("no ") + screen_name(st.expect) + " screen after \"" + st.keys +
                    "\"");
      }
    }
  }

  FuzzOptions opt_;
  Rng rng_;
  double plant_c_;
  StationRun s_;
  FuzzResult result_;
  StreamRules rules_;
  size_t fed_ = 0;
  sim::Cycles last_input_ = 0;
  sim::Cycles last_pin_ = 0;
  size_t log_bytes_ = 0, plot_bytes_ = 0;
  sim::Cycles last_log_ = 0, last_plot_ = 0;
  Screen shown_ = Screen::kBlank;
  bool banner_seen_ = false;
  std::string banner_;
  std::string failure_;
  std::vector<uint8_t> recent_;
  std::optional<Checked> checked_;  // the state the last quiet check saw
};

}  // namespace

FuzzResult run_key_fuzz(const FuzzOptions& options) {
  Session s(options);
  return s.run();
}

}  // namespace reliability
