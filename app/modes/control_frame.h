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

struct ModeOps {
  // Closed loop: passes between two control steps are step_limit + 1.
  uint32_t step_limit;
  // A key of the mode itself; returns false when the key is not one of its own.
  bool (*key)(FrameState& st, char key);
  void (*start)(FrameState& st);    // closed loop: the start actions
  void (*step)(FrameState& st);     // closed loop: one control step
  void (*entered)(FrameState& st);  // after the common entry steps
};

// Runs a mode from its entry until the pass in which "X" or "x" arrives ends.
void Frame_run(FrameState& st, const ModeScreen& screen, const ModeOps& ops);

// Screen helpers of the modes.
void Frame_park();
void Frame_drawOutput(uint8_t row, bool on);  // " on" / "off" at column 21
