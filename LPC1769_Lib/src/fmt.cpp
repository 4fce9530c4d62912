// Formatted text into a buffer without the C library's formatter, which on
// the chip needs its heap for floating-point conversions.
//
// A double is converted from its bits alone: its integer part and its
// fraction become multi-word binary numbers, whose decimal digits are
// produced exactly (the integer part by division by 10^9, the fraction by
// multiplication by 10), so the text is the one the standard library prints.
// The functions that hold such a number are kept out of line, so that a
// task's stack holds one of them at a time.
#include "fmt.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

struct Out {
  char* buf;
  size_t size;
  size_t len;

  void put(char c) {
    if (len + 1 < size) buf[len] = c;
    ++len;
  }
  void repeat(char c, int n) {
    for (; n > 0; --n) put(c);
  }
  void text(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) put(s[i]);
  }
};

struct Spec {
  bool left = false;   // '-': pad on the right
  bool plus = false;   // '+': a sign also on positive numbers
  bool space = false;  // ' ': a blank in place of a plus sign
  bool alt = false;    // '#': 0x / 0 prefix, a point even with no decimals
  bool zero = false;   // '0': pad numbers with zeros after the sign
  int width = 0;
  int precision = -1;  // -1: none given
  char length = 0;     // 0, 'H' (hh), 'h', 'l', 'L' (ll, j), 'z' (z, t)
  char conv = 0;
};

// Spaces that fill a field of `used` characters to the width.
int pad(const Spec& s, size_t used) {
  return s.width > static_cast<int>(used) ? s.width - static_cast<int>(used) : 0;
}

// One field: [blanks] prefix [zeros] body [blanks]; `zeros` already counts
// the zeros of a precision, the zero flag's are added here.
void field(Out& o, const Spec& s, const char* prefix, size_t prefix_len, int zeros,
           const char* body, size_t body_len, bool zero_pad) {
  size_t used = prefix_len + static_cast<size_t>(zeros) + body_len;
  if (zero_pad && s.zero && !s.left) {
    zeros += pad(s, used);
    used = prefix_len + static_cast<size_t>(zeros) + body_len;
  }
  const int blanks = pad(s, used);
  if (!s.left) o.repeat(' ', blanks);
  o.text(prefix, prefix_len);
  o.repeat('0', zeros);
  o.text(body, body_len);
  if (s.left) o.repeat(' ', blanks);
}

char sign_of(const Spec& s, bool negative) {
  if (negative) return '-';
  if (s.plus) return '+';
  return s.space ? ' ' : 0;
}

void format_integer(Out& o, const Spec& s, uint64_t magnitude, bool negative) {
  const unsigned base = (s.conv == 'x' || s.conv == 'X') ? 16U : s.conv == 'o' ? 8U : 10U;
  const char* digit_set = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  size_t n = sizeof digits;
  const bool nonzero = magnitude != 0;
  for (uint64_t rest = magnitude; rest > 0; rest /= base) {
    const auto digit = static_cast<unsigned>(rest % base);
    digits[--n] = digit_set[digit];
  }
  // A zero shows one digit, except with an explicit precision of 0.
  if (!nonzero && s.precision != 0) digits[--n] = '0';
  const size_t count = sizeof digits - n;
  int zeros = s.precision > static_cast<int>(count) ? s.precision - static_cast<int>(count) : 0;
  if (s.alt && base == 8 && zeros == 0 && (count == 0 || digits[n] != '0')) zeros = 1;

  char prefix[2];
  size_t prefix_len = 0;
  if (s.conv == 'd' || s.conv == 'i') {
    const char sign = sign_of(s, negative);
    if (sign != 0) prefix[prefix_len++] = sign;
  } else if (base == 16 && s.alt && nonzero) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = s.conv;
  }
  // A precision turns the zero flag off for integers.
  field(o, s, prefix, prefix_len, zeros, digits + n, count, s.precision < 0);
}

// --- doubles -----------------------------------------------------------------

constexpr int kWords = 34;  // 1,088 bits: the fraction of the smallest subnormal has 1,074
constexpr uint32_t kChunk = 1000000000U;

