// Semihosting on the Cortex-M: BKPT 0xAB with the operation in r0 and its
// argument in r1; the emulator carries the operation out.
#include "semihost.h"

namespace semihost {

namespace {

constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysExit = 0x18;
constexpr uint32_t kSysExitExtended = 0x20;
constexpr uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
constexpr uint32_t kRunTimeError = 0x20023;     // ADP_Stopped_RunTimeErrorUnknown

uint32_t call(uint32_t op, const void* arg) {
  register uint32_t r0 __asm("r0") = op;
  register const void* r1 __asm("r1") = arg;
  __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void write(const char* text) {
  (void)call(kSysWrite0, text);
}

void exit(uint32_t code) {
  // The extended exit carries the status; should it be refused, the plain one
  // still tells success from failure.
  const uint32_t block[2] = {kApplicationExit, code};
  (void)call(kSysExitExtended, block);
  (void)call(kSysExit, reinterpret_cast<const void*>(code == 0 ? kApplicationExit : kRunTimeError));
  for (;;) {
  }
}

Line& Line::operator<<(const char* text) {
  while (*text != 0) put(*text++);
  return *this;
}

Line& Line::operator<<(unsigned long value) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) put(digits[--n]);
  return *this;
}

Line& Line::operator<<(long value) {
  if (value < 0) {
    put('-');
    return *this << (0UL - static_cast<unsigned long>(value));
  }
  return *this << static_cast<unsigned long>(value);
}

Line& Line::hex(uint32_t value) {
  *this << "0x";
  for (int shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xFU]);
  return *this;
}

void Line::put(char c) {
  if (len_ + 2 < sizeof buf_) buf_[len_++] = c;
}

void Line::end() {
  buf_[len_++] = '\n';
  buf_[len_] = 0;
  write(buf_);
  len_ = 0;
}

}  // namespace semihost
