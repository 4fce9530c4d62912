/*
 * Plays a script against the simulated station. The constructor taps the ports and the console, so
 * what they send piles up in text_ while UART0's bytes also drive screen_. advance() walks the
 * script with pc_ and moment_: it queues keys and breaks ahead of time, stops at a check until
 * holds() finds it true or its deadline passes, and returns when it wants to be called again. Once
 * state_ leaves kRunning, further calls change nothing. end_of_run() settles the first open check
 * when the run stops before the script does.
 */
#include "session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// Unmatched text kept for a check: enough for any screenful, bounded for
// hours of log.
constexpr size_t kTextMax = 1 << 20;
// Cutting well below the limit means the costly erase at the front comes once in about 983,000
// bytes, not with each byte past kTextMax.
constexpr size_t kTextKeep = 1 << 16;

// In the order of text_: the port number of a check indexes both.
const char* const kTextNames[] = {"the operator port (UART0)", "UART1", "the log", "the plot",
                                  "the debug console"};

// Equality allows for rounding, relative to `ref` once it exceeds 1: for 200 the tolerance is
// 2e-7. The ordered comparisons are exact, so 0.30000000000000004 equals 0.3 here but is not <=
// 0.3.
bool compare(double v, Expect::Op op, double ref) {
  const double tol = 1e-9 * std::max(1.0, std::fabs(ref));
  switch (op) {
    case Expect::Op::kEq:
      return std::fabs(v - ref) <= tol;
    case Expect::Op::kNe:
      return std::fabs(v - ref) > tol;
    case Expect::Op::kLt:
      return v < ref;
    case Expect::Op::kLe:
      return v <= ref;
    case Expect::Op::kGt:
      return v > ref;
    case Expect::Op::kGe:
      return v >= ref;
  }
  return false;
}

// The last lines of `s`, escaped, each on a line of its own.
std::string tail_lines(const std::string& s, size_t lines) {
  std::vector<std::string> all;
  // Only the last 4096 bytes are split, so the first piece may start in the middle of a line.
  size_t pos = s.size() > 4096 ? s.size() - 4096 : 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    end = end == std::string::npos ? s.size() : end + 1;
    all.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  std::string out;
  // With 10 pieces and `lines` 8 this starts at index 2; the test keeps the unsigned difference
  // from wrapping when there are fewer.
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
    out += "  " + escape(all[i]) + "\n";
  }
  return out;
}

}  // namespace

// Six significant digits: 25.0000001 reads "25", so a failure can show a value that looks equal to
// the one asked for.
std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string time_text(sim::Cycles t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3f s", sim::to_seconds(t));
  return buf;
}

void Session::Text::add(std::string_view s) {
  unmatched.append(s);
  if (unmatched.size() > kTextMax) {
    const size_t drop = unmatched.size() - kTextKeep;
    unmatched.erase(0, drop);
    // The scan position moves with the text. At 1,048,577 bytes, 983,041 are dropped and position
    // 1,048,570 becomes 65,529; one inside the dropped part becomes 0.
    scan_from = scan_from > drop ? scan_from - drop : 0;
  }
}

// Results point into script_, and the taps hold `this` and pointers into text_. So script_ must
// not be resized after this, and the session must stay in place for as long as the station can
// call the taps.
Session::Session(sim::Station& station, std::vector<InputEntry> script, std::string file)
    : st_(station), script_(std::move(script)), file_(std::move(file)) {
  check_of_.assign(script_.size(), 0);
  for (size_t i = 0; i < script_.size(); ++i) {
    if (script_[i].kind != InputEntry::Kind::kExpect) continue;
    check_of_[i] = checks_.size();
    checks_.push_back(CheckResult{&script_[i]});
  }
  for (int n = 0; n < 4; ++n) {
    Text* t = &text_[static_cast<size_t>(n)];
    st_.port(n).tap([this, t, n](const sim::SerialWire::Received& r) {
      // A break carries no character: it reaches neither the text nor the screen.
      if (r.brk) return;
      const char c = static_cast<char>(r.byte);
      t->add(std::string_view(&c, 1));
      if (n == 0) screen_.feed(r.byte);
    });
  }
  Text* console = &text_[Expect::kConsole];
  st_.console().tap([console](std::string_view s) { console->add(s); });
}

// Every reading as a double, so that compare() serves them all: a pin is 1 or 0, the heater duty a
// percentage. Screen and text checks have no number; holds() deals with them before it gets here.
double Session::value_of(const Expect& e) {
  const sim::PlantModel& p = st_.plant();
  switch (e.what) {
    case Expect::What::kPin: {
      const bool levels[] = {p.power(), p.control(), p.hot(), p.cold()};
      return levels[e.pin] ? 1 : 0;
    }
    case Expect::What::kPwm:
      return p.heater_duty() * 100.0;
    case Expect::What::kDac:
      return st_.dac().code();
    case Expect::What::kPlant:
      return p.peek_plant_c();
    case Expect::What::kBlock:
      return p.peek_block_c();
    case Expect::What::kScreen:
    case Expect::What::kText:
      break;
  }
  return 0;
}