// A binary fraction 0.b1b2b3... left-aligned in `n` 32-bit words (the last
// word most significant), from which decimal digits are taken one at a time.
struct Fraction {
  uint32_t w[kWords];
  int n;

  // The fraction of m * 2^e.
  Fraction(uint64_t m, int e) : w{}, n(0) {
    if (e >= 0) return;
    const int s = -e;  // bits after the binary point
    const uint64_t bits = s >= 64 ? m : (m & ((uint64_t{1} << s) - 1U));
    n = (s + 31) / 32;
    const int offset = 32 * n - s;  // 0..31: the shift that left-aligns the fraction
    const uint64_t low = bits << offset;
    const uint32_t high = offset == 0 ? 0U : static_cast<uint32_t>(bits >> (64 - offset));
    const uint32_t parts[3] = {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32), high};
    for (int i = 0; i < 3 && i < n; ++i) w[i] = parts[i];
  }

  // The next decimal digit: the carry out of the fraction times ten.
  unsigned next() {
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t t = uint64_t{w[i]} * 10U + carry;
      w[i] = static_cast<uint32_t>(t);
      carry = static_cast<uint32_t>(t >> 32);
    }
    return carry;
  }

  // What is left against one half: -1 below, 0 exactly half, 1 above.
  int versus_half() const {
    if (n == 0 || (w[n - 1] & 0x80000000U) == 0) return -1;
    if ((w[n - 1] & 0x7FFFFFFFU) != 0) return 1;
    for (int i = 0; i < n - 1; ++i) {
      if (w[i] != 0) return 1;
    }
    return 0;
  }
};

// The integer part of m * 2^e, plus `carry`, as a number of 32-bit words
// (the last most significant), divided down by 10^9 for its decimal digits.
struct Integer {
  uint32_t w[32];  // the largest double is below 2^1024
  int n;

  Integer(uint64_t m, int e, bool carry) : w{}, n(0) {
    if (e >= 0) {
      const int word = e / 32;
      const int shift = e % 32;
      const uint64_t low = m << shift;
      w[word] = static_cast<uint32_t>(low);
      w[word + 1] = static_cast<uint32_t>(low >> 32);
      if (word + 2 < 32) w[word + 2] = shift == 0 ? 0U : static_cast<uint32_t>(m >> (64 - shift));
      n = word + 3 < 32 ? word + 3 : 32;
    } else {
      const uint64_t v = -e >= 64 ? 0U : m >> -e;
      w[0] = static_cast<uint32_t>(v);
      w[1] = static_cast<uint32_t>(v >> 32);
      n = 2;
    }
    for (int i = 0; carry && i < n; ++i) carry = ++w[i] == 0;
    trim();
  }

  void trim() {
    while (n > 0 && w[n - 1] == 0) --n;
  }

  // Divides by 10^9 and returns the remainder.
  uint32_t divide() {
    uint64_t rest = 0;
    for (int i = n - 1; i >= 0; --i) {
      const uint64_t t = (rest << 32) | w[i];
      w[i] = static_cast<uint32_t>(t / kChunk);
      rest = t % kChunk;
    }
    trim();
    return static_cast<uint32_t>(rest);
  }
};

int digits_of(uint32_t v) {
  int d = 1;
  for (; v >= 10; v /= 10) ++d;
  return d;
}

// The chunks of 9 digits below the top one, and the top chunk.
struct Chunks {
  int below;
  uint32_t top;
};

__attribute__((noinline)) Chunks count_chunks(uint64_t m, int e, bool carry) {
  Integer v(m, e, carry);
  Chunks c{-1, 0};
  do {
    c.top = v.divide();
    ++c.below;
  } while (v.n > 0);
  return c;
}

// Chunk k (0: the least significant nine digits) of the integer part. Each
// chunk divides the number afresh, so no table of chunks is kept; only
// integers of 2^64 and more have more than three chunks.
__attribute__((noinline)) uint32_t chunk_at(uint64_t m, int e, bool carry, int k) {
  Integer v(m, e, carry);
  for (; k > 0; --k) (void)v.divide();
  return v.divide();
}

