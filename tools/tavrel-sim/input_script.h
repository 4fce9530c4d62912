// Input scripts of the virtual bench: keys typed on the ports at virtual
// times, and checks on what the station shows. One entry a line; empty lines
// and lines starting with '#' are skipped.
//
//   SECONDS BYTES          keys on UART0 at SECONDS since reset (one blank,
//                          then the bytes, with C escapes)
//   +SECONDS BYTES         SECONDS after the previous line's moment
//   SECONDS@uartN BYTES    the same on UARTN (0 to 3); also +SECONDS@uartN
//   wait SECONDS           the next line's moment is SECONDS later
//   break [@uartN] [FRAMES]
//                          the line to UART0 (or UARTN) held low for FRAMES
//                          character times (1 unless given) at the line's
//                          moment, after the keys queued before it
//   expect WHAT [within SECONDS]
//                          a check, true now or within SECONDS of virtual
//                          time; WHAT is
//                            screen "TEXT"     on the operator's screen
//                            log|plot|console|uartN "TEXT"
//                                              in that output since its
//                                              last match
//                            pin power|control|hot|cold = 0|1
//                            pwm|dac|plant|block OP NUMBER
//                                              heater duty in %, DAC code,
//                                              temperatures in deg C; OP one
//                                              of = != < <= > >=
//   quit                   ends the run here
//
// A line's moment is its time for keys, when a check passed, or the end of
// a wait. An absolute time that has already gone by when its line is
// reached (a check before it passed late) sends its keys at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "event_queue.h"

namespace bench {

struct Expect {
  enum class What { kScreen, kText, kPin, kPwm, kDac, kPlant, kBlock };
  enum class Op { kEq, kNe, kLt, kLe, kGt, kGe };
  What what = What::kScreen;
  int port = 0;  // kText: 0..3 a UART, kConsole the debug console
  int pin = 0;   // kPin: 0 power, 1 control, 2 hot, 3 cold
  Op op = Op::kEq;
  double value = 0;
  std::string text;      // kScreen, kText
  double within_s = -1;  // < 0: must hold at once
  std::string source;    // the line as written, for its messages

  static constexpr int kConsole = 4;
};

// Keys are most of a long script's lines: an entry keeps the few fields a
// key line needs (64 bytes on a 64-bit host) and the check, when it is
// one, on the side.
struct InputEntry {
  enum class Kind : uint8_t { kKeys, kWait, kExpect, kQuit, kBreak };
  double seconds;  // kKeys: the time; kWait: the wait
  std::string bytes;
  int line;
  Kind kind = Kind::kKeys;
  bool relative = false;             // kKeys: seconds after the previous line's moment
  uint8_t port = 0;                  // kKeys, kBreak: the UART
  uint16_t frames = 0;               // kBreak: character times the line is held low
  std::unique_ptr<Expect> expect{};  // kExpect
};

// On a bad line returns false with "line N: reason" in `error`. Absolute
// times must not go back before a moment the script has already reached,
// nor any moment go past what virtual time holds.
bool parse_input_script(std::string_view text, std::vector<InputEntry>* out, std::string* error);

// C escapes: \a \b \e \f \n \r \t \v \\ \' \" \? \xH[H] and octal \N[N[N]].
bool unescape(std::string_view text, std::string* out, std::string* error);
// The reverse, for script lines: printable ASCII as it is (a blank at the
// end as \x20), the usual escapes, anything else as \xHH.
std::string escape(std::string_view bytes);

// A virtual time as a script line writes it: seconds with eight decimals,
// the exact core cycle.
std::string script_time(sim::Cycles t);

// Names of the outputs that checks read.
const char* output_name(const Expect& e);

}  // namespace bench
