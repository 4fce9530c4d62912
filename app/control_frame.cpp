/*
 * Draws a control mode's console screen and turns each terminal poll into a shared action or a key
 * for the mode. Frame_enter must come first: it resets the counters and the remembered values that
 * decide what gets redrawn. Each pass then calls Frame_poll before Frame_stepDue, so a key that
 * stops control also keeps that pass from taking a step. Key handlers change the setpoint without
 * printing it; a later idle refresh finds the difference and shows it.
 */
#include "control_frame.h"

#include "main.h"
#include "menu.h"
#include "printf_io.h"
#include "stampplot.h"

namespace {

constexpr uint32_t kPollMs = 50;
constexpr uint32_t kRefreshPolls = 10;  // the refresh comes with every 11th empty poll
constexpr uint8_t kRightColumn = 38;

// Rows of the right block: manual layout, closed-loop layout.
constexpr uint8_t kRightRows[2][6] = {{8, 9, 11, 12, 14, 15}, {8, 9, 11, 13, 15, 16}};

// Closed-loop layout (the two "%" texts are only ever printed through "%s").
const char caTit_21[] = "I/O Digital        [OUT]       \r\n";
const char caTit_22[] = "Power .......      [off]       \r\n";
const char caTit_23[] = "Control .....      [off]       \r\n";
const char caTit_24[] = "Hot .........      [off]       \r\n";
const char caTit_25[] = "Cold ........      [off]       \r\n";
const char caTit_26[] = "                               \r\n";
const char caTit_31[] = "Comandos\r\n";
const char caTit_32[] = "Reset Stamp.. S                \r\n";
const char caTit_33[] = "Reset ....... R                \r\n";
const char caTit_34[] = "Salir ....... X    Start / Stop ... <space>\r\n\n";
const char caTit_35[] = "Seleccione una opcion: ";
const char caTit_41[] = "OneWire DS18B20  [planta]  [bloque]\r\n";
const char caTit_42[] = "Temperatura oC   [      ]  [      ]\r\n";
const char caTit_51[] = "Out DAC %        [    0 ]     \r\n";
const char caTit_52[] = "Out PWM %        [    0 ]     \r\n";
const char caTit_53[] = "Consigna oC      [  0.0 ]     \r\n";
const char caTit_54[] = "             J<< j<    >l >>L \r\n";

// Cell of a number's first character. The cells lie inside the brackets of the right block:
// caTit_42 starts at column 38 and its first bracket is 17 further on, at 55, so the plant value
// starts at 56.
struct Field {
  uint8_t row;
  uint8_t column;
};
constexpr Field kPlant{9, 56};
constexpr Field kBlock{9, 66};
constexpr Field kDac{11, 58};
constexpr Field kPwm[2] = {{14, 58}, {13, 58}};
constexpr Field kSetpoint{15, 56};

bool closed_loop(const ModeScreen& screen) {
  return screen.layout == Layout::kClosedLoop;
}

// Formatting into caBuf overwrites the polled key, so a key must be used before anything is drawn.
// The value travels through varargs and must match its conversion: double for %f here, int for %d
// in the other overload.
void draw(FrameState& st, Field f, const char* format, double value) {
  PrintF_print(COMM_USER, VT100_POS, f.row, f.column, _utilBuffer(st.caBuf, format, value));
}

void draw(FrameState& st, Field f, const char* format, int value) {
  PrintF_print(COMM_USER, VT100_POS, f.row, f.column, _utilBuffer(st.caBuf, format, value));
}

void draw_temperatures(FrameState& st) {
  draw(st, kPlant, "%6.2f", static_cast<double>(temp_flt[OW_SPLANTA]));
  draw(st, kBlock, "%6.2f", static_cast<double>(temp_flt[OW_SCNTROL]));
}

void idle_refresh(FrameState& st, const ModeScreen& screen) {
  draw_temperatures(st);
  if (oDac_old != oDac) {
    oDac_old = oDac;
    // The DAC code shown as a percentage, truncated toward zero: 1023 is 100.
    draw(st, kDac, "%3d", static_cast<int>(static_cast<int16_t>(static_cast<double>(oDac) / 10.2)));
  }
  if (oPwm_old != oPwm) {
    oPwm_old = oPwm;
    draw(st, kPwm[closed_loop(screen) ? 1 : 0], "%3d", static_cast<int>(oPwm));
  }
  if (closed_loop(screen)) {
    const float csg = Csg_Temp;
    if (Csg_Old != csg) {
      Csg_Old = csg;
      draw(st, kSetpoint, "%5.1f", static_cast<double>(csg));
    }
  }
  Frame_park();
}

// Key steps are clamped to 20..80, unlike the setpoint taken at entry: after entering at 15.0, the
// first step in either direction gives 20.0.
void move_setpoint(double step) {
  const double v = static_cast<double>(Csg_Temp) + step;
  Csg_Temp = static_cast<float>(CSG_VALIM(v));
}

// Keys every mode shares; returns false for any other key.
bool common_key(FrameState& st, const ModeScreen& screen, char key) {
  switch (key) {
    case 'X':
    case 'x':
      // Leaving falls through to the reset, so X also stops control and calls ResetSalidas before
      // Frame_run sees uOpc at 0 and ends.
      st.uOpc = 0;
      [[fallthrough]];
    case 'R':
    case 'r':
      if (closed_loop(screen)) st.bControl = 0;
      ResetSalidas();
      Frame_park();
      return true;
    case 'S':
    case 's':
      StampPlot_init(COMM_PLOT);
      return true;
    default:
      return false;
  }
}

// Keys of the closed-loop modes.
FrameKey closed_loop_key(FrameState& st, char key) {
  switch (key) {
    case 'J':
      move_setpoint(-1.0);
      return FrameKey::kNone;
    case 'j':
      move_setpoint(-0.1);
      return FrameKey::kNone;
    case 'l':
      move_setpoint(0.1);
      return FrameKey::kNone;
    case 'L':
      move_setpoint(1.0);
      return FrameKey::kNone;
    case ' ':
      if (st.bControl == 1) {
        st.bControl = 0;
        ResetSalidas();
        Frame_park();
        return FrameKey::kNone;
      }
      st.bControl = 1;
      return FrameKey::kStart;  // the mode's start actions, then the park
    default:
      return FrameKey::kOther;
  }
}

void enter(FrameState& st, const ModeScreen& screen) {
  PrintF_print(COMM_USER, VT100_POS, 6, 1, "");
  // Each left text is itself the format string, so none of them, the mode's title included, may
  // contain a percent sign. Their line feeds carry the cursor from row 6 down to the prompt on row
  // 19.
  for (const char* text : screen.left) PrintF_print(COMM_USER, text);
  const uint8_t* rows = kRightRows[closed_loop(screen) ? 1 : 0];
  for (int i = 0; i < 6; ++i) {
    PrintF_print(COMM_USER, VT100_POS, rows[i], kRightColumn, screen.right[i]);
  }
  ResetSalidas();
  draw_temperatures(st);
  Frame_park();
  st.uOpc = 1;
  // draw_temperatures has left number text in caBuf; clearing it keeps that text from passing for
  // a key.
  st.caBuf[0] = 0;
  st.u32_Cnt = 0;
  if (closed_loop(screen)) st.u32_Rst = 0;
  oDac = 0;
  // -1 differs from the 0 just set, so the first idle refresh prints the DAC value, and likewise
  // the PWM value.
  oDac_old = -1;
  oPwm = 0;
  oPwm_old = -1;
  if (closed_loop(screen)) {
    Csg_Temp = temp_flt[OW_SPLANTA];  // unclamped: the plant temperature at entry
    // A setpoint of exactly 0 would not be redrawn, but the screen text already shows 0.0 there.
    Csg_Old = 0.0F;
    st.bControl = 0;
  }
}

}  // namespace

