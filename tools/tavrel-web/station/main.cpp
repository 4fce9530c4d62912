// tavrel-web-station: one station for one browser session. Boots the
// firmware on the simulated board and runs it paced to the wall clock; reads
// keys and bench commands as frames on standard input and writes the
// operator terminal, the log, chart points and the status as frames on
// standard output (frame.h). The log, the plot stream and a CSV trace go to
// files in the session's folder for download. Ends when its input closes.
//
//   tavrel-web-station --dir DIR [--speed 1|10] [--paused]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_faults.h"
#include "chart_feed.h"
#include "command.h"
#include "frame.h"
#include "station.h"
#include "status_json.h"
#include "vt100_screen.h"

namespace {

constexpr double kTickSeconds = 0.010;    // wall time between runs of the station
constexpr double kStatusSeconds = 0.100;  // between status frames
constexpr double kFlushSeconds = 0.500;   // the download files written out this often
constexpr double kMaxLagSeconds = 0.1;    // behind by more: the present is the new reference

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Writes all of `bytes` to standard output; false once the server is gone.
bool write_all(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

struct Args {
  std::string dir;
  double speed = 1;
  bool paused = false;
};

bool parse_args(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      a->dir = argv[++i];
    } else if (arg == "--speed" && i + 1 < argc) {
      a->speed = std::strtod(argv[++i], nullptr);
      if (a->speed != 1 && a->speed != 10) return false;
    } else if (arg == "--paused") {
      a->paused = true;
    } else {
      return false;
    }
  }
  return !a->dir.empty();
}

class Worker {
 public:
  Worker(sim::Station& st, const Args& a)
      : st_(st), faults_(st), chart_(screen_), run_{a.speed, a.paused} {
    st_.port(0).tap([this](const sim::SerialWire::Received& r) {
      if (r.brk) return;
      term_.push_back(static_cast<char>(r.byte));
      screen_.feed(r.byte);
    });
    st_.port(2).tap([this](const sim::SerialWire::Received& r) {
      if (!r.brk) log_.push_back(static_cast<char>(r.byte));
    });
    st_.port(3).tap([this](const sim::SerialWire::Received& r) {
      if (!r.brk) chart_.plot_byte(static_cast<char>(r.byte), sim::to_seconds(st_.board().now()));
    });
    st_.console().tap([this](std::string_view s) { chart_.console_text(s); });
  }

  // Runs until standard input closes or the server stops reading.
  int run() {
    st_.boot();
    double next_status = 0, next_flush = 0;
    restart_clock();
    for (;;) {
      const double now = wall_seconds();
      if (!run_.paused) advance(now);
      std::string out = frames();
      if (now >= next_status) {
        out +=
            web::encode_frame(web::Frame::kStatus, web::status_json(st_, run_, faults_.in_force()));
        next_status = now + kStatusSeconds;
      }
      if (!out.empty() && !write_all(out)) return 0;
      if (now >= next_flush) {
        flush_files();
        next_flush = now + kFlushSeconds;
      }
      if (!read_input(now + kTickSeconds)) break;
    }
    flush_files();
    return 0;
  }

 private:
  void restart_clock() {
    wall0_ = wall_seconds();
    virt0_ = st_.board().now();
  }

  // Runs the station up to the virtual time that is due at `wall`.
  void advance(double wall) {
    const auto due = [this](double w) { return virt0_ + sim::seconds((w - wall0_) * run_.speed); };
    if (due(wall) - st_.board().now() > sim::seconds(kMaxLagSeconds * run_.speed)) {
      restart_clock();
      return;
    }
    const sim::Cycles target = due(wall);
    if (target > st_.board().now()) st_.run_until(target);
  }

  std::string frames() {
    std::string out;
    if (!term_.empty()) out += web::encode_frame(web::Frame::kTerminal, term_);
    if (!log_.empty()) out += web::encode_frame(web::Frame::kLog, log_);
    for (const web::ChartPoint& p : chart_.take()) {
      out += web::encode_frame(web::Frame::kPoint, web::to_json(p));
    }
    term_.clear();
    log_.clear();
    return out;
  }

  void flush_files() {
    st_.flush();
    if (st_.csv() != nullptr) st_.csv()->flush();
  }

  // Waits for input until `until` (wall seconds) and handles it; false when
  // the input has closed or is broken.
  bool read_input(double until) {
    for (;;) {
      const double left = until - wall_seconds();
      pollfd pfd{STDIN_FILENO, POLLIN, 0};
      const int timeout_ms = left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
      const int n = ::poll(&pfd, 1, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      char buf[4096];
      const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return false;
      reader_.add(std::string_view(buf, static_cast<size_t>(got)));
      while (auto item = reader_.next()) handle(*item);
      if (reader_.broken()) return false;
      if (wall_seconds() >= until) return true;
    }
  }

  void note(const std::string& text) { write_all(web::encode_frame(web::Frame::kNote, text)); }

  void handle(const web::FrameReader::Item& item) {
    if (item.type == web::Frame::kKeys) {
      st_.port(0).send(item.payload);
      return;
    }
    if (item.type != web::Frame::kCommand) return;
    std::string error;
    const std::optional<web::Command> c = web::parse_command(item.payload, &error);
    if (!c) {
      note("refused: " + error);
      return;
    }
    if (c->kind == web::Command::Kind::kSpeed || c->kind == web::Command::Kind::kPause) {
      run_.paused = c->kind == web::Command::Kind::kPause;
      if (!run_.paused) run_.speed = c->value;
      restart_clock();
    } else if (!faults_.apply(*c, &error)) {
      note("refused: " + error);
      return;
    }
    char at[32];
    std::snprintf(at, sizeof at, "at %.3f s: ", sim::to_seconds(st_.board().now()));
    note(at + web::describe(*c));
  }

  sim::Station& st_;
  web::BenchFaults faults_;
  sim::Vt100Screen screen_;
  web::ChartFeed chart_;
  web::RunState run_;
  web::FrameReader reader_;
  std::string term_, log_;
  double wall0_ = 0;
  sim::Cycles virt0_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse_args(argc, argv, &args)) {
    std::fprintf(stderr, "usage: tavrel-web-station --dir DIR [--speed 1|10] [--paused]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  sim::StationConfig config;
  config.serial.ports[0].kind = sim::EndpointSpec::Kind::kNull;
  config.serial.ports[1].kind = sim::EndpointSpec::Kind::kNull;
  config.serial.ports[2] = {sim::EndpointSpec::Kind::kFile, args.dir + "/log.txt"};
  config.serial.ports[3] = {sim::EndpointSpec::Kind::kFile, args.dir + "/plot.txt"};
  config.serial.console.kind = sim::EndpointSpec::Kind::kNull;
  config.trace.csv_path = args.dir + "/bench.csv";
  sim::Station station(config);
  if (!station.ok()) {
    std::fprintf(stderr, "tavrel-web-station: %s\n", station.error().c_str());
    return 2;
  }
  Worker worker(station, args);
  return worker.run();
}
