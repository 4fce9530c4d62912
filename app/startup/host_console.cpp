// The console system call on the simulated board: the firmware's standard
// output is the C library's stdout, which the station (or a test) captures.
#include <cstdio>

#include "debug_console.h"

extern "C" int _write(int fd, const char* buf, int len) {
  if (len <= 0) return 0;
  std::FILE* stream = fd == 2 ? stderr : stdout;
  return static_cast<int>(std::fwrite(buf, 1, static_cast<size_t>(len), stream));
}
