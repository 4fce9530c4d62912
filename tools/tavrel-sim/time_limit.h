// The longest time a command line, a script or a settings file may give:
// virtual time counts 100 MHz core cycles in 64 bits (about 5,800 years),
// and sums of such times (a moment plus a wait plus a check's window) must
// still fit.
#pragma once

#include <string>

namespace bench {

inline constexpr double kMaxSeconds = 1e10;  // about 317 years

// " (virtual time holds at most 10000000000 s, about 317 years)"
inline std::string time_limit_text() {
  return "at most 10000000000 s (about 317 years) of virtual time";
}

}  // namespace bench
