// The debug console: the firmware's standard output. On the chip it reaches
// the debugger by semihosting (dropped with no debugger attached); on the
// simulated board it is the console endpoint of the station.
#pragma once

#include <cstddef>

#define CONSOLE_LINE 128  // room of one formatted text, NUL included

// Formats as Fmt_vformat does and writes the text, cut at CONSOLE_LINE - 1
// characters; returns the characters written.
int Console_printf(const char* form, ...) __attribute__((format(printf, 1, 2)));

extern "C" {
// The C library's system call that writes to a file: descriptor 1 is the
// console. Provided by the board start-up of each build.
int _write(int fd, const char* buf, int len);
}
