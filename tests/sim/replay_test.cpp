// A fixed scripted session of the complete station (manual, on/off, band and
// PID control, the plot stream, a line held low and bit errors on the 1-Wire
// net) must replay exactly: the board's trace hash, the register accesses, the
// exceptions taken and every byte on every port are held at the values this
// session gave before the simulator was made faster. A change in any of them
// means virtual-time behaviour changed; the failure prints the new values.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "station.h"

namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

struct Replay {
  uint64_t trace_hash;
  uint64_t accesses;
  uint64_t exceptions;
  uint64_t port_hash[4];  // UART0..UART3
  size_t port_bytes[4];
  uint64_t console_hash;
  size_t console_bytes;
};

class Session {
 public:
  Session() : st_(config()) {}

  Replay run() {
    st_.boot();
    at(3.0, "m");  // manual: power, control, hot, duty and DAC up, the plot on
    for (const char* k : {"p", "o", "h", "M", "M", "M", "L", "s"}) after(0.4, k);
    at(40.0, "x");
    after(1.0, "o");  // on/off, setpoint up five degrees, started
    for (int i = 0; i < 5; ++i) after(0.15, "L");
    after(0.5, " ");
    at(90.0, "x");
    after(1.0, "b");  // bands
    for (int i = 0; i < 3; ++i) after(0.15, "L");
    after(0.5, " ");
    at(140.0, "x");
    after(1.0, "p");  // PID, setpoint up ten degrees
    for (int i = 0; i < 10; ++i) after(0.15, "L");
    after(0.5, " ");
    at(230.0, "r");
    after(2.0, "x");
    st_.run_until(sim::seconds(240.0));

    Replay r{};
    r.trace_hash = st_.board().trace_hash();
    r.accesses = st_.board().bus().accesses();
    r.exceptions = st_.board().cpu().taken();
    for (int n = 0; n < 4; ++n) {
      const std::string text = st_.buffer(n)->text();
      r.port_hash[n] = fnv1a(text);
      r.port_bytes[n] = text.size();
    }
    r.console_hash = fnv1a(st_.console().text());
    r.console_bytes = st_.console().text().size();
    return r;
  }

 private:
  static sim::StationConfig config() {
    sim::StationConfig cfg;  // every port a test buffer, the thermal plant
    using Fault = sim::OneWireFault;
    cfg.onewire.faults.push_back(Fault{Fault::Kind::kHoldLow, 100.0, 0, 0, 1});
    cfg.onewire.faults.push_back(Fault{Fault::Kind::kRelease, 102.5, 0, 0, 1});
    cfg.onewire.faults.push_back(Fault{Fault::Kind::kBitErrors, 180.0, 1, 0.05, 7});
    return cfg;
  }
  void at(double s, const char* keys) {
    st_.run_until(sim::seconds(s));
    st_.port(0).send(keys);
  }
  void after(double s, const char* keys) {
    st_.run_for(sim::seconds(s));
    st_.port(0).send(keys);
  }
  sim::Station st_;
};

// Recorded on the simulator before its speed work.
constexpr Replay kRecorded = {
    0xe5445c39b2b55487ULL,
    50837858,
    9366938,
    {0xf0bda419c9270994ULL, 0x14650fb0739d0383ULL, 0x9c13ac9284235f95ULL, 0x4383549f7a28c90aULL},
    {12502, 0, 15835, 2049},
    0xdaa6e6380e5e5941ULL,
    17557,
};

TEST(Replay, FixedSessionReplaysTheRecordedTraceAndBytes) {
  const Replay r = Session().run();
  std::printf("trace 0x%016" PRIx64 " accesses %" PRIu64 " exceptions %" PRIu64 "\n", r.trace_hash,
              r.accesses, r.exceptions);
  for (int n = 0; n < 4; ++n) {
    std::printf("UART%d 0x%016" PRIx64 " %zu bytes\n", n, r.port_hash[n], r.port_bytes[n]);
  }
  std::printf("console 0x%016" PRIx64 " %zu bytes\n", r.console_hash, r.console_bytes);
  EXPECT_EQ(r.trace_hash, kRecorded.trace_hash);
  EXPECT_EQ(r.accesses, kRecorded.accesses);
  EXPECT_EQ(r.exceptions, kRecorded.exceptions);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(r.port_hash[n], kRecorded.port_hash[n]) << "UART" << n;
    EXPECT_EQ(r.port_bytes[n], kRecorded.port_bytes[n]) << "UART" << n;
  }
  EXPECT_EQ(r.console_hash, kRecorded.console_hash);
  EXPECT_EQ(r.console_bytes, kRecorded.console_bytes);
}

}  // namespace
