// The firmware's formatter gives the C library's text, byte for byte, for
// every value the station prints and for the conversions' edge cases.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "fmt.h"
#include "ow_ds18b20.h"

namespace {

// Both texts of one call, with their results.
struct Both {
  char ours[512], libc[512];
  int ours_n, libc_n;
  bool same() const { return ours_n == libc_n && std::strcmp(ours, libc) == 0; }
};

template <typename... Args>
void format_both(Both* r, const char* form, Args... args) {
  r->ours_n = Fmt_format(r->ours, sizeof r->ours, form, args...);
  r->libc_n = std::snprintf(r->libc, sizeof r->libc, form, args...);
}

// Counts mismatches over a sweep and reports the first few.
class Sweep {
 public:
  explicit Sweep(const char* what) : what_(what) {}
  ~Sweep() { EXPECT_EQ(bad_, 0U) << what_ << ": " << checked_ << " values checked"; }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  template <typename... Args>
  void check(const char* form, Args... args) {
    ++checked_;
    Both r;
    format_both(&r, form, args...);
    if (r.same()) return;
    if (bad_++ < 5) {
      ADD_FAILURE() << what_ << ": format \"" << form << "\" gives \"" << r.ours << "\" ("
                    << r.ours_n << "), the C library \"" << r.libc << "\" (" << r.libc_n << ")";
    }
  }

  // Values checked without a call of their own (see OrderedSweep).
  void count(uint64_t n) { checked_ += n; }

 private:
  const char* what_;
  uint64_t checked_ = 0;
  uint64_t bad_ = 0;
};

// One format over values that never decrease. The C library rounds
// correctly, so its text cannot change and then change back as the value
// grows: where the formatter gives one text over a run of values and the C
// library gives that text at both ends of the run, it gives it at every
// value between. Each value is formatted by the formatter; the C library,
// which costs as much, is asked only at the ends of each run.
class OrderedSweep {
 public:
  OrderedSweep(Sweep& sweep, const char* form) : sweep_(sweep), form_(form) {}
  ~OrderedSweep() { end_run(); }
  OrderedSweep(const OrderedSweep&) = delete;
  OrderedSweep& operator=(const OrderedSweep&) = delete;

  void check(double v) {
    char text[sizeof run_text_];
    const int n = Fmt_format(text, sizeof text, form_, v);
    if (inside_ > 0 && n == run_n_ && std::strcmp(text, run_text_) == 0) {
      last_ = v;
      ++inside_;
      return;
    }
    end_run();
    std::memcpy(run_text_, text, sizeof text);
    run_n_ = n;
    first_ = last_ = v;
    inside_ = 1;
  }

 private:
  void end_run() {
    if (inside_ == 0) return;
    sweep_.check(form_, first_);
    if (inside_ > 1) {
      sweep_.check(form_, last_);
      sweep_.count(inside_ - 2);
    }
    inside_ = 0;
  }

