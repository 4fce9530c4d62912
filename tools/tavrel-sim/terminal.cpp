#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

volatile sig_atomic_t g_quit = 0;

namespace {

// State the signal handlers use: plain globals, written before the handlers
// are installed or only by the main flow.
termios g_saved{};
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_region = 0;  // the scroll region is set
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_cont = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_tty_touched =
    0;  // SIGTTIN/SIGTTOU: the terminal was used from the background

constexpr int kScreenRows = 24;
constexpr int kStatusRow = 25;
constexpr int kMinCols = 80;

void write_raw(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Async-signal-safe: the terminal's modes back, the scroll region off and
// the cursor on the row below the firmware's screen.
void emergency_restore() {
  if (g_region != 0) write_raw("\x1b[r\x1b[25;1H\r\n");
  if (g_raw != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void on_quit_signal(int sig) {
  g_quit = sig;
}

void on_winch(int) {
  g_winch = 1;
}

void on_cont(int) {
  g_cont = 1;
}

// The main flow gives the terminal back and stops (handle_signals()): a
// handler cannot stop the process with its own signal blocked.
void on_stop(int) {
  g_stop = 1;
}

void on_tty_touched(int) {
  g_tty_touched = 1;
}

void on_fatal(int sig) {
  emergency_restore();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void on_exit_restore() {
  emergency_restore();
  g_raw = 0;
  g_region = 0;
}

// Without SA_RESTART: a terminal call made from the background returns
// EINTR instead of raising SIGTTOU again and again.
void handle(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "PID (COMM) STATE PPID ...": COMM may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int ppid = -1;
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

// The kernel discards a stop sent to an orphaned process group: one with no
// member whose parent is in another group of the same session. The bench
// looks up its own ancestry: the parents in its group, then the first
// outside it.
bool group_orphaned() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  if (session == getpid()) return true;  // a session leader's parent is in another session
  pid_t p = getppid();
  for (int depth = 0; depth < 64 && p > 1; ++depth) {
    if (getsid(p) != session) return true;
    const pid_t g = getpgid(p);
    if (g < 0) return true;
    if (g != group) return false;
    p = parent_of(p);
  }
  return true;
}

}  // namespace

void request_stop() {
  g_stop = 1;
}

// ---- Terminal ----

Terminal::Terminal() {
  in_tty_ = isatty(STDIN_FILENO) != 0;
  out_tty_ = isatty(STDOUT_FILENO) != 0;
  const char* term = std::getenv("TERM");
  dumb_ = term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0;
  handle(SIGINT, on_quit_signal);
  handle(SIGTERM, on_quit_signal);
  handle(SIGHUP, on_quit_signal);
  handle(SIGWINCH, on_winch);
  handle(SIGCONT, on_cont);
  handle(SIGTSTP, on_stop);
  handle(SIGTTIN, on_tty_touched);
  handle(SIGTTOU, on_tty_touched);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) std::signal(sig, on_fatal);
  std::atexit(on_exit_restore);
  attached_ = in_foreground();
}

Terminal::~Terminal() {
  restore();
}

int Terminal::tty_fd() const {
  return in_tty_ ? STDIN_FILENO : out_tty_ ? STDOUT_FILENO : -1;
}

bool Terminal::in_foreground() const {
  const int fd = tty_fd();
  return fd < 0 || tcgetpgrp(fd) == getpgrp();
}

void Terminal::write_out(const std::string& s) const {
  write_raw(s.c_str());
}

void Terminal::make_raw() {
  raw_wanted_ = in_tty_;
  if (attached_) {
    attached_ = false;
    attach();
  }
}

bool Terminal::attach() {
  if (attached_ || !in_foreground()) return false;
  if (raw_wanted_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
    termios raw = g_saved;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_raw = 1;
  }
  attached_ = true;
  return true;
}

void Terminal::detach() {
  if (!attached_) return;
  if (title_saved_) {
    write_out("\x1b[23;0t");  // the title as it was
    title_saved_ = false;
  }
  if (g_region != 0) {
    // Off the region, then to the status row, cleared: what follows is
    // printed below the firmware's screen.
    write_out("\x1b[r\x1b[" + std::to_string(kStatusRow) + ";1H\x1b[J");
  } else if (mode_ == StatusMode::kInPlace && out_tty_) {
    write_out("\r\x1b[K");
  } else if (operator_here_ && out_tty_) {
    write_out(dumb_ ? "\r\n" : "\x1b[" + std::to_string(kScreenRows) + ";1H\r\n");
  }
  g_region = 0;
  if (g_raw != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_raw = 0;
  attached_ = false;
}

void Terminal::stop() {
  if (group_orphaned()) return;  // the kernel would discard it: carry on as before
  detach();
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  // The whole process group stops, as on a Ctrl-Z the terminal itself
  // turns into a signal: a parent in the job (make bench) stops too, so
  // the shell sees the job stopped and takes the terminal back.
  kill(0, SIGTSTP);  // stopped here until continued
  // cppcheck-suppress unreachableCode
  sigaction(SIGTSTP, &mine, nullptr);
  g_cont = 1;  // continued, or the stop was discarded after all: the terminal is looked at again
}

void Terminal::query_size() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
  }
}

bool Terminal::fits() const {
  return operator_here_ ? rows_ >= kStatusRow && cols_ >= kMinCols : cols_ >= 40;
}

void Terminal::set_region() {
  // Saved and restored around it: setting a region homes the cursor.
  write_out(
      "\x1b"
      "7\x1b[1;" +
      std::to_string(kScreenRows) +
      "r\x1b"
      "8");
  g_region = 1;
}

Terminal::StatusMode Terminal::mode_for_size() {
  query_size();
  if (fits()) return operator_here_ ? StatusMode::kBelow : StatusMode::kInPlace;
  return operator_here_ && cols_ >= kMinCols ? StatusMode::kTitle : StatusMode::kNone;
}

std::string Terminal::start_status(bool operator_here, bool wanted) {
  operator_here_ = operator_here;
  wanted_ = wanted;
  mode_ = StatusMode::kNone;
  if (!wanted || !out_tty_) return "";
  if (dumb_) return "no status line: the terminal (TERM) is not a VT100 one";
  mode_ = mode_for_size();
  const std::string size = "the terminal is " + std::to_string(cols_) + "x" +
                           std::to_string(rows_) + ", it needs " + std::to_string(kMinCols) + "x" +
                           std::to_string(kStatusRow);
  if (mode_ == StatusMode::kTitle) {
    const std::string note =
        "the status line is in the terminal's title: " + size + " to give it a row of its own";
    notes_ += note + "\n";
    dropped_said_ = true;
    return note;
  }
  if (mode_ == StatusMode::kNone) {
    dropped_said_ = true;
    return "no status line: " + size + " (it comes back when the terminal grows)";
  }
  if (mode_ == StatusMode::kBelow && attached_) set_region();
  return "";
}

void Terminal::draw_status(const std::string& text, bool between) {
  if (status_mode() == StatusMode::kNone) return;
  if (mode_ == StatusMode::kInPlace) {
    write_out("\r" + text + "\x1b[K");
    return;
  }
  if (!between) return;
  if (mode_ == StatusMode::kTitle) {
    if (!title_saved_) write_out("\x1b[22;0t");  // the terminal's own title, kept
    title_saved_ = true;
    write_out("\x1b]2;" + text + "\x07");
    return;
  }
  write_out(
      "\x1b"
      "7\x1b[" +
      std::to_string(kStatusRow) + ";1H\x1b[0;7m" + text +
      "\x1b[0m\x1b[K\x1b"
      "8");
}

bool Terminal::handle_signals() {
  if (g_stop != 0) {
    g_stop = 0;
    stop();
  }
  bool redraw = false;
  if (g_cont != 0 || g_tty_touched != 0) {
    g_cont = 0;
    g_tty_touched = 0;
    const bool fg = in_foreground();
    if (fg && !attached_) {
      redraw = attach();
      g_winch = 1;  // the size may have changed meanwhile; the status line is placed again
    } else if (fg && attached_ && g_raw != 0) {
      // Continued after a stop the bench did not see (SIGSTOP): the shell
      // may have set its own modes meanwhile.
      termios raw = g_saved;
      cfmakeraw(&raw);
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      g_winch = 1;
      redraw = true;
    } else if (!fg && attached_) {
      // Moved to the background without a stop: the terminal is another
      // job's now, so it is left as it is.
      attached_ = false;
      g_raw = 0;
      g_region = 0;
    }
  }
  if (g_winch != 0 && attached_) {
    g_winch = 0;
    place_status();
  }
  return redraw;
}

void Terminal::place_status() {
  if (!wanted_ || !out_tty_ || dumb_) return;
  const StatusMode was = mode_;
  mode_ = mode_for_size();
  if (was == StatusMode::kTitle && mode_ != StatusMode::kTitle && title_saved_) {
    write_out("\x1b[23;0t");
    title_saved_ = false;
  }
  if (mode_ != StatusMode::kBelow && g_region != 0) {
    write_out(
        "\x1b"
        "7\x1b[r\x1b"
        "8");
    g_region = 0;
  }
  if (mode_ != StatusMode::kBelow && mode_ != StatusMode::kInPlace && was != mode_ &&
      !dropped_said_) {
    dropped_said_ = true;
    notes_ += mode_ == StatusMode::kTitle
                  ? "the status line was in the terminal's title while the terminal was smaller "
                    "than 80x25\n"
                  : "the status line was left out while the terminal was smaller than 80x25\n";
  }
  if (mode_ == StatusMode::kBelow) set_region();
}

std::string Terminal::read_keys() {
  std::string keys;
  if (!in_tty_ || !attached_) return keys;
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return keys;
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return keys;
    keys.append(buf, static_cast<size_t>(n));
  }
}

void Terminal::restore() {
  detach();
  raw_wanted_ = false;
  mode_ = StatusMode::kNone;
}

}  // namespace bench
