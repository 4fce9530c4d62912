/*
 * Drives a simulated station in virtual time from the command line to a final report. main() takes
 * fixed steps, and each relies on what the earlier ones left in the members: options, script,
 * station, terminal. During run() the station advances in chunks, while the pacer holds service()
 * as its callback for the wall-clock work: keys, flushing, signals and the status line. Bytes of
 * port 0 also pass through follow_operator_stream() into a screen model, from which the terminal
 * is redrawn after it was away.
 */
#include "bench.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_words.h"
#include "pacer.h"
#include "text_file.h"

namespace bench {

namespace {

using sim::EndpointSpec;

}  // namespace

Bench::Bench(int argc, char** argv) : argc_(argc), argv_(argv) {}

Bench::~Bench() = default;

void Bench::say(const std::string& text) const {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// The order of the short-circuit matters: a step that returns false has set status_, which may be
// 0, as after --help, and nothing later runs.
int Bench::main() {
  if (!parse() || !load_script() || !set_up()) return status_;
  announce();
  if (!run()) return status_;
  return report();
}

// ---- Set-up ----

bool Bench::parse() {
  opts_ = default_options();
  std::string error;
  if (!parse_options(argc_, argv_, &opts_, &error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
    status_ = kUsage;
    return false;
  }
  if (opts_.help) {
    std::fputs(usage(kProgram).c_str(), stdout);
    status_ = 0;
    return false;
  }
  if (opts_.version) {
    std::printf("%s %s\n", kProgram, TAVREL_SIM_VERSION);
    status_ = 0;
    return false;
  }
  return true;
}

bool Bench::load_script() {
  if (opts_.input_file.empty()) return true;
  std::string text;
  std::string error;
  if (!read_text_file(opts_.input_file, "the input script", kScriptMaxBytes, &text, &error)) {
    say(error);
    status_ = kUsage;
    return false;
  }
  if (!parse_input_script(text, &script_, &error)) {
    // "line N: why" as "FILE:N: why".
    const std::string prefix = "line ";
    const size_t colon = error.find(':');
    if (error.rfind(prefix, 0) == 0 && colon != std::string::npos) {
      error = opts_.input_file + ":" + error.substr(prefix.size(), colon - prefix.size()) +
              error.substr(colon);
    }
    say(error);
    status_ = kUsage;
    return false;
  }
  return true;
}

bool Bench::set_up() {
  if (!opts_.out_dir.empty() && ::mkdir(opts_.out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    say("cannot make the folder " + opts_.out_dir + " for --out: " + std::strerror(errno));
    status_ = kUsage;
    return false;
  }
  operator_here_ = opts_.uart[0].kind == EndpointSpec::Kind::kStdio;
  keys_from_terminal_ = operator_here_;
  // With a script, port 0 stays on standard input but the filter in route_keys() drops what it
  // reads; without one, port 0 moves to a pseudo-terminal. The change to opts_.uart has to come
  // before the station's configuration is filled from it below.
  if (operator_here_ && !term_.input_is_terminal()) {
    keys_from_terminal_ = false;
    if (!opts_.input_file.empty()) {
      say("standard input is not a terminal: the keys come from " + opts_.input_file + " alone");
    } else {
      opts_.uart[0].kind = EndpointSpec::Kind::kPty;
      operator_here_ = false;
      say("standard input is not a terminal: the operator terminal goes to a pseudo-terminal");
    }
  }

  sim::StationConfig config;
  config.serial.ports = opts_.uart;
  config.serial.console = opts_.console;
  config.onewire = opts_.onewire;
  config.trace.vcd_path = opts_.vcd_path;
  config.trace.vcd_step_ps = opts_.vcd_step_ps;
  config.trace.vcd_analog_path = opts_.vcd_analog_path;
  config.plant = opts_.plant;
  config.trace.csv_path = opts_.csv_path;
  config.trace.csv_interval = sim::seconds(opts_.csv_interval_s);
  config.kernel.heap_bytes = opts_.heap_bytes;
  station_ = std::make_unique<sim::Station>(config);
  if (!station_->ok()) {
    say(station_->error());
    status_ = kUsage;
    return false;
  }

  std::string error;
  if (!opts_.record_file.empty() && !recorder_.open(opts_.record_file, replay_command(), &error)) {
    say(error);
    status_ = kUsage;
    return false;
  }
  if (!opts_.input_file.empty()) {
    // script_ is moved from and not to be used afterwards; the session comes after the station
    // because it is built on it.
    session_ = std::make_unique<Session>(*station_, std::move(script_), opts_.input_file);
  }
  route_keys();
  plan_ambient();
  station_->port(0).tap([this](const sim::SerialWire::Received& r) {
    if (!r.brk) follow_operator_stream(r.byte);
  });
  // A terminal program that opens the operator's pseudo-terminal late sees
  // the screen as it stands, not a blank one until the firmware redraws.
  station_->port(0).set_on_open([this] {
    redraw_due_ = true;
    redraw_when_between();
  });
  return true;
}

// Keys typed: the bench's own keys stay with it; the rest is recorded with
// the virtual time it is queued at and goes to the port.
void Bench::route_keys() {
  for (int n = 0; n < 4; ++n) {
    const EndpointSpec::Kind kind = opts_.uart[static_cast<size_t>(n)].kind;
    sim::Board* board = &station_->board();
    if (kind == EndpointSpec::Kind::kStdio) {
      // Tells service() to leave the terminal's keys alone: two readers of standard input would
      // each get part of the typing.
      stdin_read_by_port_ = true;
      station_->port(n).set_input_filter([this, n, board](std::string& typed) {
        if (!keys_from_terminal_) {
          typed.clear();
          return;
        }
        typed = take_bench_keys(typed);
        recorder_.keys(n, board->now(), typed);
      });
    } else if (kind == EndpointSpec::Kind::kPty) {
      station_->port(n).set_input_filter(
          [this, n, board](const std::string& typed) { recorder_.keys(n, board->now(), typed); });
    }
  }
}

// Changes of the ambient air from the settings file.
void Bench::plan_ambient() {
  for (const Options::AmbientChange& a : opts_.ambient_changes) {
    sim::PlantModel* plant = &station_->plant();
    const double c = a.celsius;
    // air_ keeps the alarms alive for the run. The callback copies the temperature, since c is a
    // local that is gone when the alarm fires.
    air_.push_back(std::make_unique<sim::Alarm>(station_->board().events(), 0,
                                                [plant, c] { plant->set_ambient(c); }));
    air_.back()->at(sim::seconds(a.at_s));
  }
}

void Bench::announce() {
  for (int n = 0; n < 4; ++n) {
    if (station_->pty_path(n).empty()) continue;
    const std::string& path = station_->pty_path(n);
    say("UART" + std::to_string(n) + " (" + kPortRoles[n] + ") on " + path +
        (n == 1 ? "" : ", for example: picocom -b 19200 " + path));
  }
  const std::string note = term_.start_status(operator_here_, opts_.status_line);
  if (!note.empty()) say(note);
  if (!term_.input_is_terminal()) return;
  if (!term_.in_foreground()) {
    say("in the background: the terminal is left alone until the bench is brought back (fg)");
  } else {
    say(std::string("starting; Ctrl-] quits") +
        (opts_.speed <= 0 ? ", as fast as possible" : ", paced at x" + number_text(opts_.speed)));
  }
  term_.make_raw();
}

// ---- Run ----

void Bench::follow_operator_stream(uint8_t byte) {
  // Both models take the byte before the redraw is tried, so a repaint includes it and a sequence
  // it opens holds the repaint back.
  screen_.feed(byte);
  tracker_.feed(byte);
  redraw_when_between();
}

// A redraw goes out once the firmware's stream is between sequences, in
// order with it: from there on the terminal shows what the model shows.
void Bench::redraw_when_between() {
  // If a sequence is still open the request stays set, and the next byte of the stream tries
  // again.
  if (!redraw_due_ || !tracker_.between()) return;
  redraw_due_ = false;
  sim::SerialEndpoint& port = station_->port(0);
  port.write_local(screen_.repaint());
  port.hold(false);
  screen_held_ = false;
  last_status_ = 0;  // and the status line at once
}

// Called on each service() pass and once more at the end of run(); failures_said_ keeps a lasting
// failure from being said again. A message kept off the operator's screen is still entered in the
// list.
void Bench::note_output_failures() {
  for (const std::string& f : station_->output_failures()) {
    if (std::find(failures_said_.begin(), failures_said_.end(), f) != failures_said_.end())
      continue;
    failures_said_.push_back(f);
    // Said at once unless it would land on the operator's screen.
    if (!(operator_here_ && term_.attached())) say(f);
  }
  const sim::OutputStatus& rec = recorder_.output_status();
  if (rec.failed() && std::find(failures_said_.begin(), failures_said_.end(), rec.message()) ==
                          failures_said_.end()) {
    failures_said_.push_back(rec.message());
    if (!(operator_here_ && term_.attached())) say(rec.message());
  }
}

void Bench::service() {
  station_->poll_inputs();
  if (!stdin_read_by_port_) take_bench_keys(term_.read_keys());
  const double w = Pacer::wall_seconds();
  if (escape_since_ >= 0 && w - escape_since_ > 1.0) g_quit = kQuitByKey;  // the quit key alone
  station_->flush();
  note_output_failures();
  const bool taken_back = term_.handle_signals();
  if (operator_here_) {
    // While the terminal is not attached, port 0's output is held and a pending redraw is dropped;
    // the return asks for a fresh one, drawn from the screen model, which the stream goes on
    // feeding meanwhile.
    if (!term_.attached() && !screen_held_) {
      station_->port(0).hold(true);
      screen_held_ = true;
      redraw_due_ = false;
    } else if (term_.attached() && (taken_back || screen_held_)) {
      redraw_due_ = true;
      redraw_when_between();
    }
  }
  const bool erased = tracker_.take_erase();
  // At most about four updates a second, except that an erase in the operator stream may have
  // wiped the status line, which is then drawn at once.
  if (w - last_status_ < 0.25 && !erased) return;
  StatusSnapshot s;
  s.t_s = sim::to_seconds(station_->board().now());
  if (w - last_status_ >= 0.25) s.achieved = meter_.sample(w, s.t_s);
  last_status_ = w;
  s.speed = pacer_->speed();
  s.paused = pacer_->paused();
  // Wall time left: at 100 s of 600 with an achieved speed of 5, (600 - 100) / 5 gives 100 s.
  // Without a measured speed it is not computed, which also avoids dividing by zero.
  if (opts_.has_for && s.achieved > 0) s.left_s = (opts_.for_seconds - s.t_s) / s.achieved;
  if (term_.status_mode() == Terminal::StatusMode::kNone) {
    show_progress(s);
    return;
  }
  const sim::PlantModel& p = station_->plant();
  s.plant_c = p.peek_plant_c();
  s.block_c = p.peek_block_c();
  s.power = p.power();
  s.control = p.control();
  s.hot = p.hot();
  s.cold = p.cold();
  s.pwm_pct = p.heater_duty() * 100.0;
  s.dac = station_->dac().code();
  s.faults = active_faults(opts_.onewire, opts_.ambient_changes, s.t_s);
  const std::string line =
      escape_since_ >= 0
          ? std::string(kBenchKeysHelp).substr(0, static_cast<size_t>(term_.columns() - 1))
          : status_text(s, term_.columns());
  term_.draw_status(line, tracker_.between() && !redraw_due_);
}

// A long run as fast as possible, with no status line: its progress on
// standard error when that is a terminal the bench has.
void Bench::show_progress(const StatusSnapshot& s) {
  // A speed of 0 or less means unpaced. Without --for or a measured speed there is nothing to
  // estimate, and the line must not land on the operator's screen.
  if (pacer_->speed() > 0 || !opts_.has_for || s.achieved <= 0 || !term_.attached() ||
      (operator_here_ && term_.output_is_terminal()) || isatty(STDERR_FILENO) == 0) {
    return;
  }
  std::fprintf(stderr, "\r%s: %.1f of %s s virtual, x%.3g, %s left\x1b[K", kProgram, s.t_s,
               number_text(opts_.for_seconds).c_str(), s.achieved, duration_text(s.left_s).c_str());
  progress_shown_ = true;
}

// A rise of the sensors' violation count in [from, to]: which injected
// faults were in force then, or until shortly before (a line released in
// the middle of the master's slot spoils that slot).
void Bench::note_violations(sim::Cycles from, sim::Cycles to) {
  const uint64_t v = station_->onewire().violations().total();
  if (v == violations_) return;
  violations_ = v;
  std::string faults;
  constexpr sim::Cycles kAfterEffect = sim::ms(100);
  // Looks at three moments, the first held at 0 so that the subtraction cannot go below it: a rise
  // between 50 and 60 ms checks 0, 50 and 60 ms, one between 500 and 510 ms checks 400, 500 and
  // 510 ms.
  for (const sim::Cycles t : {from > kAfterEffect ? from - kAfterEffect : 0, from, to}) {
    // No ambient changes are passed, so they are not named as a cause.
    const std::string now = active_faults(opts_.onewire, {}, sim::to_seconds(t));
    if (!now.empty() && faults.find(now) == std::string::npos) {
      faults += (faults.empty() ? "" : ", ") + now;
    }
  }
  if (std::find(violation_faults_.begin(), violation_faults_.end(), faults) ==
      violation_faults_.end()) {
    violation_faults_.push_back(faults);
  }
}

bool Bench::run() {
  // Made before the station starts, because the station's pacing callback goes through pacer_.
  pacer_ = std::make_unique<Pacer>(opts_.speed, &g_quit, [this] { service(); });
  station_->board().set_pacer([this](sim::Cycles now, sim::Cycles next) { (*pacer_)(now, next); });
  if (opts_.image_path.empty()) {
    station_->boot();
  } else {
    std::string error;
    image_ = ImageRun::start(*station_, opts_.image_path, opts_.debugger, &error);
    if (!image_) {
      // announce() may have put the terminal in raw mode, so it is restored before the message.
      term_.restore();
      say(error);
      status_ = kUsage;
      return false;
    }
  }

  const sim::Cycles end = opts_.has_for ? sim::seconds(opts_.for_seconds) : sim::kNever;
  // Quits, a stopped image and new violations are looked at between chunks, so this bounds the
  // virtual time asked for between two looks.
  constexpr sim::Cycles kChunk = sim::ms(10);
  while (reason_.empty()) {
    const sim::Cycles now = station_->board().now();
    // The last chunk is cut to end on the limit: with --for 1, at 995 ms the target is 1 s, not
    // 1005 ms.
    sim::Cycles target = end - now > kChunk ? now + kChunk : end;
    if (session_) {
      // The script is advanced before the limit check below, so it still gets a turn at the very
      // end of the run.
      const sim::Cycles wake = session_->advance();
      if (session_->state() == Session::State::kFailed) {
        reason_ = "a check failed";
        break;
      }
      if (session_->state() == Session::State::kQuit) {
        reason_ = "quit in " + opts_.input_file;
        break;
      }
      // A wake time that is already due would leave the clock standing; one cycle more keeps the
      // loop moving.
      if (wake < target) target = wake > now ? wake : now + 1;
    }
    if (g_quit != 0) {
      reason_ = g_quit == kQuitByKey ? "quit key" : std::string("signal ") + sigabbrev_np(g_quit);
      break;
    }
    if (image_ && image_->stopped()) {
      reason_ = "the image's core stopped";
      break;
    }
    if (now >= end) {
      reason_ = "--for " + number_text(opts_.for_seconds) + " reached";
      break;
    }
    station_->run_until(target);
    note_violations(now, station_->board().now());
  }
  const bool ended_by_person = g_quit != 0;
  if (session_ && !ended_by_person) session_->end_of_run(reason_);
  station_->flush();
  // The traces end here: their last step and the file's close are checked too.
  for (sim::VcdWriter* vcd : {station_->vcd(), station_->vcd_analog()}) {
    if (vcd != nullptr) vcd->close();
  }
  note_output_failures();
  if (progress_shown_) std::fputs("\r\x1b[K", stderr);
  term_.restore();
  return true;
}

}  // namespace bench
