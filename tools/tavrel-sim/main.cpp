// tavrel-sim: the virtual bench. Boots the station firmware on the simulated
// board, connects its serial ports where the command line says, paces
// virtual time to the wall clock and runs scripted sessions; see --help.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "input_script.h"
#include "options.h"
#include "pacer.h"
#include "recorder.h"
#include "session.h"
#include "image_run.h"
#include "station.h"
#include "status.h"
#include "terminal.h"

namespace {

using sim::EndpointSpec;

const char* const kProgram = "tavrel-sim";

// Reads in binary mode so that the bytes arrive unchanged. When the file does not open, `text` is
// left as it was.
bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

void say(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// realpath resolves only what exists, so a path it cannot resolve is returned as it was given.
std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Where an output went, for the words at the end.
std::string where(const EndpointSpec& e, const std::string& pty) {
  switch (e.kind) {
    case EndpointSpec::Kind::kFile:
      return absolute(e.path);
    case EndpointSpec::Kind::kStdio:
      return "this terminal";
    case EndpointSpec::Kind::kStderr:
      return "standard error";
    case EndpointSpec::Kind::kPty:
      return pty + " (pseudo-terminal, now closed)";
    case EndpointSpec::Kind::kNull:
      return "nowhere";
    case EndpointSpec::Kind::kBuffer:
      return "memory";
  }
  return "?";
}

const char* const kPortRoles[] = {"operator terminal", "unused", "system log", "StampPlot stream"};

// The command line without --record, for the replay hint.
std::string replay_command(int argc, char** argv) {
  std::string s = kProgram;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // "--record FILE" is two words, so the file name is stepped over as well; the form
    // "--record=FILE" is one word and is dropped below.
    if (a == "--record") {
      ++i;
      continue;
    }
    if (a.rfind("--record=", 0) == 0) continue;
    s += " " + a;
  }
  return s;
}

// Virtual seconds per wall second over the last second or so.
class SpeedMeter {
 public:
  // Keeps the last five samples in a ring. After ++n_ the slot n_ % kN holds the oldest one: at
  // the fifth sample n_ is 5 and slot 0 is the first sample, four intervals back, which is about a
  // second at the status line's quarter-second pace. Returns -1 while fewer than five samples
  // exist, or when the wall clock has not moved on.
  double sample(double wall, double virt) {
    samples_[n_ % kN] = {wall, virt};
    ++n_;
    if (n_ < kN) return -1;
    const Sample& old = samples_[n_ % kN];
    return wall > old.wall ? (virt - old.virt) / (wall - old.wall) : -1;
  }

