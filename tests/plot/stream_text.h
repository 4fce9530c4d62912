// Stream text for the plot tool's tests.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace plot_text {

// The block the station sends at start-up and on the S key.
inline std::string block() {
  return "!TITL ZEB KVRM VEK - bench 3\r!USRS Control PID\r!AMAX 50\r!AMIN 10\r!SPAN 0, 125\r"
         "!SPAN 50, 100\r!SPAN 10, 50\r!AMUL 1\r!TMAX 50\r!TMIN 0\r!PNTS 8000\r!SHFT ON\r"
         "!MAXS\r!TSMP ON\r!CMMR ON\r!CLMM\r!CLRM\r!SAVD ON\r!SAVM ON\r!RSET\r!PLOT ON\r";
}

// `n` data lines from `from` in steps of `step`, as the station formats them.
inline std::string data(int n, double from, double step) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::array<char, 16> line{};
    std::snprintf(line.data(), line.size(), "%6.2f\r", from + i * step);
    out += line.data();
  }
  return out;
}

}  // namespace plot_text
