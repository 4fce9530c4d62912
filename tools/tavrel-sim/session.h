// A scripted session on the station: the --input script's keys go to the
// ports at their moments, and its checks look at what a person would see:
// the operator's screen (a VT100 model fed with UART0's output), the text of
// the other ports and the debug console, the output pins, the heater duty,
// the DAC code and the plant. Checks read the models without changing them,
// so a session with checks runs exactly as the same keys without them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "input_script.h"
#include "station.h"
#include "vt100_screen.h"

namespace bench {

class Session {
 public:
  enum class State { kRunning, kDone, kQuit, kFailed };

  // `file` names the script in messages. Taps the station's ports and
  // console; build it before the station boots.
  Session(sim::Station& station, std::vector<InputEntry> script, std::string file);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes the script as far as the present allows: queues keys (ahead of
  // their times), checks what is due. Returns the virtual time at which it
  // wants to look again, kNever when it waits for nothing.
  sim::Cycles advance();
  // The run ends now: a check still waiting fails, saying `why`.
  void end_of_run(const std::string& why);

  State state() const { return state_; }
  // Every check of the script in order, and how it went.
  struct CheckResult {
    enum class Outcome { kNotReached, kPassed, kFailed };
    const InputEntry* entry;
    Outcome outcome = Outcome::kNotReached;
    double waited_s = 0;  // virtual time from its moment to its outcome
    std::string what{};   // kFailed: what was there instead
  };
  const std::vector<CheckResult>& checks() const { return checks_; }
  const std::string& file() const { return file_; }
  // Why the session failed: "FILE:LINE: ..." with what was there instead.
  const std::string& failure() const { return failure_; }
  const sim::Vt100Screen& screen() const { return screen_; }

  // How often a waiting check looks, in virtual time.
  static constexpr sim::Cycles kCheckStep = sim::ms(1);

 private:
  // What a port or the console sent since its text last matched a check.
  struct Text {
    std::string unmatched;
    size_t scan_from = 0;
    void add(std::string_view s);
  };
  bool holds(const Expect& e, std::string* seen);
  void fail(const InputEntry& e, const std::string& what);
  double value_of(const Expect& e);

  sim::Station& st_;
  std::vector<InputEntry> script_;
  std::string file_;
  size_t pc_ = 0;
  sim::Cycles moment_ = 0;  // the moment of the line before pc_
  bool waiting_ = false;    // the check at pc_ has started
  sim::Cycles deadline_ = 0;
  State state_ = State::kRunning;
  std::string failure_;
  sim::Vt100Screen screen_;
  std::array<Text, 5> text_;  // UART0..UART3, the console
  std::vector<CheckResult> checks_;
  std::vector<size_t> check_of_;  // script index -> index in checks_
};

// A number as a script shows it (no trailing zeros), and a virtual time in
// seconds with millisecond digits.
std::string number_text(double v);
std::string time_text(sim::Cycles t);

}  // namespace bench
