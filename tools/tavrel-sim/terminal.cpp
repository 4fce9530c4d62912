#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

void on_stop(int sig) {
  emergency_restore();
  std::signal(sig, SIG_DFL);
  raise(sig);
  // Continued: the main flow sets the terminal up again (g_cont).
  std::signal(sig, on_stop);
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

}  // namespace

// ---- Terminal ----

Terminal::Terminal() {
  in_tty_ = isatty(STDIN_FILENO) != 0;
  out_tty_ = isatty(STDOUT_FILENO) != 0;
  const char* term = std::getenv("TERM");
  dumb_ = term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0;
  std::signal(SIGINT, on_quit_signal);
  std::signal(SIGTERM, on_quit_signal);
  std::signal(SIGHUP, on_quit_signal);
  std::signal(SIGWINCH, on_winch);
  std::signal(SIGCONT, on_cont);
  std::signal(SIGTSTP, on_stop);
  std::signal(SIGTTIN, on_stop);
  std::signal(SIGTTOU, on_stop);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) std::signal(sig, on_fatal);
  std::atexit(on_exit_restore);
}

Terminal::~Terminal() {
  restore();
}

void Terminal::write_out(const std::string& s) const {
  write_raw(s.c_str());
}

void Terminal::make_raw() {
  if (!in_tty_ || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  termios raw = g_saved;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_raw = 1;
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

std::string Terminal::start_status(bool operator_here, bool wanted) {
  operator_here_ = operator_here;
  wanted_ = wanted;
  mode_ = StatusMode::kNone;
  if (!wanted || !out_tty_) return "";
  if (dumb_) return "no status line: the terminal (TERM) is not a VT100 one";
  query_size();
  if (!fits()) {
    dropped_said_ = true;
    return "no status line: the terminal is " + std::to_string(cols_) + "x" +
           std::to_string(rows_) + ", it needs " + std::to_string(kMinCols) + "x" +
           std::to_string(kStatusRow) + " (it comes back when the terminal grows)";
  }
  mode_ = operator_here ? StatusMode::kBelow : StatusMode::kInPlace;
  if (mode_ == StatusMode::kBelow) set_region();
  return "";
}

void Terminal::draw_status(const std::string& text, bool between) {
  if (mode_ == StatusMode::kNone) return;
  if (mode_ == StatusMode::kInPlace) {
    write_out("\r" + text + "\x1b[K");
    return;
  }
  if (!between) return;
  write_out(
      "\x1b"
      "7\x1b[" +
      std::to_string(kStatusRow) + ";1H\x1b[0;7m" + text +
      "\x1b[0m\x1b[K\x1b"
      "8");
}

void Terminal::handle_signals() {
  if (g_cont != 0) {
    g_cont = 0;
    if (g_raw != 0) {
      termios raw = g_saved;
      cfmakeraw(&raw);
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    g_winch = 1;  // the size may have changed while stopped; set the region again
  }
  if (g_winch == 0 || !wanted_ || !out_tty_ || dumb_) return;
  g_winch = 0;
  query_size();
  if (!fits()) {
    if (mode_ == StatusMode::kBelow) {
      write_out(
          "\x1b"
          "7\x1b[r\x1b"
          "8");
      g_region = 0;
    }
    if (mode_ != StatusMode::kNone && !dropped_said_) {
      dropped_said_ = true;
      notes_ += "the status line was left out while the terminal was smaller than 80x25\n";
    }
    mode_ = StatusMode::kNone;
    return;
  }
  mode_ = operator_here_ ? StatusMode::kBelow : StatusMode::kInPlace;
  if (mode_ == StatusMode::kBelow) set_region();
}

void Terminal::poll_quit_keys() {
  if (!in_tty_) return;
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == kQuitKey || buf[i] == kInterruptKey) g_quit = kQuitByKey;
    }
  }
}

void Terminal::restore() {
  if (mode_ == StatusMode::kBelow || g_region != 0) {
    // Off the region, then to the status row, cleared: what follows is
    // printed below the firmware's screen.
    write_out("\x1b[r\x1b[" + std::to_string(kStatusRow) + ";1H\x1b[J");
  } else if (mode_ == StatusMode::kInPlace) {
    write_out("\r\x1b[K");
  } else if (operator_here_ && out_tty_ && !dumb_) {
    write_out("\x1b[" + std::to_string(kScreenRows) + ";1H\r\n");
  }
  g_region = 0;
  mode_ = StatusMode::kNone;
  if (g_raw != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_raw = 0;
}

}  // namespace bench
