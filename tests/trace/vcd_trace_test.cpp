// The VCD trace as a logic analyser's import reads it: serial frames as
// line levels at their bit times, the time step and what it merges, and
// every failure to write reported with the file and the reason.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "board.h"
#include "models/pins.h"
#include "serial_wire.h"
#include "vcd.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string body_of(const std::string& text) {
  const std::string mark = "$enddefinitions $end\n";
  const size_t at = text.find(mark);
  return at == std::string::npos ? text : text.substr(at + mark.size());
}

// At 10 us: 0xF0 at 19200 bit/s (52083.33 ns a bit), then a break from
// 1 ms; and a 300 ns pulse on a net at 2 ms. `step_ps` is the trace's step.
std::string trace_line(uint64_t step_ps, const std::string& name) {
  const std::string path = testing::TempDir() + name;
  {
    sim::Board b;
    sim::SerialWire wire(b);
    sim::Net net("net");
    const int drv = net.add_driver("test");
    sim::VcdWriter vcd(b, path, nullptr, step_ps);
    vcd.trace_serial(wire, "uart0_tx");
    vcd.trace_net(net);
    const double bit = 1e8 / 19200;
    b.boot([&] {
      b.idle_for(sim::us(10));
      wire.send(0xF0, bit);
      b.idle_for(sim::ms(1) - sim::us(10));
      wire.send(0, bit, true);
      b.idle_for(sim::ms(1));
      net.pull_low(drv, true);
      b.idle_for(30);  // 300 ns
      net.pull_low(drv, false);
    });
    b.run_for(sim::ms(3));
    EXPECT_TRUE(vcd.close()) << vcd.error();
  }
  return slurp(path);
}

struct StepCase {
  uint64_t step_ps;
  const char* timescale;
  const char* body;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.timescale;
}

// One case a process: each boots the board.
class VcdStep : public testing::TestWithParam<StepCase> {};

TEST_P(VcdStep, SerialFramesAtTheirBitTimes) {
  const StepCase& c = GetParam();
  const std::string text = trace_line(c.step_ps, "vcd_serial_" + std::to_string(c.step_ps));
  EXPECT_NE(text.find(std::string("$timescale ") + c.timescale + " $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 ! uart0_tx $end"), std::string::npos);
  EXPECT_EQ(body_of(text), c.body) << c.timescale;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VcdStep,
    testing::Values(
        // Start bit at 10 us; the four 0 data bits (LSB first) then the four
        // 1 bits from 5 bits on; the break holds the line low for 10 bits.
        StepCase{1000, "1ns",
                 "#0\n$dumpvars\n1!\n1\"\n$end\n#10000\n0!\n#270416\n1!\n"
                 "#1000000\n0!\n#1520833\n1!\n#2000000\n0\"\n#2000300\n1\"\n"},
        // At 1 us the times are whole microseconds and the 300 ns pulse,
        // shorter than a step, is gone.
        StepCase{1000000, "1us",
                 "#0\n$dumpvars\n1!\n1\"\n$end\n#10\n0!\n#270\n1!\n#1000\n0!\n#1520\n1!\n"}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.timescale); });

TEST(VcdTrace, StepsAreWholePowersOfTenUpToOneSecond) {
  EXPECT_EQ(sim::parse_vcd_step("1ns"), 1000U);
  EXPECT_EQ(sim::parse_vcd_step("100 us"), 100'000'000U);
  EXPECT_EQ(sim::parse_vcd_step("1s"), 1'000'000'000'000U);
  for (const char* bad : {"", "2ns", "1000ns", "10s", "1", "ns", "1 ks", "01ns"}) {
    EXPECT_FALSE(sim::parse_vcd_step(bad)) << bad;
  }
  EXPECT_EQ(sim::vcd_timescale(10'000'000), "10us");
  EXPECT_EQ(sim::vcd_timescale(20), "");

  sim::Board b;
  std::string error;
  const sim::VcdWriter vcd(b, testing::TempDir() + "vcd_bad_step", &error, 3000);
  EXPECT_FALSE(vcd.ok());
  EXPECT_NE(error.find("time step"), std::string::npos) << error;
}

// A trace that cannot be opened or written says which file and why.
TEST(VcdTrace, FailuresNameTheFileAndTheReason) {
  sim::Board b;
  std::string error;
  const sim::VcdWriter dir(b, testing::TempDir(), &error);
  EXPECT_FALSE(dir.ok());
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;

  sim::VcdWriter full(b, "/dev/full", &error);
  sim::Net net("net");
  const int drv = net.add_driver("test");
  full.trace_net(net);
  EXPECT_TRUE(full.ok());
  b.boot([&] {
    // More than the writer's buffer holds, so a write reaches the device.
    for (int i = 0; i < 20000; ++i) {
      net.pull_low(drv, i % 2 == 0);
      b.idle_for(100);
    }
  });
  b.run_for(sim::ms(30));
  EXPECT_FALSE(full.flush());
  EXPECT_FALSE(full.close());
  EXPECT_EQ(full.error(), "vcd: cannot write /dev/full: No space left on device");
}

}  // namespace
