// A randomized key stream on the operator terminal of the complete station:
// mode keys and arbitrary bytes, bursts longer than the receive ring, escape
// sequences, bytes from 0x80 up, line errors, pauses long enough for the idle
// refreshes and the menu's time-out. The same seed gives the same stream and,
// the board being deterministic, the same session.
//
// While it runs, at every moment the terminal and the output pins have been
// quiet for a while (the menu or mode is polling), the session checks what an
// operator would see: the screen against its layout, the output fields
// against the pins, the interlock chain, every output at rest on the main
// menu, the DAC code, PWM duty and setpoint within their ranges. At the end
// it checks that the station still answers: the heartbeat and plot lines kept
// coming and the menu still opens a mode and leaves it.
#pragma once

#include <cstdint>
#include <string>

namespace reliability {

struct FuzzOptions {
  uint64_t seed = 1;
  uint64_t keys = 2000;  // stop once this many bytes were typed
  // More bursts and fewer long pauses: many more keys per virtual second,
  // for the long run.
  bool dense = false;
};

struct FuzzResult {
  uint64_t keys = 0;         // bytes typed, line errors included
  uint64_t line_errors = 0;  // of them, bytes with a line error
  uint64_t checks = 0;       // quiet moments checked
  uint64_t mode_entries = 0;
  uint64_t menu_returns = 0;
  double virtual_seconds = 0;
  std::string failure;  // empty when every check held
};

FuzzResult run_key_fuzz(const FuzzOptions& options);

}  // namespace reliability
