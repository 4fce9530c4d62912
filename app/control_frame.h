// The console frame shared by the control modes: the screen below the menu
// banner, the terminal poll, the idle refresh of the values shown, the keys
// common to every mode and, for the closed-loop modes, the setpoint keys, the
// start/stop key and the pacing of the control step. Each mode keeps its own
// frame state and screen texts and passes them in.
#pragma once

#include <cstdint>

struct FrameState {
  char caBuf[255];   // one poll's characters; also the number-format buffer
  uint8_t uOpc;      // 1 while the mode runs
  uint32_t u32_Cnt;  // empty polls since the last idle refresh
  uint32_t u32_Rst;  // closed loop: passes since the last control step
  uint8_t bControl;  // closed loop: 1 while control runs
};

enum class Layout : uint8_t { kManual, kClosedLoop };

struct ModeScreen {
  Layout layout;
  const char* left[12];  // rows 6..19 from the title to the prompt, printed in order
  const char* right[6];  // temperature block, then output (and setpoint) block, at column 38
};

// The closed-loop layout shared by the on/off, band and PID modes, with the
// mode's own title on row 6.
ModeScreen Frame_closedLoopScreen(const char* title);

// Screen helpers of the modes.
void Frame_park();
void Frame_drawOutput(uint8_t row, bool on);  // " on" / "off" at column 21

// One pass's key, after the keys every mode shares.
enum class FrameKey : uint8_t {
  kNone,   // an empty poll, or a key the frame handled itself
  kStart,  // closed loop: the space key while stopped (control now runs)
  kOther,  // a key the frame does not know: the mode's own, or none
};

// Frame steps, in the order Frame_run takes them. A mode is a type with
// static members: kStepLimit (closed loop: passes between two control steps
// are kStepLimit + 1), entered(), key(), start() and step(); the frame calls
// them directly, so every call is known at build time.
void Frame_enter(FrameState& st, const ModeScreen& screen);
FrameKey Frame_poll(FrameState& st, const ModeScreen& screen);
bool Frame_stepDue(FrameState& st, const ModeScreen& screen, uint32_t step_limit);

// Runs a mode from its entry until the pass in which "X" or "x" arrives ends.
template <class Mode>
void Frame_run(FrameState& st, const ModeScreen& screen) {
  Frame_enter(st, screen);
  Mode::entered(st);
  do {
    switch (Frame_poll(st, screen)) {
      case FrameKey::kStart:
        Mode::start(st);
        Frame_park();
        break;
      case FrameKey::kOther:
        Mode::key(st, st.caBuf[0]);
        break;
      case FrameKey::kNone:
        break;
    }
    if (Frame_stepDue(st, screen, Mode::kStepLimit)) Mode::step(st);
  } while (st.uOpc == 1);
}
