// The bench commands a page may give its station: the speed and the fault
// time-line's events, as one line of text each.
//
//   speed 1 | speed 10 | pause
//   unplug N | plug N                 sensor N from 1
//   hold-low [SECONDS] | release      the 1-Wire line held low (for a while)
//   bit-errors N RATE                 reply bits of sensor N flipped, 0 stops
//   ambient CELSIUS
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

struct Command {
  enum class Kind { kSpeed, kPause, kUnplug, kPlug, kHoldLow, kRelease, kBitErrors, kAmbient };
  Kind kind = Kind::kPause;
  int sensor = 0;    // kUnplug, kPlug, kBitErrors: from 1
  double value = 0;  // kSpeed: factor; kHoldLow: seconds (0: until released);
                     // kBitErrors: rate; kAmbient: degrees
};

// The command, or nothing with the reason in *error.
std::optional<Command> parse_command(std::string_view line, std::string* error);
// What it does, in a few words for the person ("sensor 1 unplugged").
std::string describe(const Command& c);

// Highest sensor number a command may name (the bus holds at most eight).
constexpr int kMaxSensor = 8;

}  // namespace web
