// The VCD trace: a header that declares every signal with a 1 ns timescale,
// initial values, and each change at its virtual time in nanoseconds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "board.h"
#include "models/pins.h"
#include "vcd.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Vcd, NetAndVectorChangesAtTheirTimes) {
  const std::string path = testing::TempDir() + "vcd_test.vcd";
  {
    sim::Board b;
    sim::Net net("onewire");
    const int drv = net.add_driver("test");
    sim::VcdWriter vcd(b, path);
    vcd.trace_net(net);
    const int level = vcd.add("dac level", 4, 0x3);
    b.boot([&] {
      b.idle_for(sim::us(1.5));  // 1500 ns
      net.pull_low(drv, true);
      vcd.set(level, 0xA);
      vcd.set(level, 0xA);  // no change: not written
      b.idle_for(sim::us(2));
      net.pull_low(drv, false);
    });
    b.run_for(sim::ms(1));
    EXPECT_EQ(vcd.changes(), 3U);
  }
  const std::string text = slurp(path);
  EXPECT_NE(text.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 ! onewire $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 4 \" dac_level $end"), std::string::npos);
  const std::string body = text.substr(text.find("$enddefinitions $end\n"));
  EXPECT_EQ(body,
            "$enddefinitions $end\n#0\n$dumpvars\n1!\nb0011 \"\n$end\n"
            "#1500\n0!\nb1010 \"\n#3500\n1!\n");
}

}  // namespace
