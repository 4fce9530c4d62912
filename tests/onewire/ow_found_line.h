// The debug-console line of a ROM code the search found, as the C library
// prints the firmware's format (which ignores the 0 flag next to a
// precision).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
inline std::string found_line(uint64_t rom) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "found: %#0.16llx\n", static_cast<unsigned long long>(rom));
  return buf;
}
#pragma GCC diagnostic pop
