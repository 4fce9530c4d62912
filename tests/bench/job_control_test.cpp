// The bench under a shell's job control, as a person at a terminal uses it:
// Ctrl-Z gives the terminal back and stops, fg takes it again and redraws
// the operator's screen, bg and a start in the background run on without
// touching the terminal. A small shell of the test's own leads a session on
// a pseudo-terminal and starts the bench as a job in it; every step waits
// for the state it needs (a stop, a text on the terminal), not for a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine: only a broken bench reaches them.
constexpr double kPatience = 60;

constexpr tcflag_t kRawBits = ECHO | ICANON | ISIG;

// The shell: a session leader whose controlling terminal is the
// pseudo-terminal. It starts the bench as a job of its own, in the
// foreground or the background, reports the job's stops, continues and end
// on a pipe and obeys 'f' (fg) and 'b' (bg) on another.
class Shell {
 public:
  // `under_parent`: the job is a process that runs the bench and waits for
  // it, as `make bench` does.
  Shell(const std::vector<std::string>& args, bool foreground, const benchtest::fs::path& dir,
        bool under_parent = false) {
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(master_, &before_);  // before anything runs on it
    int events[2], commands[2];
    if (pipe(events) != 0 || pipe(commands) != 0) return;
    shell_ = fork();
    if (shell_ == 0) {
      close(master_);
      close(events[0]);
      close(commands[1]);
      run_shell(args, foreground, dir, under_parent, events[1], commands[0]);
    }
    close(slave_);
    slave_ = -1;
    close(events[1]);
    close(commands[0]);
    events_ = events[0];
    commands_ = commands[1];
    pid_ = static_cast<pid_t>(std::atoi(next_event().c_str()));
  }
  ~Shell() {
    if (pid_ > 0 && !ended_) kill(pid_, SIGKILL);
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    for (int fd : {master_, events_, commands_}) {
      if (fd >= 0) close(fd);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t bench() const { return pid_; }
  const termios& before() const { return before_; }
  termios modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  bool raw() const { return (modes().c_lflag & kRawBits) == 0; }
  void type(char c) { ASSERT_EQ(write(master_, &c, 1), 1); }
  // Ctrl-] q: quits at once, where Ctrl-] alone waits a second for a bench key.
  void quit() {
    type(0x1d);
    type('q');
  }
  void command(char c) { ASSERT_EQ(write(commands_, &c, 1), 1); }

  // Reads the terminal until `text` shows after `from`; false after kPatience.
  bool wait_for(const std::string& text, size_t from = 0) {
    const auto until = Clock::now() + std::chrono::duration<double>(kPatience);
    while (out_.find(text, from) == std::string::npos) {
      if (Clock::now() > until || !read_some()) return out_.find(text, from) != std::string::npos;
    }
    return true;
  }
  // The next report of the shell ("stopped", "continued", "exited N"),
  // reading the terminal meanwhile so that the bench never blocks on it.
  std::string next_event() {
    const auto until = Clock::now() + std::chrono::duration<double>(kPatience);
    std::string line;
    while (Clock::now() < until) {
      pollfd p[2] = {{events_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if ((p[1].revents & POLLIN) != 0) read_some();
      if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
      char c = 0;
      if (read(events_, &c, 1) != 1) return "shell gone";
      if (c == '\n') {
        if (line.rfind("exited", 0) == 0) ended_ = true;
        return line;
      }
      line.push_back(c);
    }
    return "no event within the patience";
  }
  // Reads what is there for a moment: lets a wrong bench show itself.
  void linger(double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) read_some(20);
  }
  const std::string& out() const { return out_; }

 private:
  bool read_some(int timeout_ms = 50) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  [[noreturn]] void run_shell(const std::vector<std::string>& args, bool foreground,
                              const benchtest::fs::path& dir, bool under_parent, int events,
                              int commands) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal around from the background
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      if (foreground) tcsetpgrp(slave_, getpid());
      for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) signal(sig, SIG_DFL);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(slave_);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      if (under_parent) {
        const pid_t bench = fork();
        if (bench != 0) {
          int status = 0;
          while (waitpid(bench, &status, 0) < 0 && errno == EINTR) {
          }
          _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
      }
      std::vector<char*> argv{const_cast<char*>(TAVREL_SIM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TAVREL_SIM, argv.data());
      _exit(127);
    }
    setpgid(job, job);
    if (foreground) tcsetpgrp(slave_, job);
    const auto report = [events](const std::string& s) {
      const std::string line = s + "\n";
      if (write(events, line.data(), line.size()) < 0) _exit(1);
    };
    report(std::to_string(job));
    for (;;) {
      int status = 0;
      const pid_t w = waitpid(job, &status, WUNTRACED | WCONTINUED | WNOHANG);
      if (w == job && WIFSTOPPED(status)) {
        tcsetpgrp(slave_, getpgrp());  // the terminal back to the shell, as a shell does
        report("stopped");
      } else if (w == job && WIFCONTINUED(status)) {
        report("continued");
      } else if (w == job) {
        report("exited " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
        _exit(0);
      }
      pollfd p{commands, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char c = 0;
      if (read(commands, &c, 1) != 1) _exit(0);
      if (c == 'f') tcsetpgrp(slave_, job);
      kill(-job, SIGCONT);
    }
  }

  int master_ = -1, slave_ = -1;
  int events_ = -1, commands_ = -1;
  pid_t shell_ = -1, pid_ = -1;
  bool ended_ = false;
  termios before_{};
  std::string out_;
};

void expect_as_before(const Shell& s, const char* when) {
  const termios now = s.modes();
  EXPECT_EQ(now.c_lflag, s.before().c_lflag) << when;
  EXPECT_EQ(now.c_iflag, s.before().c_iflag) << when;
  EXPECT_EQ(now.c_oflag, s.before().c_oflag) << when;
}

const char* const kMenu = "Seleccione una opcion:";
const char* const kRedraw = "\x1b[0m\x1b[2J";

struct StopCase {
  const char* name;
  bool by_key;        // Ctrl-Z typed on the raw terminal, else SIGTSTP as a shell sends it
  bool under_parent;  // the bench started by a process that waits for it (make bench)
};

class StopAndContinue : public testing::TestWithParam<StopCase> {};

TEST_P(StopAndContinue, GivesTheTerminalBackAndRedrawsTheScreenInTheForeground) {
  const benchtest::fs::path dir = benchtest::temp_dir();
  Shell sh({"--for", "600"}, true, dir, GetParam().under_parent);
  ASSERT_TRUE(sh.started());
  ASSERT_TRUE(sh.wait_for(kMenu)) << sh.out();
  EXPECT_TRUE(sh.raw());

  if (GetParam().by_key) {
    sh.type(0x1a);
  } else {
    kill(sh.bench(), SIGTSTP);
  }
  ASSERT_EQ(sh.next_event(), "stopped");
  expect_as_before(sh, "stopped: the terminal as it was found");
  EXPECT_NE(sh.out().rfind("\x1b[r\x1b[25;1H\x1b[J"), std::string::npos) << "the region off";

  // bg: it runs on and leaves the terminal to the shell.
  const size_t at_bg = sh.out().size();
  sh.command('b');
  ASSERT_EQ(sh.next_event(), "continued");
  sh.linger(0.5);
  expect_as_before(sh, "in the background");
  EXPECT_EQ(sh.out().find(kRedraw, at_bg), std::string::npos) << "nothing drawn in the background";

  // fg (of a running job: no stop ends): raw again, the screen drawn as it stands.
  const size_t at_fg = sh.out().size();
  sh.command('f');
  ASSERT_TRUE(sh.wait_for(kRedraw, at_fg)) << sh.out().substr(at_fg);
  ASSERT_TRUE(sh.wait_for(kMenu, sh.out().find(kRedraw, at_fg)));
  EXPECT_TRUE(sh.raw());
  EXPECT_TRUE(sh.wait_for("\x1b[1;24r", at_fg)) << "the status line's region again";

  sh.quit();
  EXPECT_EQ(sh.next_event(), "exited 0");
  expect_as_before(sh, "at the end");
  EXPECT_NE(sh.out().find("(quit key)"), std::string::npos) << sh.out();
  benchtest::fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Bench, StopAndContinue,
                         testing::Values(StopCase{"CtrlZ", true, false},
                                         StopCase{"Sigtstp", false, false},
                                         StopCase{"CtrlZUnderMake", true, true}),
                         [](const testing::TestParamInfo<StopCase>& i) {
                           return std::string(i.param.name);
                         });

struct BackgroundCase {
  const char* name;
  std::vector<std::string> args;
  bool sigterm;         // ended by SIGTERM once it runs
  const char* ends_by;  // in the words at the end
};

class InTheBackground : public testing::TestWithParam<BackgroundCase> {};

TEST_P(InTheBackground, RunsWithoutTouchingTheTerminalAndEnds) {
  const BackgroundCase& c = GetParam();
  const benchtest::fs::path dir = benchtest::temp_dir();
  Shell sh(c.args, false, dir);
  ASSERT_TRUE(sh.started());
  if (c.sigterm) {
    ASSERT_TRUE(sh.wait_for("in the background")) << sh.out();
    kill(sh.bench(), SIGTERM);
  }
  EXPECT_EQ(sh.next_event(), "exited 0") << sh.out();
  expect_as_before(sh, "a background job leaves the terminal alone");
  EXPECT_NE(sh.out().find(c.ends_by), std::string::npos) << sh.out();
  EXPECT_EQ(sh.out().find("\x1b["), std::string::npos) << "no status line, no region";
  benchtest::fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Bench, InTheBackground,
    testing::Values(BackgroundCase{"FastWithoutTheOperator",
                                   {"--fast", "--for", "5", "--uart", "0=null"},
                                   false,
                                   "(--for 5 reached)"},
                    BackgroundCase{"OnPseudoTerminalsUntilSigterm",
                                   {"--pty", "--for", "60"},
                                   true,
                                   "(signal TERM)"}),
    [](const testing::TestParamInfo<BackgroundCase>& i) { return std::string(i.param.name); });

TEST(StartedInTheBackground, TakesTheTerminalOnlyAtFgAndShowsTheScreenThere) {
  const benchtest::fs::path dir = benchtest::temp_dir();
  Shell sh({"--for", "600"}, false, dir);
  ASSERT_TRUE(sh.started());
  ASSERT_TRUE(sh.wait_for("in the background")) << sh.out();
  sh.linger(0.5);
  expect_as_before(sh, "in the background");
  EXPECT_EQ(sh.out().find(kMenu), std::string::npos) << "the operator screen held back";
  sh.command('f');
  ASSERT_TRUE(sh.wait_for(kRedraw)) << sh.out();
  ASSERT_TRUE(sh.wait_for(kMenu, sh.out().find(kRedraw)));
  EXPECT_TRUE(sh.raw());
  sh.quit();
  EXPECT_EQ(sh.next_event(), "exited 0");
  expect_as_before(sh, "at the end");
  benchtest::fs::remove_all(dir);
}

}  // namespace
