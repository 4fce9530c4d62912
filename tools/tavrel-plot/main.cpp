// tavrel-plot: draws the station's plot stream (and the bench's CSV) with
// gnuplot, from a file, standard input, a pseudo-terminal or a serial port.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_csv.h"
#include "picture.h"
#include "stream_parser.h"

extern char** environ;

namespace {

using tplot::BenchCsv;
using tplot::Capture;
using tplot::PictureOptions;
using tplot::TimeBase;

constexpr const char* kUsage =
    R"(usage: tavrel-plot [options] FILE|-|--serial PORT

Draws the station's plot stream (StampPlot commands and "%6.2f" temperature
lines, each ended by a carriage return) as a PNG or SVG picture with gnuplot.

input:
  FILE               a capture of the stream; "-" reads standard input
  --serial PORT      a serial port or pseudo-terminal, set to 19200 8N1 raw
  --live             keep reading and redraw every few seconds until
                     interrupted (Ctrl-C); a FILE is followed as it grows
  --refresh S        seconds between redraws with --live (default 3)
  --duration S       stop reading after S seconds

time (the stream has no time stamps):
  --csv FILE         the bench's CSV (time_s,plant_c,block_c,power,control,
                     hot,cold,pwm_duty,dac_code): gives the time axis and adds
                     the block temperature, PWM duty, DAC level and the four
                     digital outputs; the samples are spread over its span
  --period S         seconds between samples; without it a port or a live
                     pipe uses the arrival time of each line, a file 1 s

picture:
  -o, --output FILE  .png or .svg (default: FILE with .png, else plot.png)
  --title TEXT       replaces the stream's title (TITL)
  --all-runs         every run, each reset marked (default)
  --last-run         only the samples since the last reset, as StampPlot
  --whole            the whole record on the time axis (default without --live)
  --window           the stream's time window (TMIN/TMAX, following the data
                     with SHFT ON), as StampPlot shows it (default with --live)
  --width N, --height N   size in pixels (default 1024x640, 1024x800 with --csv)
  --setpoint VALUE   a dashed line at VALUE °C
  -h, --help         this text
  --version          the program's version

The temperature axis follows AMIN/AMAX/SPAN and is widened when a sample, the
block temperature or the setpoint falls outside it. Lines that are neither a
known command nor a temperature are reported with their line numbers.

Exit status: 0 when the picture was written; 2 for a bad command line, an
input or CSV that cannot be read (a directory, say), or a picture that
cannot be drawn or written.
)";

// A signal handler may write this type without a data race; the reading loop tests it at the top
// of each turn.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
  g_stop = 1;
}

// The command line after parsing. The optional fields keep "not given" apart from a value, so that
// defaults which depend on other options can be settled once all of them are read.
struct Args {
  std::string input;  // path, "-" for standard input
  bool serial = false;
  std::string output;
  std::optional<std::string> csv;
  std::optional<double> period;
  bool live = false;
  double refresh = 3;
  std::optional<double> duration;
  std::optional<bool> whole;
  std::optional<int> width;
  std::optional<int> height;
  PictureOptions pic;
};

// Does not return, so callers go on without checking a result.
void fail_usage(const std::string& msg) {
  std::fprintf(stderr, "tavrel-plot: %s\n(tavrel-plot --help shows the options)\n", msg.c_str());
  std::exit(2);
}

// Text left after the number is refused ("3s"), and so are infinity and NaN; the test is written
// !(v > 0) because every comparison with NaN is false.
double positive(const std::string& opt, const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || !std::isfinite(v)) {
    fail_usage(opt + " needs a positive number of seconds, not '" + text + "'");
  }
  return v;
}

