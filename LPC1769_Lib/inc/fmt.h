// Formatted text into a buffer, as the C library's vsnprintf writes it, with
// no heap, no floating-point arithmetic and no locale.
//
// Conversions: d i u o x X c s % and f F, with the flags - + space # 0, a
// width and a precision (digits or *), and the lengths hh h l ll j z t.
// %f is exact for every double at every precision:
// the digits are those of the binary value, rounded to nearest with ties to
// even, as glibc and newlib print them; infinities and NaNs print as inf and
// nan (INF, NAN for %F). Any other conversion is copied to the text as it is
// written in the format, and takes no argument.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes at most size - 1 characters and a terminating NUL into out (nothing
// when size is 0) and returns the length of the whole text, so that a result
// of size or more means the text was cut.
int Fmt_vformat(char* out, size_t size, const char* form, va_list args);
int Fmt_format(char* out, size_t size, const char* form, ...) __attribute__((format(printf, 3, 4)));
