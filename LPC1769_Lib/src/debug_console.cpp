// The debug console's formatted lines, written with one system call each and
// without the C library's streams (which would bring its heap to the chip).
#include "debug_console.h"

#include <cstdarg>

#include "fmt.h"

namespace {
constexpr int kStdout = 1;
}

int Console_printf(const char* form, ...) {
  char line[CONSOLE_LINE];
  va_list args;
  va_start(args, form);
  const int n = Fmt_vformat(line, sizeof line, form, args);
  va_end(args);
  const int len = n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1;
  if (len <= 0) return 0;
  return _write(kStdout, line, len);
}