  Sweep& sweep_;
  const char* form_;
  char run_text_[64] = {};
  int run_n_ = 0;
  double first_ = 0, last_ = 0;
  uint64_t inside_ = 0;  // values in the current run
};

float raw_to_celsius(int sixteenths) {
  float t = 0.0F;
  ow_rawToFloat(static_cast<uint16_t>(sixteenths), &t);
  return t;
}

// The log's time fields: ticks as a float, divided by 1000 as a float.
double seconds(uint32_t ticks) {
  return static_cast<double>(static_cast<float>(ticks) / 1000.0F);
}

TEST(Formatter, EveryDs18b20ReadingInEachFormatTheStationPrintsIt) {
  Sweep s("DS18B20 reading");
  for (int raw = -55 * 16; raw <= 125 * 16; ++raw) {
    const double t = static_cast<double>(raw_to_celsius(raw));
    s.check("%6.2f", t);    // screen fields
    s.check("%6.2f\r", t);  // plot line
    s.check("%5.1f", t);    // setpoint taken from the plant at entry
    s.check("Temperature #%d: %6.2f \t#%d: %6.2f\n", 1, t, 2, -t);  // debug console
  }
}

TEST(Formatter, EverySetpointFrom20To80Degrees) {
  Sweep s("setpoint");
  // Positive floats in order are their bit patterns in order.
  uint32_t first;
  uint32_t last;
  const float low = 20.0F;
  const float high = 80.0F;
  std::memcpy(&first, &low, sizeof first);
  std::memcpy(&last, &high, sizeof last);
  OrderedSweep ordered(s, "%5.1f");
  for (uint32_t bits = first; bits <= last; ++bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    ordered.check(static_cast<double>(v));
  }
}

TEST(Formatter, SysTimeAndLastCallOverTheTickRange) {
  Sweep s("log time");
  {
    // The time grows with the tick count.
    OrderedSweep ordered(s, "%.2f");
    // Below 2^24 every tick is its own float: all of them.
    for (uint32_t tick = 0; tick <= (1U << 24); ++tick) ordered.check(seconds(tick));
    // Above, every distinct float of a tick count in steps.
    for (uint64_t tick = 1U << 24; tick <= UINT32_MAX; tick += 4099) {
      ordered.check(seconds(static_cast<uint32_t>(tick)));
    }
  }
  // Each binade's ends.
  for (int bit = 24; bit < 32; ++bit) {
    for (uint32_t tick : {(1U << bit) - 1U, 1U << bit, (1U << bit) + 1U}) {
      s.check("%.2f", seconds(tick));
    }
  }
  s.check("%.2f", seconds(UINT32_MAX));
  const char* head = "\r\nLog Uart%d @%d #: %d, SysTime: %.2fs, LastCall: %.2fs\r\n";
  for (uint32_t tick : {0U, 4500U, 902U, 16777217U, 4294967295U}) {
    s.check(head, 2, 19200, static_cast<int>(tick % 100000U), seconds(tick), seconds(tick / 3U));
  }
}

TEST(Formatter, TheIntegerAndTextFormatsOfTheFirmware) {
  Sweep s("integer and text formats");
  const int ints[] = {0,   1,    -1,  7,     9,      10,    99,      100,    101,
                      999, 1000, -99, 32767, -32768, 19200, INT_MAX, INT_MIN};
  for (int v : ints) {
    s.check("%d", v);
    s.check("%3d", v);  // DAC and PWM percentages
    s.check("Error Sensor %d, Err = %d\n", v, v / 3);
    s.check("Temperature #%d: %d \t#%d: %d\n", 1, v, 2, v / -7);
    s.check("\x1b[%d;%dH%s", v, 80 - v % 80, "off");  // positioned text
  }
  for (const char* text : {"", " on", "off", "Menu principal", "Out DAC %        [    0 ]"}) {
    s.check("[log]%s\r\n\n", text);
    s.check("%s", text);
  }
  for (unsigned long long rom :
       {0ULL, 1ULL, 0x28ff6c3a1d160390ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0000000000000028ULL}) {
    s.check("found: %#.16llx\n", rom);
  }
}

// Flags, widths and precisions around the values where a conversion could
// go wrong: exact ties, carries through nines, the extremes of a double.
TEST(Formatter, DoublesAtTheEdgesWithEveryFlag) {
  Sweep s("double edge cases");
  const double values[] = {0.0,
                           -0.0,
                           0.5,
                           1.5,
                           2.5,
                           0.125,
                           0.375,
                           0.625,
                           -0.875,
                           0.05,
                           0.995,
                           9.995,
                           9.9995,
                           99.95,
                           999.9996,
                           0.0049999999,
                           1e-5,
                           5e-324,
                           2.2250738585072014e-308,
                           4294967.295,
                           9.223372036854775808e18,
                           1.8446744073709552e19,
                           123456789012345678.0,
                           1e300,
                           -1e308,
                           std::numeric_limits<double>::max(),
                           INFINITY,
                           -INFINITY,
                           NAN,
                           -NAN};
  const char* forms[] = {"%f",       "%.0f",    "%.1f",  "%.2f",  "%.3f",    "%6.2f",
                         "%5.1f",    "%-8.2f|", "%+.2f", "% .3f", "%08.2f",  "%#.0f",
                         "%-+09.1f", "%F",      "%.10f", "%.25f", "%012.3f", "%+08F"};
  for (const char* f : forms) {
    for (double v : values) s.check(f, v);
  }
  s.check("%*.*f|%-*.*f|", 9, 2, 3.14159, 9, 1, -2.25);
}

TEST(Formatter, RandomDoublesOfEveryMagnitude) {
  Sweep s("random doubles");
  std::mt19937_64 random(16);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    for (const char* f : {"%.0f", "%.1f", "%.2f", "%.3f", "%f"}) s.check(f, v);
    // Values with few fraction bits, where ties are common.
    const double near = static_cast<double>(static_cast<int64_t>(bits % 4000000U) - 2000000) /
                        static_cast<double>(1U << (bits >> 59));
    for (const char* f : {"%.0f", "%.1f", "%.2f", "%.3f", "%9.6f"}) s.check(f, near);
  }
}