ModeScreen Frame_closedLoopScreen(const char* title) {
  return ModeScreen{Layout::kClosedLoop,
                    {title, caTit_21, caTit_22, caTit_23, caTit_24, caTit_25, caTit_26, caTit_31,
                     caTit_32, caTit_33, caTit_34, caTit_35},
                    {caTit_41, caTit_42, caTit_51, caTit_52, caTit_53, caTit_54}};
}

// Needed after drawing, since each draw moves the cursor. Row 19, column 24 is the cell right
// after the 23-character prompt.
void Frame_park() {
  PrintF_print(COMM_USER, VT100_POS, VT100_PX, VT100_PY, "");
}

// Both texts are three characters wide, so each fully covers the other. Parking the cursor is left
// to the caller.
void Frame_drawOutput(uint8_t row, bool on) {
  PrintF_print(COMM_USER, VT100_POS, row, VT100_PYIO, on ? " on" : "off");
}

void Frame_enter(FrameState& st, const ModeScreen& screen) {
  enter(st, screen);
}

FrameKey Frame_poll(FrameState& st, const ModeScreen& screen) {
  PrintF_scan(COMM_USER, st.caBuf, kPollMs);
  // Only the first character counts; bytes from 0x80 up are negative here
  // and so match no key.
  const auto key = static_cast<signed char>(st.caBuf[0]);
  if (key == 0) {
    // Polls that bring a key leave the count alone, so the empty polls need not be consecutive.
    const uint32_t n = st.u32_Cnt + 1;
    if (n > kRefreshPolls) {
      st.u32_Cnt = 0;
      idle_refresh(st, screen);
    } else {
      st.u32_Cnt = n;
    }
    // kNone also keeps Frame_run from reading caBuf[0], which the refresh may have filled with
    // number text.
    return FrameKey::kNone;
  }
  if (common_key(st, screen, key)) return FrameKey::kNone;
  return closed_loop(screen) ? closed_loop_key(st, key) : FrameKey::kOther;
}

// Closed loop, after every pass's dispatch: counts the pass while control
// runs and says when the control step is due.
bool Frame_stepDue(FrameState& st, const ModeScreen& screen, uint32_t step_limit) {
  if (!closed_loop(screen) || st.bControl != 1) return false;
  // With a limit of 10, the count after entry runs from 1 to 10, and the 11th pass resets it and
  // reports a step. The pass that starts control is already counted.
  const uint32_t n = st.u32_Rst + 1;
  if (n > step_limit) {
    st.u32_Rst = 0;
    return true;
  }
  st.u32_Rst = n;
  return false;
}
