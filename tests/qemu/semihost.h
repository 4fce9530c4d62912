// Semihosting calls of the emulated board: console output and exit with a
// verdict.
#pragma once

#include <cstddef>
#include <cstdint>

namespace semihost {

void write(const char* text);
// Ends the emulation; the emulator's exit status is `code`.
[[noreturn]] void exit(uint32_t code);

// A line of text assembled piece by piece, written out as a whole.
class Line {
 public:
  Line& operator<<(const char* text);
  Line& operator<<(unsigned long value);
  Line& operator<<(long value);
  Line& operator<<(unsigned value) { return *this << static_cast<unsigned long>(value); }
  Line& operator<<(int value) { return *this << static_cast<long>(value); }
  Line& hex(uint32_t value);
  // Writes the line with a newline and starts a new one.
  void end();

 private:
  void put(char c);
  char buf_[160] = {};
  size_t len_ = 0;
};

}  // namespace semihost