TEST(Formatter, IntegerConversionsWithEveryFlag) {
  Sweep s("integer conversions");
  const int values[] = {0, 1, -1, 42, -42, 255, 65535, -32768, INT_MAX, INT_MIN};
  const char* forms[] = {"%d",    "%i",     "%5d",  "%-5d|",  "%05d",  "%+d",   "% d", "%.3d",
                         "%8.3d", "%-08d|", "%.0d", "%u",     "%x",    "%X",    "%#x", "%#08x",
                         "%#.5x", "%.0x",   "%o",   "%#o",    "%#.0o", "%hhd",  "%hd", "%hhu",
                         "%3c",   "%-3c|",  "%+ d", "%0-6d|", "%*d",   "%%%d%%"};
  for (const char* f : forms) {
    for (int v : values) {
      if (std::strcmp(f, "%*d") == 0) {
        s.check(f, v % 20, v);
      } else {
        s.check(f, v);
      }
    }
  }
  s.check("%ld %lu %lx %lld %llu %zu %td %jd", -5L, 123456789012UL, 0xdeadbeefcafeUL, LLONG_MIN,
          ULLONG_MAX, static_cast<size_t>(7), static_cast<ptrdiff_t>(-3),
          static_cast<intmax_t>(-9));
  s.check("%s|%8s|%-8s|%.2s|%.0s|%c|%%", "abc", "ab", "ab", "abcdef", "x", 'z');
}

TEST(Formatter, CutsAtTheBufferAndReturnsTheWholeLength) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(Fmt_format(buf, 4, "%6.2f", 21.5), 6);
  EXPECT_STREQ(buf, " 21");
  EXPECT_EQ(buf[4], 'x');  // nothing written past the size
  EXPECT_EQ(Fmt_format(buf, 1, "%d", 123), 3);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Fmt_format(nullptr, 0, "%s", "abc"), 3);
  const char* volatile no_text = nullptr;
  EXPECT_EQ(Fmt_format(buf, sizeof buf, "%s", no_text), 6);
  EXPECT_STREQ(buf, "(null)");
}

// What the formatter does not convert stays in the text as it was written,
// so that a format beyond its set shows as such instead of a wrong number.
TEST(Formatter, ConversionsItDoesNotKnowAreCopiedAsWritten) {
  char buf[64];
  const char* form = "a%eb%5.2gc%";  // not a literal: the compiler would reject it
  EXPECT_EQ(Fmt_format(buf, sizeof buf, form, 1.0, 2.0), 11);
  EXPECT_STREQ(buf, "a%eb%5.2gc%");
}

}  // namespace