Args parse_args(int argc, char** argv) {
  Args a;
  // Moves i on to the value, so the option loop skips it. The value is taken as it stands, even
  // when it begins with a dash.
  const auto value = [&](int& i) -> const char* {
    if (i + 1 >= argc) fail_usage(std::string(argv[i]) + " needs a value");
    return argv[++i];
  };
  const auto pixels = [&](int& i) {
    // Kept before value() moves i, so that the message names the option and not its value.
    const std::string opt = argv[i];
    const char* text = value(i);
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The range also catches overflow, where strtol answers the largest or smallest long.
    if (end == text || *end != '\0' || v < 100 || v > 10000) {
      fail_usage(opt + " needs a whole number of pixels from 100 to 10000, not '" + text + "'");
    }
    return static_cast<int>(v);
  };
  bool have_input = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::puts("tavrel-plot " TAVREL_VERSION);
      std::exit(0);
    } else if (arg == "-o" || arg == "--output") {
      a.output = value(i);
    } else if (arg == "--serial") {
      if (have_input) fail_usage("give one input only");
      a.input = value(i);
      a.serial = have_input = true;
    } else if (arg == "--csv") {
      a.csv = value(i);
    } else if (arg == "--period") {
      a.period = positive(arg, value(i));
    } else if (arg == "--live") {
      a.live = true;
    } else if (arg == "--refresh") {
      a.refresh = positive(arg, value(i));
    } else if (arg == "--duration") {
      a.duration = positive(arg, value(i));
    } else if (arg == "--title") {
      a.pic.title = value(i);
    } else if (arg == "--last-run" || arg == "--all-runs") {
      // One flag serves both options, so the later of the two on the command line wins.
      a.pic.last_run = arg == "--last-run";
    } else if (arg == "--whole" || arg == "--window") {
      a.whole = arg == "--whole";
    } else if (arg == "--width") {
      a.width = pixels(i);
    } else if (arg == "--height") {
      a.height = pixels(i);
    } else if (arg == "--setpoint") {
      const char* text = value(i);
      char* end = nullptr;
      // Zero and negative temperatures are allowed here, unlike the values that go through
      // positive().
      a.pic.setpoint = std::strtod(text, &end);
      if (end == text || *end != '\0' || !std::isfinite(*a.pic.setpoint)) {
        fail_usage(std::string("--setpoint needs a temperature, not '") + text + "'");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail_usage("unknown option " + arg);
    } else {
      // A lone "-" also gets here, being too short for the option test above, and stands for
      // standard input.
      if (have_input) fail_usage("give one input only");
      a.input = arg;
      have_input = true;
    }
  }
  if (!have_input) fail_usage("no input: give a FILE, - for standard input, or --serial PORT");

  // A capture "runs/a.txt" gives "runs/a.png"; a port or standard input has no file name to borrow
  // and gives "plot.png".
  if (a.output.empty()) {
    a.output = "plot.png";
    if (!a.serial && a.input != "-") {
      a.output = std::filesystem::path(a.input).replace_extension(".png").string();
    }
  }
  std::string ext = std::filesystem::path(a.output).extension().string();
  // "Plot.PNG" is accepted too. The character goes in as unsigned because tolower is undefined for
  // negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") {
    a.pic.format = tplot::Format::kPng;
  } else if (ext == ".svg") {
    a.pic.format = tplot::Format::kSvg;
  } else {
    fail_usage("cannot tell the picture format of '" + a.output + "': use .png or .svg");
  }
  // Settled after the loop, so that --live counts wherever it stands on the command line.
  a.pic.whole = a.whole.value_or(!a.live);
  a.pic.width = a.width.value_or(1024);
  a.pic.height = a.height.value_or(a.csv ? 800 : 640);
  return a;
}