 private:
  struct Sample {
    double wall, virt;
  };
  static constexpr size_t kN = 5;
  Sample samples_[kN] = {};
  size_t n_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bench::Options opts = bench::default_options();
  std::string error;
  if (!bench::parse_options(argc, argv, &opts, &error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
    return 2;
  }
  if (opts.help) {
    std::fputs(bench::usage(kProgram).c_str(), stdout);
    return 0;
  }

  std::vector<bench::InputEntry> script;
  if (!opts.input_file.empty()) {
    std::string text;
    if (!read_file(opts.input_file, &text)) {
      say("cannot read the input script " + opts.input_file);
      return 2;
    }
    if (!bench::parse_input_script(text, &script, &error)) {
      // "line N: why" as "FILE:N: why".
      const std::string prefix = "line ";
      const size_t colon = error.find(':');
      if (error.rfind(prefix, 0) == 0 && colon != std::string::npos) {
        error = opts.input_file + ":" + error.substr(prefix.size(), colon - prefix.size()) +
                error.substr(colon);
      }
      say(error);
      return 2;
    }
  }

  bench::Terminal term;
  // Two separate facts: operator_here says that the operator's screen is shown on this terminal,
  // keys_from_terminal that typed keys reach the port. With a script and a redirected standard
  // input the first holds without the second.
  bool operator_here = opts.uart[0].kind == EndpointSpec::Kind::kStdio;
  bool keys_from_terminal = operator_here;
  if (operator_here && !term.input_is_terminal()) {
    keys_from_terminal = false;
    if (!opts.input_file.empty()) {
      say("standard input is not a terminal: the keys come from " + opts.input_file + " alone");
    } else {
      // Changed in the options themselves, and before the station's configuration copies them
      // below, so that the station, the input filters and the closing list agree on where UART0
      // goes.
      opts.uart[0].kind = EndpointSpec::Kind::kPty;
      operator_here = false;
      say("standard input is not a terminal: the operator terminal goes to a pseudo-terminal");
    }
  }

  sim::StationConfig config;
  config.serial.ports = opts.uart;
  config.serial.console = opts.console;
  config.onewire = opts.onewire;
  config.trace.vcd_path = opts.vcd_path;
  config.plant = opts.plant;
  config.trace.csv_path = opts.csv_path;
  config.trace.csv_interval = sim::seconds(opts.csv_interval_s);
  config.kernel.heap_bytes = opts.heap_bytes;
  sim::Station station(config);
  if (!station.ok()) {
    say(station.error());
    return 2;
  }

  bench::Recorder recorder;
  if (!opts.record_file.empty() &&
      !recorder.open(opts.record_file, replay_command(argc, argv), &error)) {
    say(error);
    return 2;
  }
  std::unique_ptr<bench::Session> session;
  if (!opts.input_file.empty()) {
    session = std::make_unique<bench::Session>(station, script, opts.input_file);
  }

  // Keys typed: the quit keys stay with the bench; the rest is recorded
  // with the virtual time it is queued at and goes to the port.
  bool stdin_read_by_port = false;
  for (int n = 0; n < 4; ++n) {
    const EndpointSpec::Kind kind = opts.uart[static_cast<size_t>(n)].kind;
    sim::Board* board = &station.board();
    if (kind == EndpointSpec::Kind::kStdio) {
      stdin_read_by_port = true;
      station.port(n).set_input_filter([n, board, &recorder,
                                        keys_from_terminal](std::string& typed) {
        // Standard input that is not a terminal is still read by the port; clearing the bytes here
        // keeps them out of both the recording and the station, so that the script is the one
        // source of keys.
        if (!keys_from_terminal) {
          typed.clear();
          return;
        }
        // Keys typed before the quit key in the same read are still recorded and sent; the quit
        // key and what follows it are cut off. The main loop sees g_quit on its next pass.
        const size_t quit = typed.find_first_of(std::string{bench::kQuitKey, bench::kInterruptKey});
        if (quit != std::string::npos) {
          typed.resize(quit);
          bench::g_quit = bench::kQuitByKey;
        }
        recorder.keys(n, board->now(), typed);
      });
    } else if (kind == EndpointSpec::Kind::kPty) {
      station.port(n).set_input_filter([n, board, &recorder](const std::string& typed) {
        recorder.keys(n, board->now(), typed);
      });
    }
  }

  // Changes of the ambient air from the settings file.
  std::vector<std::unique_ptr<sim::Alarm>> air;
  for (const bench::Options::AmbientChange& a : opts.ambient_changes) {
    sim::PlantModel* plant = &station.plant();
    const double c = a.celsius;
    // Plant pointer and temperature are captured by value, because `plant` and `c` end with this
    // pass of the loop while the alarm fires much later. The vector owns the alarms and has to
    // live until the run is over.
    air.push_back(std::make_unique<sim::Alarm>(station.board().events(), 0,
                                               [plant, c] { plant->set_ambient(c); }));
    air.back()->at(sim::seconds(a.at_s));
  }

  // The operator stream's escape state, so the status line never splits a
  // sequence of the firmware's.
  bench::EscapeTracker tracker;
  if (operator_here) {
    // A break is a line condition and not a character, so it is kept out of the escape tracking.
    station.port(0).tap([&tracker](const sim::SerialWire::Received& r) {
      if (!r.brk) tracker.feed(r.byte);
    });
  }

  for (int n = 0; n < 4; ++n) {
    if (station.pty_path(n).empty()) continue;
    const std::string& path = station.pty_path(n);
    say("UART" + std::to_string(n) + " (" + kPortRoles[n] + ") on " + path +
        (n == 1 ? "" : ", for example: picocom -b 19200 " + path));
  }
  const std::string note = term.start_status(operator_here, opts.status_line);
  if (!note.empty()) say(note);
  if (term.input_is_terminal()) {
    say(std::string("starting; Ctrl-] quits") +
        (opts.speed <= 0 ? ", as fast as possible"
                         : ", paced at x" + bench::number_text(opts.speed)));
    // Raw mode starts after the start-up messages are out; each way out of main from here on calls
    // term.restore() before it prints its own.
    term.make_raw();
  }

  SpeedMeter meter;
  double last_status = 0;
  // The pacer's callback, which carries all contact with the outside while virtual time runs.
  // Input is polled first, and the station's output is flushed before the status line is drawn, so
  // that the line follows the screen text it belongs to.
  const auto service = [&] {
    station.poll_inputs();
    // When a port is attached to standard input, its filter looks for the quit keys; a second
    // reader here would take bytes away from it.
    if (!stdin_read_by_port) term.poll_quit_keys();
    station.flush();
    term.handle_signals();
    if (term.status_mode() == bench::Terminal::StatusMode::kNone) return;
    const double w = bench::Pacer::wall_seconds();
    const bool erased = tracker.take_erase();
    // Redraws at most four times a second, except that an erase of the screen has wiped the status
    // line and calls for a new one at once. Such an early redraw takes no speed sample, as samples
    // too close together would shorten the span the meter averages over.
    if (w - last_status < 0.25 && !erased) return;
    bench::StatusSnapshot s;
    s.t_s = sim::to_seconds(station.board().now());
    if (w - last_status >= 0.25) s.achieved = meter.sample(w, s.t_s);
    last_status = w;
    s.speed = opts.speed;
    const sim::PlantModel& p = station.plant();
    s.plant_c = p.peek_plant_c();
    s.block_c = p.peek_block_c();
    s.power = p.power();
    s.control = p.control();
    s.hot = p.hot();
    s.cold = p.cold();
    s.pwm_pct = p.heater_duty() * 100.0;
    s.dac = station.dac().code();
    s.faults = bench::active_faults(opts.onewire, opts.ambient_changes, s.t_s);
    term.draw_status(bench::status_text(s, term.columns()), tracker.between());
  };
  bench::Pacer pacer(opts.speed, &bench::g_quit, service);
  // The pacer is installed before the firmware boots or the image starts, so that virtual time is
  // paced from its first step.
  station.board().set_pacer([&pacer](sim::Cycles now, sim::Cycles next) { pacer(now, next); });
  std::unique_ptr<bench::ImageRun> image;
  if (opts.image_path.empty()) {
    station.boot();
  } else {
    image = bench::ImageRun::start(station, opts.image_path, opts.debugger, &error);
    if (!image) {
      // The terminal may already be raw here, so it is restored before the message is printed.
      term.restore();
      say(error);
      return 2;
    }
  }

  const sim::Cycles end = opts.has_for ? sim::seconds(opts.for_seconds) : sim::kNever;
  // Upper limit on one step of virtual time, and so on how long the loop goes without looking at
  // the session, the quit flag and the image.
  constexpr sim::Cycles kChunk = sim::ms(10);
  std::string reason;
  while (reason.empty()) {
    const sim::Cycles now = station.board().now();
    // The comparison subtracts, so now + kChunk is formed only when it stays below `end`, also
    // when `end` is kNever. With --for 0.025 and no script the targets are 10, 20 and 25 ms.
    sim::Cycles target = end - now > kChunk ? now + kChunk : end;
    if (session) {
      // The session goes before the test for the end of --for, so a check due at the very last
      // moment is still looked at.
      const sim::Cycles wake = session->advance();
      if (session->state() == bench::Session::State::kFailed) {
        reason = "a check failed";
        break;
      }
      if (session->state() == bench::Session::State::kQuit) {
        reason = "quit in " + opts.input_file;
        break;
      }
      // A script moment earlier than the chunk's end shortens the step. A wake time that is not
      // after `now` still moves the target on by one cycle, otherwise the loop could stand still.
      if (wake < target) target = wake > now ? wake : now + 1;
    }
    // g_quit is 0 while the run goes on, kQuitByKey after a quit key, and otherwise the number of
    // the signal received.
    if (bench::g_quit != 0) {
      reason = bench::g_quit == bench::kQuitByKey
                   ? "quit key"
                   : std::string("signal ") + sigabbrev_np(bench::g_quit);
      break;
    }
    if (image && image->stopped()) {
      reason = "the image's core stopped";
      break;
    }
    if (now >= end) {
      reason = "--for " + bench::number_text(opts.for_seconds) + " reached";
      break;
    }
    station.run_until(target);
  }
  // Reads g_quit again instead of going by `reason`, since a signal can arrive just as the loop
  // ends for another cause; such a run counts as ended by a person and skips end_of_run.
  const bool ended_by_person = bench::g_quit != 0;
  if (session && !ended_by_person) session->end_of_run(reason);
  station.flush();
  term.restore();

  say("stopped at " + bench::time_text(station.board().now()) + " of virtual time (" + reason +
      ")");
  for (int n = 0; n < 4; ++n) {
    const EndpointSpec& e = opts.uart[static_cast<size_t>(n)];
    // UART1 is listed only when something is connected to it.
    if (e.kind == EndpointSpec::Kind::kNull && n == 1) continue;
    std::fprintf(stderr, "  UART%d %-18s %s\n", n, kPortRoles[n],
                 where(e, station.pty_path(n)).c_str());
  }
  std::fprintf(stderr, "  %-24s %s\n", "debug console", where(opts.console, "").c_str());
  if (!opts.csv_path.empty()) {
    std::fprintf(stderr, "  %-24s %s\n", "CSV trace", absolute(opts.csv_path).c_str());
  }
  if (!opts.vcd_path.empty()) {
    std::fprintf(stderr, "  %-24s %s\n", "VCD trace", absolute(opts.vcd_path).c_str());
  }
  if (recorder.is_open()) {
    std::fprintf(stderr, "  %-24s %s (%llu lines)\n", "keys recorded",
                 absolute(opts.record_file).c_str(),
                 static_cast<unsigned long long>(recorder.lines()));
  }
  if (!term.notes().empty()) std::fputs(term.notes().c_str(), stderr);

  // The sensors' count of the master's timing faults: quiet when there are none.
  const sim::OneWireViolations v = station.onewire().violations();
  if (v.total() != 0) {
    std::fprintf(stderr,
                 "%s: 1-Wire timing violations seen by the sensors: reset too short %llu, "
                 "slot too short %llu, recovery too short %llu, bad write pulse %llu\n",
                 kProgram, static_cast<unsigned long long>(v.reset_too_short),
                 static_cast<unsigned long long>(v.slot_too_short),
                 static_cast<unsigned long long>(v.recovery_too_short),
                 static_cast<unsigned long long>(v.bad_write_pulse));
  }
  if (image) {
    std::fputs(image->report().c_str(), stderr);
    // A non-zero status of the image is returned before the session is looked at, so it takes
    // precedence over the 1 of a failed check.
    if (image->exit_status() != 0) return image->exit_status();
  }
  if (session && session->state() == bench::Session::State::kFailed) {
    // Trailing newlines are cut because say() adds its own.
    std::string failure = session->failure();
    while (!failure.empty() && failure.back() == '\n') failure.pop_back();
    say("check failed: " + failure);
    return 1;
  }
  return 0;
}
