// The operator script that long runs put the complete station through, and
// what every such run checks from outside: the script's outcomes, the log's
// numbering and LastCall, the heartbeat's period and the sensor readings.
// The station runs the built-in firmware (boot()) or an image whose backend
// the caller sets on station().board().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "station.h"
#include "vt100_screen.h"

namespace soak {

struct Entry {
  double t;
  uint32_t number;
  double sys_time;
  double last_call;
  bool heartbeat;  // empty message
};

class Soak {
 public:
  Soak();

  void boot() { st_.boot(); }
  sim::Station& station() { return st_; }
  double now() { return sim::to_seconds(st_.board().now()); }

  // Runs for `s` virtual seconds, consuming the ports as it goes.
  void run(double s);
  void key(const char* k, double settle = 0.3);
  bool wait_screen(const char* text, double limit);
  bool at_rest();
  // One round of the operator script; counts what did not happen as expected.
  void round();

  std::vector<Entry> log;
  std::vector<double> cycle_times;
  uint64_t sensor_errors = 0;
  std::vector<std::string> error_notes;
  uint64_t repeated_errors = 0;
  uint64_t faults = 0;
  uint64_t rounds = 0;
  std::vector<std::string> fault_notes;
  std::string bad_log;  // a header that did not parse

 private:
  void on_console(std::string_view s);
  void consume();
  void parse_entry(size_t pos, size_t next);

  sim::Station st_;
  sim::Vt100Screen screen_;
  std::string console_;
  std::string last_error_;
  std::vector<std::string> cycle_errors_;
  std::string log_text_;
  std::vector<double> log_times_;
};

// Settles after start-up, then runs rounds of the script until `seconds` of
// virtual time; `sample` is called once the first minute is over, every
// minute after it and at the end. Returns the wall seconds taken.
double run_script(Soak& s, double seconds, const std::function<void()>& sample);

// The checks every soak makes, with their figures printed.
void check_outside(Soak& s, double wall);

}  // namespace soak