// Opens the input; a terminal device (serial port or pseudo-terminal) is set
// to 19200 bit/s, 8 data bits, no parity, 1 stop bit, raw, no flow control.
int open_input(const Args& a, std::string& error) {
  // Standard input is handed back untouched, with no terminal settings made, and main leaves it
  // open. With --serial, "-" is an ordinary path.
  if (!a.serial && a.input == "-") return STDIN_FILENO;
  // O_NOCTTY keeps the port from becoming the controlling terminal, whose hangup would signal this
  // process; O_CLOEXEC keeps the descriptor out of the gnuplot child.
  const int fd = ::open(a.input.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + a.input + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be refused here rather than at the first
  // read.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot read " + a.input + ": " + std::strerror(EISDIR);
    ::close(fd);
    return -1;
  }
  // Non-blocking only for the open (a port without carrier must not hang);
  // the reads wait in poll().
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A plain file or pipe needs no line settings. With --serial it goes on, and tcgetattr then
  // refuses what is not a terminal.
  if (!a.serial && !::isatty(fd)) return fd;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = a.input + " is not a serial port or terminal: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&tio);
  // CSIZE is a mask of several bits and must be cleared before CS8 is set, or an old size could
  // mix with the new one.
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without carrier still delivers data; CREAD
  // turns the receiver on.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // A read returns as soon as one byte is there, with no timer; the waiting is done in poll().
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B19200) != 0 || ::cfsetospeed(&tio, B19200) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = "cannot set " + a.input + " to 19200 8N1: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// A work folder that lives as long as the object. An empty path means it could not be made, with
// errno left by mkdtemp for the caller's message.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tavrel-plot.XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so templ holds the real path
    // afterwards.
    if (::mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    // The form with an error code does not throw on a file it cannot remove, which matters in a
    // destructor.
    std::filesystem::remove_all(path, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

constexpr const char* kNoGnuplot =
    "gnuplot not found; install it with: sudo apt-get install gnuplot-nox";

// Walks PATH as the shell does, so that a missing gnuplot is reported before any reading starts.
bool gnuplot_on_path() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // The test is <= so that an empty last entry is seen: "/usr/bin:" has length 9, and the second
  // turn starts at 9.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry in PATH means the current directory.
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (::access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs gnuplot on the script; returns "" or what went wrong.
std::string run_gnuplot(const std::string& script) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Without this gnuplot would share standard input, which may be the very stream being read.
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // What gnuplot prints on its standard output goes to stderr, with this program's own messages.
  posix_spawn_file_actions_adddup2(&fa, STDERR_FILENO, STDOUT_FILENO);
  std::string prog = "gnuplot";
  std::array<char*, 3> argv = {prog.data(), const_cast<char*>(script.c_str()), nullptr};
  // A process group of its own: Ctrl-C ends the reading, not a drawing
  // under way, and the final picture is still drawn.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so rc is what gets tested and
  // printed.
  const int rc = ::posix_spawnp(&pid, "gnuplot", &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT) return kNoGnuplot;
  if (rc != 0) return std::string("cannot start gnuplot: ") + std::strerror(rc);
  int status = 0;
  // Ctrl-C during a drawing interrupts the wait; it is taken up again so that the child is reaped
  // and its result known.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waiting for gnuplot: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "gnuplot failed (" +
         (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status))) +
         ")";
}

// Prints the bad lines not shown yet, the first kShowBad of a source only.
constexpr std::size_t kShowBad = 20;
// `shown` belongs to the caller and carries over from call to call, so a redraw goes on after the
// last line printed.
void report_bad(const std::string& source, const std::vector<tplot::BadLine>& bad,
                std::size_t& shown) {
  for (; shown < bad.size() && shown < kShowBad; ++shown) {
    std::fprintf(stderr, "tavrel-plot: %s line %zu: %s: \"%s\"\n", source.c_str(), bad[shown].line,
                 bad[shown].reason.c_str(), bad[shown].text.c_str());
  }
}

// `total` counts all bad lines, also those beyond the kept list: 25 bad with 20 shown reports 5
// more.
void report_more(const std::string& source, std::size_t shown, std::size_t total) {
  if (total > shown) {
    std::fprintf(stderr, "tavrel-plot: %s: %zu more bad lines not shown\n", source.c_str(),
                 total - shown);
  }
}

// Draws the picture as often as asked and remembers between draws what it has already reported. It
// keeps a reference to the Args, which must outlive it.
class Plotter {
 public:
  explicit Plotter(const Args& a) : a_(a) {}