bool Session::holds(const Expect& e, std::string* seen) {
  switch (e.what) {
    case Expect::What::kScreen:
      if (screen_.contains(e.text)) return true;
      *seen = "the screen:\n" + screen_.dump();
      return false;
    case Expect::What::kText: {
      Text& t = text_[static_cast<size_t>(e.port)];
      const size_t at = t.unmatched.find(e.text, t.scan_from);
      if (at != std::string::npos) {
        // A match uses up the text through its end, so successive checks on one port must find
        // their texts in the order sent, and one output cannot satisfy two checks.
        t.unmatched.erase(0, at + e.text.size());
        t.scan_from = 0;
        return true;
      }
      // The next look skips what was searched, except a tail that could begin a match: with 100
      // bytes kept and a text of 5 it starts at 96, so a text arriving in two halves is still
      // found.
      t.scan_from =
          t.unmatched.size() >= e.text.size() ? t.unmatched.size() - e.text.size() + 1 : 0;
      const std::string name = kTextNames[e.port];
      *seen = t.unmatched.empty()
                  ? name + " sent nothing since its last match\n"
                  : name + " since its last match ended with:\n" + tail_lines(t.unmatched, 8);
      return false;
    }
    default: {
      const double v = value_of(e);
      if (compare(v, e.op, e.value)) return true;
      const char* unit = e.what == Expect::What::kPwm                                       ? " %"
                         : e.what == Expect::What::kPlant || e.what == Expect::What::kBlock ? " C"
                                                                                            : "";
      *seen = std::string(output_name(e)) + " was " + number_text(v) + unit + "\n";
      return false;
    }
  }
}

void Session::fail(const InputEntry& e, const std::string& what) {
  state_ = State::kFailed;
  failure_ = file_ + ":" + std::to_string(e.line) + ": " + e.expect->source + ": " + what;
  // The index comes from the entry's address, so `e` must be a reference into script_, not a copy.
  CheckResult& r = checks_[check_of_[static_cast<size_t>(&e - script_.data())]];
  r.outcome = CheckResult::Outcome::kFailed;
  r.what = what;
  // end_of_run() can fail a check whose moment is still ahead; the min makes its wait 0.
  r.waited_s = sim::to_seconds(st_.board().now() - std::min(moment_, st_.board().now()));
}

sim::Cycles Session::advance() {
  const sim::Cycles now = st_.board().now();
  while (state_ == State::kRunning && pc_ < script_.size()) {
    const InputEntry& e = script_[pc_];
    switch (e.kind) {
      case InputEntry::Kind::kKeys: {
        // A relative time counts from moment_. An absolute one never goes back before it: with
        // moment_ at 5 s, keys marked 3 s go out at 5 s.
        const sim::Cycles t = e.relative ? moment_ + sim::seconds(e.seconds)
                                         : std::max(moment_, sim::seconds(e.seconds));
        st_.port(e.port).send_at(t, e.bytes);
        moment_ = t;
        ++pc_;
        continue;
      }
      case InputEntry::Kind::kWait:
        // Nothing sleeps here: only the moment that later entries start from moves on.
        moment_ += sim::seconds(e.seconds);
        ++pc_;
        continue;
      case InputEntry::Kind::kBreak:
        st_.port(e.port).send_break_at(moment_, e.frames);
        ++pc_;
        continue;
      case InputEntry::Kind::kQuit: {
        // After every key queued so far has left.
        sim::Cycles at = moment_;
        for (int n = 0; n < 4; ++n) at = std::max(at, st_.port(n).idle_at());
        if (now < at) return at;
        state_ = State::kQuit;
        return sim::kNever;
      }
      case InputEntry::Kind::kExpect: {
        if (now < moment_) return moment_;
        if (!waiting_) {
          waiting_ = true;
          // Without a time limit the deadline is the moment itself, so the check gets a single
          // look.
          deadline_ = e.expect->within_s < 0 ? moment_ : moment_ + sim::seconds(e.expect->within_s);
          if (e.expect->what == Expect::What::kText) {
            // The scan position belongs to the text searched for; a new one is looked for from the
            // start of what is unmatched.
            text_[static_cast<size_t>(e.expect->port)].scan_from = 0;
          }
        }
        std::string seen;
        if (holds(*e.expect, &seen)) {
          CheckResult& r = checks_[check_of_[pc_]];
          r.outcome = CheckResult::Outcome::kPassed;
          r.waited_s = sim::to_seconds(now - moment_);
          waiting_ = false;
          // Later relative times count from when the check came true, not from its deadline.
          // waited_s needs the old moment_, so it is taken first.
          moment_ = now;
          ++pc_;
          continue;
        }
        // Tested after holds(), so a check that comes true right at its deadline still passes.
        if (now >= deadline_) {
          fail(e, (e.expect->within_s < 0 ? "not true at " : "not true by ") + time_text(now) +
                      "; " + seen);
          return sim::kNever;
        }
        // The last look falls on the deadline even when that is less than a step away.
        return std::min(now + kCheckStep, deadline_);
      }
    }
  }
  // Reached with kRunning only when the script has run out; a quit or a failure has returned
  // above.
  if (state_ == State::kRunning) state_ = State::kDone;
  return sim::kNever;
}

void Session::end_of_run(const std::string& why) {
  if (state_ != State::kRunning) return;
  // The first check not yet passed, whether its moment has come or not.
  for (size_t i = pc_; i < script_.size(); ++i) {
    const InputEntry& e = script_[i];
    if (e.kind != InputEntry::Kind::kExpect) continue;
    const std::string ended = "the run ended at " + time_text(st_.board().now()) + " (" + why + ")";
    if (i != pc_) {
      fail(e, ended + " before the script reached this check\n");
      return;
    }
    std::string seen;
    // One last look, since the run may have ended between two steps; no failure is recorded if the
    // check holds now.
    if (!holds(*e.expect, &seen)) fail(e, ended + " before it came true; " + seen);
    return;
  }
}

}  // namespace bench
