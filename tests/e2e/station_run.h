// The complete station on the simulated board, seen from outside: keys typed
// on the operator terminal at virtual times, the screen a person would see,
// the bytes on the log, plot and console, and the output pins.
#pragma once

#include <string>

#include "station.h"
#include "vt100_screen.h"

class StationRun {
 public:
  explicit StationRun(const sim::StationConfig& config = {}) : st_(config) {}

  void boot() { st_.boot(); }
  void run(double seconds) {
    st_.run_for(sim::seconds(seconds));
    refresh();
  }
  // Types `keys` on the terminal now; they arrive back to back at 19200 bit/s.
  void type(const std::string& keys) { st_.port(0).send(keys); }
  // Types one key, then runs long enough for the menu or mode to act on it.
  void press(const std::string& keys, double settle = 1.0) {
    type(keys);
    run(settle);
  }
  // Runs until the screen shows `text` somewhere, or `limit` seconds pass.
  bool run_until_screen(const std::string& text, double limit);
  bool run_until_log(const std::string& text, double limit);

  const sim::Vt100Screen& screen() {
    refresh();
    return screen_;
  }
  std::string field(int row, int col, int len) { return screen().text(row, col, len); }
  std::string log() { return st_.buffer(2)->text(); }
  std::string plot() { return st_.buffer(3)->text(); }
  std::string console();
  std::string terminal_text() { return st_.buffer(0)->text(); }

  bool pin(int port, int pin) { return st_.board().pins().level(port, pin); }
  bool power() { return pin(0, 22); }
  bool control() { return pin(2, 11); }
  bool hot() { return pin(2, 12); }
  bool cold() { return pin(2, 13); }
  double pwm_duty() { return st_.pwm().pin_duty(1); }  // 0..1 on P2.0
  uint32_t dac_code() { return st_.dac().code(); }
  double now() { return sim::to_seconds(st_.board().now()); }

  sim::Station& station() { return st_; }

 private:
  void refresh();
  sim::Station st_;
  sim::Vt100Screen screen_;
  size_t fed_ = 0;
};

// A configuration with the plant sensor and the block sensor at fixed,
// settable temperatures (no thermal plant feedback).
sim::StationConfig fixed_sensors(double plant_c, double block_c);