  // Reads the CSV (again: the bench may still be writing it) and draws.
  bool draw(const Capture& cap) {
    std::optional<BenchCsv> csv;
    if (a_.csv) {
      std::ifstream in(*a_.csv);
      if (!in) return fail("cannot open " + *a_.csv + ": " + std::strerror(errno));
      std::string err;
      csv = tplot::read_bench_csv(in, err);
      if (!csv) return fail(*a_.csv + ": " + err);
      // Missing columns are reported at the first CSV that reads well, not at each redraw. The
      // loop starts at 1 because the reader already fails without time_s, column 0.
      if (!csv_checked_) {
        csv_checked_ = true;
        for (std::size_t c = 1; c < tplot::kColumns; ++c) {
          if (!csv->present[c] && c != tplot::kPlant && c != tplot::kPlantSensor) {
            std::fprintf(stderr, "tavrel-plot: %s has no %s column; it is not drawn\n",
                         a_.csv->c_str(), tplot::kColumnNames[c]);
          }
        }
      }
      // The CSV is read from its start at each draw, so csv_shown_ skips the lines already printed
      // and csv_bad_ is replaced, not added to.
      report_bad(*a_.csv, csv->bad, csv_shown_);
      csv_bad_ = csv->bad_count;
    }
    // The CSV comes first as the source of time, then a given period, then the arrival times; with
    // none of them the samples are 1 s apart.
    TimeBase tb = TimeBase::fixed(a_.period.value_or(1.0), a_.period.has_value());
    if (csv) {
      tb = TimeBase::csv(*csv, cap, a_.period);
    } else if (!a_.period && arrival_) {
      tb = TimeBase::arrival();
    }
    time_note_ = tb.describe();
    TempDir dir;
    if (dir.path.empty()) {
      return fail(std::string("cannot make a work folder: ") + std::strerror(errno));
    }
    // gnuplot writes next to the output and the result replaces it in one
    // step, so a viewer never sees half a picture.
    const std::string part = a_.output + ".part";
    std::string err;
    const std::string script =
        tplot::write_gnuplot_job(dir.path, part, cap, csv ? &*csv : nullptr, tb, a_.pic, err);
    if (script.empty()) return fail(err);
    err = run_gnuplot(script);
    // The rename is tried after a successful gnuplot run alone. Both names are in one folder, so
    // it stays within one file system, where it replaces the old picture at once.
    if (err.empty() && std::rename(part.c_str(), a_.output.c_str()) != 0) {
      err = "cannot write " + a_.output + ": " + std::strerror(errno);
    }
    if (!err.empty()) {
      // On failure the partial file goes, and an earlier picture under the output name stays as it
      // was.
      std::remove(part.c_str());
      return fail(err);
    }
    return true;
  }

  void set_arrival(bool on) { arrival_ = on; }
  const std::string& time_note() const { return time_note_; }
  void report_more_csv() const {
    if (a_.csv) report_more(*a_.csv, csv_shown_, csv_bad_);
  }

 private:
  // A live redraw that keeps failing says so once, not at every refresh.
  bool fail(const std::string& msg) {
    if (msg != last_error_) std::fprintf(stderr, "tavrel-plot: %s\n", msg.c_str());
    last_error_ = msg;
    return false;
  }

  const Args& a_;
  bool arrival_ = false;
  bool csv_checked_ = false;
  std::size_t csv_shown_ = 0;
  std::size_t csv_bad_ = 0;
  std::string time_note_;
  std::string last_error_;
};

}  // namespace

