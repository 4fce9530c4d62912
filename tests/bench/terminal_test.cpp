// The bench on a terminal, as a person sees it: raw keys to the operator
// port, a status line below the firmware's screen only where there is room,
// every way out leaving the terminal as it was.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// kQuitKey: Ctrl-] alone, which quits once no bench key follows within a
// second; kQuitKeyAndQ: Ctrl-] q, which quits at once.
enum class Ending { kQuitKey, kQuitKeyAndQ, kCtrlC, kSigterm, kSighup, kAbort, kStopThenQuitKey };

// Generous bounds for a loaded machine: only a broken bench reaches them.
constexpr double kPatience = 60;

struct TerminalCase {
  const char* name;
  const char* term;
  unsigned short rows, cols;
  Ending ending;
  bool resize;         // shrink below 80x25 for a while, then grow back
  bool status;         // a status line below the screen
  bool title;          // the status in the terminal's title instead
  const char* note;    // said on the terminal, or nullptr
  const char* reason;  // in the words at the end; nullptr: a fatal end, no words
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

// The bench on a pseudo-terminal, leading a session of its own (as under
// forkpty, script or an IDE's terminal): everything it writes, and the
// terminal's modes as its far side sees them.
class OnTerminal {
 public:
  OnTerminal(const TerminalCase& c, const benchtest::fs::path& dir) {
    winsize ws{};
    ws.ws_row = c.rows;
    ws.ws_col = c.cols;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(master_, &before_);  // before the bench can make it raw
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(126);
      setenv("TERM", c.term, 1);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(TAVREL_SIM, TAVREL_SIM, "--for", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
  }
  ~OnTerminal() {
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  const termios& before() const { return before_; }

  // Reads until `text` shows after `from`; false when it does not in kPatience.
  bool wait_for(const std::string& text, size_t from = 0) {
    const auto until = Clock::now() + std::chrono::duration<double>(kPatience);
    while (out_.find(text, from) == std::string::npos) {
      if (Clock::now() > until || !read_some()) return out_.find(text, from) != std::string::npos;
    }
    return true;
  }
  void type(char c) { ASSERT_EQ(write(master_, &c, 1), 1); }
  void quit_at_once() {
    type(0x1d);
    type('q');
  }
  void resize(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  void signal(int sig) { kill(pid_, sig); }
  termios modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  // Its exit status once it has ended and its output is read; -1 when it
  // runs on past kPatience (it is then killed).
  int wait() {
    const auto until = Clock::now() + std::chrono::duration<double>(kPatience);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) return -1;
      read_some();
    }
    reaped_ = true;
    while (read_some(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& out() const { return out_; }

 private:
  // False once the far side has closed (the bench is gone) or, with a
  // timeout of 0, nothing more is there.
  bool read_some(int timeout_ms = 20) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return timeout_ms != 0;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string out_;
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The terminal output without the bench's own writes (status lines, scroll
// regions, its messages): what the firmware sent. Each status line must have
// come between two of the firmware's escape sequences.
std::string firmware_stream(const std::string& out, std::string* split) {
  const size_t first = out.find("\x1b[2J");  // the firmware's first screen
  const size_t last = out.find("tavrel-sim: stopped");
  if (first == std::string::npos || last == std::string::npos) return "";
  std::string s = out.substr(first, last - first);
  const std::string status_start =
      "\x1b"
      "7\x1b[25;1H";
  for (const char* region : {"\x1b"
                             "7\x1b[1;24r\x1b"
                             "8",
                             "\x1b"
                             "7\x1b[r\x1b"
                             "8",
                             "\x1b[r"}) {
    for (size_t at; (at = s.find(region)) != std::string::npos;)
      s.erase(at, std::string(region).size());
  }
  for (const char* title : {"\x1b[22;0t", "\x1b[23;0t"}) {
    for (size_t at; (at = s.find(title)) != std::string::npos;) s.erase(at, 7);
  }
  for (size_t at; (at = s.find("\x1b]2;")) != std::string::npos;) {
    s.erase(at, s.find('\x07', at) + 1 - at);
  }
  for (size_t at; (at = s.find(status_start)) != std::string::npos;) {
    const size_t end = s.find(
        "\x1b"
        "8",
        at);
    // The firmware's text before it must not end inside a sequence.
    const size_t esc = s.rfind('\x1b', at == 0 ? 0 : at - 1);
    if (at > 0 && esc != std::string::npos && esc < at) {
      const std::string seq = s.substr(esc, at - esc);
      bool whole =
          seq.size() >= 2 && seq[1] != '[' && (seq[1] < 0x20 || seq[1] > 0x2f || seq.size() >= 3);
      for (size_t i = 2; seq.size() >= 3 && seq[1] == '[' && i < seq.size() && !whole; ++i) {
        whole = seq[i] >= 0x40 && seq[i] <= 0x7e;  // the CSI's final byte came
      }
      if (!whole) *split = testing::PrintToString(seq);
    }
    s.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  const size_t tail = s.find("\x1b[25;1H\x1b[J");
  if (tail != std::string::npos) s.erase(tail);
  return s;
}

class Terminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(Terminal, KeysReachTheStationAndTheTerminalIsRestored) {
  const TerminalCase& c = GetParam();
  const benchtest::fs::path dir = benchtest::temp_dir();
  OnTerminal t(c, dir);
  ASSERT_TRUE(t.started());
  const termios before = t.before();
  ASSERT_NE(before.c_lflag & ECHO, 0U);
  // Raw before the firmware's first screen is written.
  ASSERT_TRUE(t.wait_for("Seleccione una opcion:")) << t.out();
  EXPECT_EQ(t.modes().c_lflag & (ECHO | ICANON | ISIG), 0U) << "raw while it runs";
  t.type('m');
  ASSERT_TRUE(t.wait_for("Menu control manual")) << "the key reached UART0";
  const std::string status_row =
      "\x1b"
      "7\x1b[25;1H\x1b[0;7m";
  if (c.status) {
    // The status line comes again and again.
    ASSERT_TRUE(t.wait_for(status_row)) << t.out();
    ASSERT_TRUE(t.wait_for(status_row, t.out().find(status_row) + 1));
  }
  if (c.title) {
    ASSERT_TRUE(t.wait_for("\x1b]2;")) << t.out();
  }
  if (c.resize) {
    const std::string region_off =
        "\x1b"
        "7\x1b[r\x1b"
        "8";
    const std::string region_on =
        "\x1b"
        "7\x1b[1;24r\x1b"
        "8";
    t.resize(20, 70);
    ASSERT_TRUE(t.wait_for(region_off)) << "the region dropped";
    const size_t small = t.out().find(region_off);
    t.resize(c.rows, c.cols);
    ASSERT_TRUE(t.wait_for(region_on, small)) << "and set again";
  }
  switch (c.ending) {
    case Ending::kQuitKey:
      t.type(0x1d);
      break;
    case Ending::kQuitKeyAndQ:
      t.quit_at_once();
      break;
    case Ending::kCtrlC:
      t.type(0x03);
      break;
    case Ending::kSigterm:
      t.signal(SIGTERM);
      break;
    case Ending::kSighup:
      t.signal(SIGHUP);
      break;
    case Ending::kAbort:  // as a fatal error of the simulator ends it
      t.signal(SIGABRT);
      break;
    case Ending::kStopThenQuitKey: {
      // A session leader's stop is discarded by the kernel: the bench keeps
      // the terminal raw and runs on (the screen still answers keys).
      const size_t at = t.out().size();
      t.signal(SIGTSTP);
      t.type('x');  // back to the main menu
      ASSERT_TRUE(t.wait_for("Seleccione una opcion:", at)) << t.out().substr(at);
      EXPECT_EQ(t.modes().c_lflag & (ECHO | ICANON | ISIG), 0U) << "still raw";
      t.quit_at_once();
      break;
    }
  }
  EXPECT_EQ(t.wait(), c.reason != nullptr ? 0 : 128 + SIGABRT);
  const std::string& out = t.out();
  const termios after = t.modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "modes restored";
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  if (c.reason == nullptr) {
    EXPECT_NE(out.rfind("\x1b[r\x1b[25;1H\r\n"), std::string::npos) << "the region off";
    benchtest::fs::remove_all(dir);
    return;
  }
  EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  EXPECT_NE(out.find("UART2 system log"), std::string::npos) << "where the outputs went";
  const size_t words = out.find("tavrel-sim: stopped");
  ASSERT_NE(words, std::string::npos);
  EXPECT_EQ(out.find("\x1b[", words), std::string::npos)
      << "nothing moves the cursor back over the words at the end";
  const std::string before_words = out.substr(0, words);
  EXPECT_TRUE(before_words.ends_with("\n") || before_words.ends_with("\x1b[25;1H\x1b[J"))
      << "the words at the end start a line of their own";

  if (c.status) {
    EXPECT_NE(out.find("\x1b[1;24r"), std::string::npos) << "a scroll region keeps row 25";
    EXPECT_GE(count(out, status_row), 2U);
    EXPECT_NE(out.find("s x1  plant 22.0 block 22.0"), std::string::npos);
    EXPECT_NE(out.find("\x1b[r\x1b[25;1H\x1b[J"), std::string::npos) << "the region off at the end";
  } else {
    EXPECT_EQ(out.find("\x1b[1;24r"), std::string::npos);
    EXPECT_EQ(out.find(status_row), std::string::npos);
  }
  if (c.note != nullptr) {
    // Said at the start; a status line moved to the title is said at exit again.
    EXPECT_EQ(count(out, c.note), c.title ? 2U : 1U) << out;
    if (c.title) {
      EXPECT_NE(out.find(c.note, words), std::string::npos) << "repeated at exit";
    }
  }
  if (c.title) {
    EXPECT_NE(out.find("\x1b[22;0t\x1b]2;"), std::string::npos) << "its title kept, then set";
    EXPECT_NE(out.find("s x1  plant 22.0 block 22.0"), std::string::npos);
    EXPECT_NE(out.find("\x1b[23;0t"), std::string::npos) << "and put back";
  }
  if (c.resize) {
    EXPECT_NE(out.find("\x1b"
                       "7\x1b[r\x1b"
                       "8"),
              std::string::npos)
        << "the region dropped";
    EXPECT_EQ(count(out,
                    "\x1b"
                    "7\x1b[1;24r\x1b"
                    "8"),
              2U)
        << "and set again";
  }
  std::string split;
  const std::string fw = firmware_stream(out, &split);
  EXPECT_EQ(split, "") << "a status line inside a sequence of the firmware's";
  EXPECT_EQ(fw.rfind("\x1b[2J\x1b[HVT100 Emulacion basica...", 0), 0U) << fw;
  EXPECT_NE(fw.find("\x1b[6;1HMenu control manual"), std::string::npos) << "the key reached UART0";
  benchtest::fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Bench, Terminal,
    testing::Values(
        TerminalCase{"QuitKeyOnAWideTerminal", "xterm-256color", 30, 100, Ending::kQuitKey, false,
                     true, false, nullptr, "(quit key)"},
        TerminalCase{"CtrlCOnAnExactFit", "xterm", 25, 80, Ending::kCtrlC, false, true, false,
                     nullptr, "(quit key)"},
        TerminalCase{"SigtermOnA24RowTerminal", "xterm", 24, 80, Ending::kSigterm, false, false,
                     true,
                     "the status line is in the terminal's title: the terminal is 80x24, it needs "
                     "80x25",
                     "(signal TERM)"},
        TerminalCase{"HangUpOfADumbTerminal", "dumb", 30, 100, Ending::kSighup, false, false, false,
                     "no status line: the terminal (TERM) is not a VT100 one", "(signal HUP)"},
        TerminalCase{"AFatalErrorStillRestoresIt", "xterm", 30, 100, Ending::kAbort, false, true,
                     false, nullptr, nullptr},
        TerminalCase{"AStopTheKernelDiscardsLeavesItRaw", "xterm", 30, 100,
                     Ending::kStopThenQuitKey, false, true, false, nullptr, "(quit key)"},
        TerminalCase{"ResizedBelowTheScreenAndBack", "xterm", 30, 100, Ending::kQuitKeyAndQ, true,
                     true, false,
                     "the status line was left out while the terminal was smaller than 80x25",
                     "(quit key)"}),
    [](const testing::TestParamInfo<TerminalCase>& i) { return std::string(i.param.name); });

// The keys after the quit key act on the bench, as after telnet's escape:
// each shows on the status line before the next is typed.
TEST(BenchKeys, PauseResumeFastAndQuitAfterTheQuitKey) {
  const benchtest::fs::path dir = benchtest::temp_dir();
  const TerminalCase c{"Keys", "xterm", 30, 100, Ending::kQuitKey, false, true, false, nullptr, ""};
  OnTerminal t(c, dir);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("Seleccione una opcion:")) << t.out();
  const auto step = [&t](char key, const std::string& shows) {
    const size_t from = t.out().size();
    t.type(0x1d);
    ASSERT_TRUE(t.wait_for("Ctrl-] then: q quit, p pause", from)) << "the keys shown";
    t.type(key);
    ASSERT_TRUE(t.wait_for(shows, t.out().find("Ctrl-] then:", from))) << key;
  };
  step('p', "s paused  plant 22.0");
  step('p', "s x1");
  step('+', "s x2");
  step('f', "s fast");
  step('q', "tavrel-sim: stopped at ");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_NE(t.out().find("(quit key)"), std::string::npos);
  benchtest::fs::remove_all(dir);
}

}  // namespace
