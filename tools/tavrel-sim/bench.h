// The virtual bench as a program: set up from the command line (options,
// the input script, the station and where its outputs go), run in virtual
// time paced to the wall clock until --for, a quit or the script's end, and
// report where everything went and how the run ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image_run.h"
#include "input_script.h"
#include "options.h"
#include "recorder.h"
#include "session.h"
#include "station.h"
#include "status.h"
#include "terminal.h"
#include "vt100_screen.h"

namespace bench {

class Pacer;

class Bench {
 public:
  Bench(int argc, char** argv);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // The whole program; returns its exit status: 0 for a run that ended,
  // 1 when a check of the script failed, 2 for a bad command line, settings
  // file or script, or an output that lost data.
  int main();

  static constexpr int kCheckFailed = 1;
  static constexpr int kUsage = 2;

 private:
  // Each step returns false when the program ends here, `status_` set.
  bool parse();
  bool load_script();
  bool set_up();
  void route_keys();
  void plan_ambient();
  void announce();
  // False when the firmware could not be started (an image that does not load).
  bool run();
  int report();
  void write_junit();

  void service();
  std::string take_bench_keys(std::string typed);
  void bench_key(char key);
  void show_progress(const StatusSnapshot& s);
  void note_violations(sim::Cycles from, sim::Cycles to);
  void follow_operator_stream(uint8_t byte);
  void redraw_when_between();
  void note_output_failures();
  void say(const std::string& text) const;
  std::string replay_command() const;

  int argc_;
  char** argv_;
  int status_ = 0;
  Options opts_;
  std::vector<InputEntry> script_;

  Terminal term_;
  bool operator_here_ = false;  // the operator screen is on this terminal
  bool keys_from_terminal_ = false;
  bool stdin_read_by_port_ = false;
  std::unique_ptr<sim::Station> station_;
  // The target image run instead of the built-in firmware (--image).
  std::unique_ptr<ImageRun> image_;
  Recorder recorder_;
  std::unique_ptr<Session> session_;
  std::vector<std::unique_ptr<sim::Alarm>> air_;
  std::unique_ptr<Pacer> pacer_;

  // The operator stream as a terminal shows it, to redraw it when the bench
  // gets the terminal back; and where its escape sequences end, so that
  // neither the status line nor a redraw splits one.
  sim::Vt100Screen screen_;
  EscapeTracker tracker_;
  bool screen_held_ = false;
  bool redraw_due_ = false;
  SpeedMeter meter_;
  double last_status_ = 0;
  double escape_since_ = -1;  // wall time of a quit key that may start a command; < 0: none
  bool progress_shown_ = false;
  std::vector<std::string> failures_said_;
  // The 1-Wire timing violations counted so far, and the injected faults in
  // force while the count went up ("" for a rise with none in force).
  uint64_t violations_ = 0;
  std::vector<std::string> violation_faults_;
  std::string reason_;
};

}  // namespace bench
