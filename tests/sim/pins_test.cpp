#include <gtest/gtest.h>

#include <string>

#include "LPC17xx.h"
#include "board.h"
#include "models/pins.h"

namespace {

TEST(Pins, OpenDrainPinAndDeviceShareAWiredAndNet) {
  sim::Board b;
  sim::Net line("line");
  const int dev = line.add_driver("device");
  b.pins().attach(0, 21, line);
  int edges = 0;
  line.listen([&](bool) { ++edges; });
  b.boot([&] {
    LPC_PINCON->PINMODE_OD0 |= 1U << 21;
    LPC_GPIO[0].FIOSET = 1U << 21;
    LPC_GPIO[0].FIODIR |= 1U << 21;
    EXPECT_TRUE(line.high());  // open drain with latch high releases the line
    LPC_GPIO[0].FIOCLR = 1U << 21;
    EXPECT_FALSE(line.high());
    EXPECT_EQ(LPC_GPIO[0].FIOPIN & (1U << 21), 0U);
    LPC_GPIO[0].FIOSET = 1U << 21;
    EXPECT_TRUE(line.high());
    line.pull_low(dev, true);  // the device pulls low: the pin reads low
    EXPECT_EQ(LPC_GPIO[0].FIOPIN & (1U << 21), 0U);
    line.pull_low(dev, false);
    EXPECT_NE(LPC_GPIO[0].FIOPIN & (1U << 21), 0U);
    // FIOSET and FIOCLR touch only the pins written as 1.
    LPC_GPIO[0].FIODIR |= 1U << 22;
    LPC_GPIO[0].FIOSET = 1U << 22;
    EXPECT_NE(LPC_GPIO[0].FIOPIN & (1U << 21), 0U);
    EXPECT_NE(LPC_GPIO[0].FIOPIN & (1U << 22), 0U);
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(edges, 4);
}

// A watcher hears each change of its pin's level, from any register that
// makes it, and nothing of the other pins of the port; a pin joined to a
// net follows the net.
TEST(Pins, WatchersHearEveryLevelChangeOfTheirPinAndNoOther) {
  sim::Board b;
  sim::Net line("line");
  b.pins().attach(0, 21, line);
  std::string heard;
  b.pins().watch(0, 4, [&](bool high) { heard += high ? "4H " : "4L "; });
  b.pins().watch(0, 21, [&](bool high) { heard += high ? "21H " : "21L "; });
  b.boot([&] {
    LPC_GPIO[0].FIOCLR = 1U << 4;  // an input: the latch alone shows nothing
    LPC_GPIO[0].FIODIR |= 1U << 4;
    LPC_GPIO[0].FIOSET = 1U << 5;  // another pin
    LPC_GPIO[0].FIOSET = 1U << 4;
    LPC_GPIO[0].FIOMASK = 1U << 4;  // masked: no effect on the pin
    EXPECT_EQ(LPC_GPIO[0].FIOMASK, 1U << 4);
    EXPECT_EQ(LPC_GPIO[0].FIOPIN & (1U << 4), 0U);  // a masked pin reads 0, though high
    LPC_GPIO[0].FIOCLR = 1U << 4;
    LPC_GPIO[0].FIOMASK = 0;
    LPC_GPIO[0].FIOPIN = 0;            // all low at once
    LPC_GPIO[0].FIODIR |= 1U << 21;    // the joined pin pulls its net low
    LPC_GPIO[0].FIODIR &= ~(1U << 4);  // back to an input: the pull-up
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_FALSE(line.high());
  EXPECT_EQ(heard, "4L 4H 4L 21L 4H ");
}

// Two pins of one port, each joined to its own net: one write changes both
// pulls, a set or clear of one pin leaves the other net alone, and a pin
// given another function than GPIO stops pulling until it is GPIO again.
TEST(Pins, EachJoinedPinPullsItsOwnNetOnlyAsAGpioOutputDrivenLow) {
  sim::Board b;
  sim::Net a("a");
  sim::Net c("c");
  b.pins().attach(0, 21, a);
  b.pins().attach(0, 22, c);
  std::string seen;
  const auto show = [&] { seen += std::string(a.high() ? "H" : "L") + (c.high() ? "H " : "L "); };
  b.boot([&] {
    constexpr uint32_t kBoth = (1U << 21) | (1U << 22);
    LPC_GPIO[0].FIOCLR = kBoth;
    LPC_GPIO[0].FIODIR |= kBoth;  // both pull at once
    show();
    LPC_GPIO[0].FIOSET = 1U << 22;
    show();
    LPC_PINCON->PINSEL1 |= 1U << 10;  // P0.21 leaves GPIO
    show();
    LPC_GPIO[0].FIOCLR = 1U << 22;
    show();
    LPC_PINCON->PINSEL1 &= ~(3U << 10);  // GPIO again
    show();
    LPC_GPIO[0].FIODIR &= ~kBoth;
    show();
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(seen, "LL LH HH HL LL HH ");
}

// Two inputs of one port joined to two nets: each pin reads its own net,
// whichever other driver pulls it.
TEST(Pins, EachJoinedPinReadsItsOwnNet) {
  sim::Board b;
  sim::Net a("a");
  sim::Net c("c");
  const int on_a = a.add_driver("device on a");
  const int on_c = c.add_driver("device on c");
  b.pins().attach(0, 21, a);
  b.pins().attach(0, 22, c);
  std::string seen;
  b.boot([&] {
    const auto show = [&] {
      const uint32_t pins = LPC_GPIO[0].FIOPIN;
      seen += std::string((pins >> 21) & 1U ? "H" : "L") + ((pins >> 22) & 1U ? "H " : "L ");
    };
    show();
    a.pull_low(on_a, true);
    show();
    c.pull_low(on_c, true);
    show();
    a.pull_low(on_a, false);
    show();
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(seen, "HH LH LL HL ");
}

// A joined pin shows its net's level: its watcher hears the changes the
// net's other drivers make, once each, whether the pin pulls as well or not,
// and whether the pin was watched before or after it was joined (the
// parameter: watched first).
class JoinedPinWatcher : public testing::TestWithParam<bool> {};

TEST_P(JoinedPinWatcher, HearsTheOtherDriversOfItsNet) {
  sim::Board b;
  sim::Net line("line");
  const int dev = line.add_driver("device");
  std::string heard;
  const auto watch = [&] {
    b.pins().watch(0, 21, [&](bool high) { heard += high ? "H " : "L "; });
  };
  if (GetParam()) watch();
  b.pins().attach(0, 21, line);
  if (!GetParam()) watch();
  line.pull_low(dev, true);
  line.pull_low(dev, false);
  b.boot([&] {
    LPC_PINCON->PINMODE_OD0 |= 1U << 21;
    LPC_GPIO[0].FIOSET = 1U << 21;
    LPC_GPIO[0].FIODIR |= 1U << 21;
    LPC_GPIO[0].FIOCLR = 1U << 21;  // the pin pulls
    line.pull_low(dev, true);       // the device as well: no change
    LPC_GPIO[0].FIOSET = 1U << 21;  // the device still holds the line
    line.pull_low(dev, false);
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(heard, "L H L H ");
}

INSTANTIATE_TEST_SUITE_P(Pins, JoinedPinWatcher, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "WatchedThenJoined" : "JoinedThenWatched";
                         });

}  // namespace
