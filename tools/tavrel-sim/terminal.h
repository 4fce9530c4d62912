// The invoking terminal while the bench runs: raw keys for the operator
// port, the quit key, the status line and the signals that must leave the
// terminal as it was found (quit, hang-up, stop and continue, resize, a
// fatal error).
//
// Job control: the bench holds the terminal (raw keys, the status line's
// scroll region) only while its process group is the terminal's foreground
// group. A stop (Ctrl-Z or SIGTSTP) gives the terminal back as it was found,
// then stops; continued in the foreground it takes the terminal again and
// asks for the screen to be redrawn; continued or started in the background
// it runs on without touching the terminal. A stop the kernel would discard
// (an orphaned process group, a bench that leads its own session) is not
// taken: the terminal stays as it is.
//
// The status line sits on row 25, below the firmware's 24-row screen, which
// a scroll region keeps to rows 1 to 24; every update saves and restores
// the cursor and waits until the operator stream is between escape
// sequences, so the firmware's screen is never disturbed. Without the
// operator screen on this terminal it is one line rewritten in place. On a
// terminal with the operator screen but no 25th row (80 x 24, the common
// default) it goes to the terminal's title (OSC 2), the title it had saved
// and put back at the end, and the bench says so at the start and at exit.
// It is left out (and the bench says so once) on a dumb terminal, one
// narrower than 80 columns (40 without the operator screen), or output that
// is not a terminal.
#pragma once

#include <csignal>
#include <string>

namespace bench {

// Set by SIGINT, SIGTERM, SIGHUP (to the signal's number) and the quit keys
// (to kQuitByKey).
extern volatile sig_atomic_t g_quit;
inline constexpr int kQuitByKey = -1;

inline constexpr char kQuitKey = 0x1d;       // Ctrl-]
inline constexpr char kInterruptKey = 0x03;  // Ctrl-C: quits as well
inline constexpr char kSuspendKey = 0x1a;    // Ctrl-Z: stops the bench, as a shell's job
// After the quit key, as after telnet's escape, one of these keys acts on
// the bench instead; any other key, or none for a second, quits.
inline constexpr const char* kBenchKeysHelp =
    "Ctrl-] then: q quit, p pause, + faster, - slower, 1 real time, f fast, r redraw, z stop";

// Asks for a stop, as SIGTSTP does (the suspend key read in raw mode).
void request_stop();

class Terminal {
 public:
  enum class StatusMode { kNone, kBelow, kInPlace, kTitle };

  // Installs the signal handlers (quit, hang-up, stop, continue, resize,
  // fatal) and looks at standard input and output.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool input_is_terminal() const { return in_tty_; }
  bool output_is_terminal() const { return out_tty_; }
  // The bench's process group is the terminal's foreground group.
  bool in_foreground() const;

  // Raw keys on standard input from now on, while in the foreground: no
  // echo, no line editing, no signals from keys (Ctrl-C and Ctrl-Z reach
  // the bench as bytes).
  void make_raw();
  // The terminal is the bench's: raw (after make_raw()) and in the
  // foreground. Keys, the operator screen and the status line only then.
  bool attached() const { return attached_; }
  // Picks the status line for the layout: `operator_here` when the
  // operator screen is on this terminal. Returns a note to show once when
  // it is left out for the terminal's sake ("" otherwise).
  std::string start_status(bool operator_here, bool wanted);
  StatusMode status_mode() const { return attached_ ? mode_ : StatusMode::kNone; }
  // Draws `text` (already fitted to the width) when `between` says the
  // operator stream is between sequences; call a few times a second.
  void draw_status(const std::string& text, bool between);
  int columns() const { return cols_; }

  // Acts on a stop, a continue or a resize, if one came. True when the
  // terminal was taken (again) and the screen on it must be redrawn.
  bool handle_signals();
  // What was typed on standard input, when no port reads it (the bench's
  // own keys are looked for in it); "" unless the terminal is the bench's.
  std::string read_keys();

  // The terminal as it was found; the cursor below the firmware's screen.
  // Only the first call after taking the terminal writes anything.
  void restore();
  // Notes kept for the end (a status line dropped on a resize).
  const std::string& notes() const { return notes_; }

 private:
  bool attach();
  void detach();
  void stop();
  void query_size();
  bool fits() const;
  void set_region();
  void place_status();
  // The mode for the present size: below, in place, in the title or none.
  StatusMode mode_for_size();
  void write_out(const std::string& s) const;
  int tty_fd() const;

  bool in_tty_ = false;
  bool out_tty_ = false;
  bool dumb_ = false;
  bool raw_wanted_ = false;
  bool attached_ = false;
  bool operator_here_ = false;
  bool wanted_ = false;
  StatusMode mode_ = StatusMode::kNone;
  int rows_ = 24, cols_ = 80;
  bool dropped_said_ = false;
  bool title_saved_ = false;
  std::string notes_;
};

}  // namespace bench