void put_digits(Out& o, uint32_t v, int width) {
  char text[10];
  for (int k = width - 1; k >= 0; --k) {
    text[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  o.text(text, static_cast<size_t>(width));
}

// How the decimals round: up or not, and the last decimal that is not a 9
// (which takes the carry; -1 when the carry goes into the integer part).
struct Rounding {
  bool up;
  int last_non_nine;
};

__attribute__((noinline)) Rounding round_fraction(uint64_t m, int e, int precision) {
  Fraction f(m, e);
  Rounding r{false, -1};
  unsigned last = 0;
  for (int i = 0; i < precision; ++i) {
    last = f.next();
    if (last != 9) r.last_non_nine = i;
  }
  // A tie rounds to the even neighbour; with no decimals that is the units digit.
  if (precision == 0) last = (e < 0 && -e < 64) ? static_cast<unsigned>((m >> -e) & 1U) : 0U;
  const int half = f.versus_half();
  r.up = half > 0 || (half == 0 && (last & 1U) != 0);
  return r;
}

__attribute__((noinline)) void write_decimals(Out& o, uint64_t m, int e, int precision,
                                              Rounding r) {
  Fraction f(m, e);
  for (int i = 0; i < precision; ++i) {
    unsigned d = f.next();
    if (r.up && i == r.last_non_nine) ++d;
    if (r.up && i > r.last_non_nine) d = 0;
    o.put(static_cast<char>('0' + d));
  }
}

__attribute__((noinline)) void format_double(Out& o, const Spec& s, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FFU);
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1U);
  char prefix[1];
  const char sign = sign_of(s, negative);
  const size_t prefix_len = sign != 0 ? 1 : 0;
  prefix[0] = sign;

  if (exponent == 0x7FF) {
    const bool upper = s.conv == 'F';
    const char* word = mantissa != 0 ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    field(o, s, prefix, prefix_len, 0, word, 3, false);
    return;
  }
  const uint64_t m = exponent == 0 ? mantissa : mantissa | (uint64_t{1} << 52);
  const int e = (exponent == 0 ? 1 : exponent) - 1075;
  const int precision = s.precision < 0 ? 6 : s.precision;
  const Rounding r = round_fraction(m, e, precision);
  const bool carry = r.up && r.last_non_nine < 0;
  const Chunks integer = count_chunks(m, e, carry);
  const int digits = digits_of(integer.top) + 9 * integer.below;

  const bool point = precision > 0 || s.alt;
  const size_t used =
      prefix_len + static_cast<size_t>(digits) + (point ? 1U : 0U) + static_cast<size_t>(precision);
  int zeros = 0;
  if (s.zero && !s.left) zeros = pad(s, used);
  const int blanks = pad(s, used + static_cast<size_t>(zeros));
  if (!s.left) o.repeat(' ', blanks);
  o.text(prefix, prefix_len);
  o.repeat('0', zeros);
  put_digits(o, integer.top, digits_of(integer.top));
  for (int k = integer.below - 1; k >= 0; --k) put_digits(o, chunk_at(m, e, carry, k), 9);
  if (point) o.put('.');
  write_decimals(o, m, e, precision, r);
  if (s.left) o.repeat(' ', blanks);
}

// --- the format --------------------------------------------------------------

// The arguments still to convert.
struct Args {
  va_list list;
};

