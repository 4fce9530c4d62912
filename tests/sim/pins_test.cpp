#include <gtest/gtest.h>

#include "LPC17xx.h"
#include "board.h"
#include "models/pins.h"

namespace {

TEST(Pins, OpenDrainPinAndDeviceShareAWiredAndNet) {
  sim::Board b;
  sim::Net line(b, "line");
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

}  // namespace