// Checks the input, CSV, output folder and gnuplot first, then reads until the input ends, the
// time is up or a signal comes, redrawing on the way with --live. Whatever was read is drawn once
// more at the end.
int main(int argc, char** argv) {
  const Args a = parse_args(argc, argv);

  std::string err;
  const int fd = open_input(a, err);
  if (fd < 0) {
    std::fprintf(stderr, "tavrel-plot: %s\n", err.c_str());
    return 2;
  }
  // What would fail at the end is checked before reading a port for minutes.
  if (a.csv && !std::ifstream(*a.csv)) {
    std::fprintf(stderr, "tavrel-plot: cannot open %s: %s\n", a.csv->c_str(), std::strerror(errno));
    return 2;
  }
  // Opening a directory as a stream can succeed, so the test above does not catch it.
  if (a.csv && std::filesystem::is_directory(*a.csv)) {
    std::fprintf(stderr, "tavrel-plot: cannot read %s: %s\n", a.csv->c_str(),
                 std::strerror(EISDIR));
    return 2;
  }
  const std::filesystem::path out_dir = std::filesystem::path(a.output).parent_path();
  // The folder is tested and not the file, because the picture is made under another name there
  // and renamed; both steps need write access to the folder.
  if (::access(out_dir.empty() ? "." : out_dir.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "tavrel-plot: cannot write %s: %s\n", a.output.c_str(),
                 std::strerror(errno));
    return 2;
  }
  if (!gnuplot_on_path()) {
    std::fprintf(stderr, "tavrel-plot: %s\n", kNoGnuplot);
    return 2;
  }
  struct stat st {};
  ::fstat(fd, &st);
  // st starts zeroed, so if fstat fails the input counts as not regular.
  const bool regular = S_ISREG(st.st_mode);
  const bool terminal = ::isatty(fd) != 0;

  // The flags stay zero, without SA_RESTART, so a blocked read ends with EINTR on Ctrl-C and the
  // loop gets to see g_stop.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  Plotter plotter(a);
  // Lines read as they come in are placed by their arrival; a file already
  // written carries no such information.
  plotter.set_arrival(terminal || (a.live && !regular));

  using Clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time disturbs neither the deadlines nor the arrival
  // times passed to the parser.
  const auto t0 = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  double next_draw = a.refresh;
  tplot::StreamParser parser;
  std::size_t shown = 0;
  bool fresh = false;   // data since the last picture
  bool at_end = false;  // the input ended (rather than the reading being stopped)
  bool read_failed = false;
  std::array<char, 4096> buf{};
  for (;;) {
    if (g_stop) break;
    const double now = elapsed();
    if (a.duration && now >= *a.duration) break;
    // Without new data there is nothing to redraw, so a silent input costs no gnuplot runs.
    if (a.live && fresh && now >= next_draw) {
      if (plotter.draw(parser.capture())) {
        std::fprintf(stderr, "tavrel-plot: drew %s (%zu samples)\n", a.output.c_str(),
                     parser.capture().kept_samples());
      }
      report_bad(a.input, parser.capture().bad, shown);
      // Cleared after a failed draw as well, so the next attempt waits for new data.
      fresh = false;
      // Counted from before the drawing: with a refresh of 3 s and a drawing of 1 s, the next is
      // due 2 s after this one ends.
      next_draw = now + a.refresh;
    }
    // Data not yet drawn shortens or stretches the wait to the next redraw; otherwise the loop
    // wakes about once a second.
    double wait = a.live && fresh ? next_draw - now : 1.0;
    if (a.duration) wait = std::min(wait, *a.duration - now);
    pollfd p{fd, POLLIN, 0};
    // The cast drops fractions of a millisecond; adding 1 keeps the wait from ending just short of
    // a deadline and spinning. A wait of 0.25 s becomes 251 ms, one of 0.4 ms becomes 1 ms.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max(0.0, wait) * 1000) + 1);
    if (ready < 0) {
      // A signal ended the wait; the top of the loop decides whether to stop.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tavrel-plot: reading %s: %s\n", a.input.c_str(), std::strerror(errno));
      read_failed = true;
      break;
    }
    if (ready == 0) continue;
    // poll also reports a hangup or an error as ready; read then tells which, by answering 0 or
    // failing.
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      parser.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), elapsed());
      fresh = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // poll finds a regular file ready even at its end, so without the pause of 200 ms this would
    // loop at full speed until the file grows.
    if (n == 0 && regular && a.live) {
      // Follow a file that is still being written.
      ::poll(nullptr, 0, 200);
      continue;
    }
    // End of input; EIO is how a pseudo-terminal reports its far end closing.
    if (n < 0 && errno != EIO) {
      std::fprintf(stderr, "tavrel-plot: reading %s: %s\n", a.input.c_str(), std::strerror(errno));
      read_failed = true;
    }
    // Set after a failed read too, so a last line without its ending is kept for finish() in that
    // case as well.
    at_end = true;
    break;
  }
  // Reading stopped by a signal or the duration may have cut a line in the middle: "45.2" left of
  // "45.25" would pass for a temperature. This has to come before finish().
  if (!at_end) parser.drop_partial();
  parser.finish();
  // Standard input was not opened here and is left alone.
  if (fd != STDIN_FILENO) ::close(fd);

  const Capture& cap = parser.capture();
  report_bad(a.input, cap.bad, shown);
  report_more(a.input, shown, cap.bad_count);
  // Runs without samples, such as one after a reset with nothing following, are left out of the
  // count.
  const auto runs = static_cast<std::size_t>(std::count_if(
      cap.runs.begin(), cap.runs.end(), [](const tplot::Run& r) { return !r.samples.empty(); }));
  std::fprintf(stderr,
               "tavrel-plot: %zu lines: %zu temperatures (%zu kept in %zu runs), %zu commands, "
               "%zu bad\n",
               cap.lines, cap.data_lines, cap.kept_samples(), runs, cap.commands, cap.bad_count);
  // Drawn even if a live redraw has just been made, so the last picture holds everything read and
  // reflects the CSV as it is now.
  const bool drawn = plotter.draw(cap);
  // Comes after the draw, which is what sets the CSV's bad-line counts.
  plotter.report_more_csv();
  if (!drawn) return 2;
  std::fprintf(stderr, "tavrel-plot: wrote %s; %s\n", a.output.c_str(),
               plotter.time_note().c_str());
  // What was read is drawn, but a failed read is not a clean run.
  return read_failed ? 2 : 0;
}