template <typename T>
T next(Args& args) {
  // The analyzer loses track of the list that Fmt_vformat copied into args.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  return va_arg(args.list, T);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int read_number(const char*& p) {
  int v = 0;
  while (is_digit(*p)) {
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  return v;
}

// Flags, width, precision and length of the directive after a '%'; the
// conversion character is left in s.conv (0 at the end of the format).
const char* read_spec(const char* p, Spec& s, Args& args) {
  for (;; ++p) {
    if (*p == '-') {
      s.left = true;
    } else if (*p == '+') {
      s.plus = true;
    } else if (*p == ' ') {
      s.space = true;
    } else if (*p == '#') {
      s.alt = true;
    } else if (*p == '0') {
      s.zero = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    s.width = next<int>(args);
    if (s.width < 0) {
      s.left = true;
      s.width = s.width == INT_MIN ? 0 : -s.width;
    }
    ++p;
  } else {
    s.width = read_number(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      s.precision = next<int>(args);
      if (s.precision < 0) s.precision = -1;
      ++p;
    } else {
      s.precision = read_number(p);
    }
  }
  if (*p == 'h') {
    s.length = p[1] == 'h' ? 'H' : 'h';
    p += s.length == 'H' ? 2 : 1;
  } else if (*p == 'l') {
    s.length = p[1] == 'l' ? 'L' : 'l';
    p += s.length == 'L' ? 2 : 1;
  } else if (*p == 'j') {
    s.length = 'L';
    ++p;
  } else if (*p == 'z' || *p == 't') {
    s.length = 'z';
    ++p;
  }
  s.conv = *p;
  return p;
}

int64_t signed_arg(char length, Args& args) {
  switch (length) {
    case 'H':
      return static_cast<signed char>(next<int>(args));
    case 'h':
      return static_cast<short>(next<int>(args));
    case 'l':
      return next<long>(args);
    case 'L':
      return next<long long>(args);
    case 'z':
      return next<ptrdiff_t>(args);
    default:
      return next<int>(args);
  }
}

uint64_t unsigned_arg(char length, Args& args) {
  switch (length) {
    case 'H':
      return static_cast<unsigned char>(next<unsigned>(args));
    case 'h':
      return static_cast<unsigned short>(next<unsigned>(args));
    case 'l':
      return next<unsigned long>(args);
    case 'L':
      return next<unsigned long long>(args);
    case 'z':
      return next<size_t>(args);
    default:
      return next<unsigned>(args);
  }
}

// One conversion; false when the character names none of ours.
bool convert(Out& o, const Spec& s, Args& args) {
  switch (s.conv) {
    case 'd':
    case 'i': {
      const int64_t v = signed_arg(s.length, args);
      const bool negative = v < 0;
      // The magnitude in unsigned arithmetic, so that the most negative value has one too.
      const auto bits = static_cast<uint64_t>(v);
      format_integer(o, s, negative ? uint64_t{0} - bits : bits, negative);
      return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      format_integer(o, s, unsigned_arg(s.length, args), false);
      return true;
    case 'c': {
      const char c = static_cast<char>(next<int>(args));
      field(o, s, nullptr, 0, 0, &c, 1, false);
      return true;
    }
    case 's': {
      const char* text = next<const char*>(args);
      if (text == nullptr) text = "(null)";
      size_t n = 0;
      while (text[n] != 0 && (s.precision < 0 || n < static_cast<size_t>(s.precision))) ++n;
      field(o, s, nullptr, 0, 0, text, n, false);
      return true;
    }
    case 'f':
    case 'F':
      format_double(o, s, next<double>(args));
      return true;
    case '%':
      o.put('%');
      return true;
    default:
      return false;
  }
}

}  // namespace

int Fmt_vformat(char* out, size_t size, const char* form, va_list args) {
  Out o{out, size, 0};
  // A copy, so that the conversions can take arguments through a reference.
  Args ap;
  va_copy(ap.list, args);
  const char* p = form;
  while (*p != 0) {
    if (*p != '%') {
      o.put(*p++);
      continue;
    }
    const char* start = p;
    Spec s;
    p = read_spec(p + 1, s, ap);
    if (s.conv == 0) {
      o.text(start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    if (!convert(o, s, ap)) o.text(start, static_cast<size_t>(p - start));
  }
  va_end(ap.list);
  if (size > 0) out[o.len < size ? o.len : size - 1] = 0;
  return static_cast<int>(o.len);
}

int Fmt_format(char* out, size_t size, const char* form, ...) {
  va_list args;
  va_start(args, form);
  const int n = Fmt_vformat(out, size, form, args);
  va_end(args);
  return n;
}
