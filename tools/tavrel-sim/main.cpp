// tavrel-sim: the virtual bench. Boots the station firmware on the simulated
// board and connects its serial ports where the command line says; see
// --help.
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "input_script.h"
#include "options.h"
#include "pacer.h"
#include "station.h"

namespace {

volatile sig_atomic_t g_quit = 0;

// The invoking terminal in raw mode while the operator terminal is on it:
// keys reach the port one by one, unechoed, Enter as CR, as a terminal
// program sends them. Ctrl-C still quits the bench.
termios g_saved_tty;
bool g_tty_raw = false;

void restore_tty() {
  if (g_tty_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
  g_tty_raw = false;
}

void on_quit_signal(int) {
  g_quit = 1;
}

void on_fatal_signal(int sig) {
  if (g_tty_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void make_tty_raw() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return;
  termios raw = g_saved_tty;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_tty_raw = true;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = "tavrel-sim";
  bench::Options opts = bench::default_options();
  std::string error;
  if (!bench::parse_options(argc, argv, &opts, &error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(),
                 program.c_str());
    return 2;
  }
  if (opts.help) {
    std::fputs(bench::usage(program).c_str(), stdout);
    return 0;
  }

  std::vector<bench::InputEntry> keys;
  if (!opts.input_file.empty()) {
    std::string text;
    if (!read_file(opts.input_file, &text)) {
      std::fprintf(stderr, "%s: cannot read %s\n", program.c_str(), opts.input_file.c_str());
      return 2;
    }
    if (!bench::parse_input_script(text, &keys, &error)) {
      std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), opts.input_file.c_str(), error.c_str());
      return 2;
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
  sim::Station station(config);
  if (!station.ok()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), station.error().c_str());
    return 2;
  }
  bool on_terminal = false;
  for (int n = 0; n < 4; ++n) {
    if (!station.pty_path(n).empty()) {
      std::fprintf(stderr, "%s: UART%d on %s\n", program.c_str(), n, station.pty_path(n).c_str());
    }
    on_terminal =
        on_terminal || opts.uart[static_cast<size_t>(n)].kind == sim::EndpointSpec::Kind::kStdio;
  }

  std::signal(SIGINT, on_quit_signal);
  std::signal(SIGTERM, on_quit_signal);
  std::signal(SIGHUP, on_quit_signal);
  std::signal(SIGABRT, on_fatal_signal);
  std::signal(SIGSEGV, on_fatal_signal);
  if (on_terminal) make_tty_raw();

  for (const bench::InputEntry& k : keys) station.port(0).send_at(sim::seconds(k.seconds), k.bytes);

  bench::Pacer pacer(station, opts.speed, &g_quit);
  station.board().set_pacer([&pacer](sim::Cycles now, sim::Cycles next) { pacer(now, next); });
  station.boot();

  const sim::Cycles end = opts.has_for ? sim::seconds(opts.for_seconds) : sim::kNever;
  constexpr sim::Cycles kChunk = sim::ms(10);
  while (g_quit == 0 && station.board().now() < end) {
    const sim::Cycles now = station.board().now();
    station.run_until(end - now > kChunk ? now + kChunk : end);
  }
  station.flush();
  restore_tty();
  // The sensors' count of the master's timing faults: quiet when there are none.
  const sim::OneWireViolations v = station.onewire().violations();
  if (v.total() != 0) {
    std::fprintf(stderr,
                 "%s: 1-Wire timing violations seen by the sensors: reset too short %llu, "
                 "slot too short %llu, recovery too short %llu, bad write pulse %llu\n",
                 program.c_str(), static_cast<unsigned long long>(v.reset_too_short),
                 static_cast<unsigned long long>(v.slot_too_short),
                 static_cast<unsigned long long>(v.recovery_too_short),
                 static_cast<unsigned long long>(v.bad_write_pulse));
  }
  return 0;
}
