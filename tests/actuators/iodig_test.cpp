// The digital-output pin operations on the pin model: configuration, toggling,
// the values that count as high and as output, and pins left alone.
#include <gtest/gtest.h>

#include <vector>

#include "LPC17xx.h"
#include "board.h"
#include "iodig.h"
#include "models/pins.h"

namespace {

// The station's four outputs as configured at start-up.
const IODig kOutputs[] = {{GPIO0, 22, GPIO_OUT, GPIO_LOW},
                          {GPIO2, 11, GPIO_OUT, GPIO_LOW},
                          {GPIO2, 12, GPIO_OUT, GPIO_LOW},
                          {GPIO2, 13, GPIO_OUT, GPIO_LOW}};

// Each pin is checked on the model and through the driver's own getter, so a getter that merely
// echoed the last request would not be enough.
TEST(Iodig, ConfiguredOutputsAreDrivenLowAndToggle) {
  sim::Board b;
  b.boot([&] {
    // Latches left high beforehand: configuration must still end low.
    for (const IODig& o : kOutputs) LPC_GPIO[o.g].FIOSET = 1U << o.p;
    for (const IODig& o : kOutputs) {
      Iodig_setPinDir(LPC_GPIO, o.g, o.p, o.d);
      Iodig_setPinState(LPC_GPIO, o.g, o.p, o.s);
    }
    for (const IODig& o : kOutputs) {
      EXPECT_TRUE(b.pins().output(o.g, o.p));
      EXPECT_FALSE(b.pins().level(o.g, o.p));
      EXPECT_EQ(Iodig_getPinState(LPC_GPIO, o.g, o.p), 0);
    }
    // Two toggles per pin cover both directions and leave it low again.
    for (const IODig& o : kOutputs) {
      Iodig_setPinToggle(LPC_GPIO, o.g, o.p);
      EXPECT_TRUE(b.pins().level(o.g, o.p));
      EXPECT_EQ(Iodig_getPinState(LPC_GPIO, o.g, o.p), 1);
      Iodig_setPinToggle(LPC_GPIO, o.g, o.p);
      EXPECT_FALSE(b.pins().level(o.g, o.p));
      EXPECT_EQ(Iodig_getPinState(LPC_GPIO, o.g, o.p), 0);
    }
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

// Values such as 2 and 255 count as low and as input, so the driver must compare with 1 and not
// test for nonzero.
TEST(Iodig, OnlyOneMeansHighAndOnlyOneMeansOutput) {
  struct Row {
    uint8_t value;
    bool high, output;
  };
  const Row rows[] = {
      {GPIO_HIGH, true, true}, {GPIO_LOW, false, false}, {2, false, false}, {255, false, false}};
  sim::Board b;
  b.boot([&] {
    for (const Row& r : rows) {
      // Each row starts from a high output. A rejected value therefore has to pull the pin low and
      // turn it into an input; ignoring it would fail.
      Iodig_setPinDir(LPC_GPIO, GPIO2, 12, GPIO_OUT);
      Iodig_setPinState(LPC_GPIO, GPIO2, 12, GPIO_HIGH);
      Iodig_setPinState(LPC_GPIO, GPIO2, 12, r.value);
      EXPECT_EQ(b.pins().level(2, 12), r.high) << "setting " << int{r.value};
      Iodig_setPinDir(LPC_GPIO, GPIO2, 12, r.value);
      EXPECT_EQ(b.pins().output(2, 12), r.output) << "direction " << int{r.value};
    }
  });
  b.run_for(sim::ms(1));
  EXPECT_TRUE(b.finished());
}

// Listeners on the neighbouring pins record each change, so even a brief disturbance that is
// undone before the level checks is caught.
TEST(Iodig, SettingOrClearingAnOutputLeavesTheOtherPinsOfItsPortAlone) {
  sim::Board b;
  sim::Net line("1-wire");
  b.pins().attach(0, 21, line);
  // The listeners and the boot body capture these locals by reference, so they must outlive the
  // run.
  std::vector<bool> line_levels;
  line.listen([&](bool high) { line_levels.push_back(high); });
  int port2_changes = 0;
  for (int pin : {11, 13}) b.pins().watch(2, pin, [&](bool) { ++port2_changes; });
  b.boot([&] {
    // P0.21 holds the 1-Wire line low as an output while P0.22 toggles.
    LPC_GPIO[0].FIOCLR = 1U << 21;
    // The latch is cleared before the pin becomes an output, so it drives low from the start. The
    // OR keeps the port's other directions.
    LPC_GPIO[0].FIODIR = LPC_GPIO[0].FIODIR | (1U << 21);
    Iodig_setPinDir(LPC_GPIO, GPIO0, 22, GPIO_OUT);
    for (int i = 0; i < 20; ++i) Iodig_setPinToggle(LPC_GPIO, GPIO0, 22);
    EXPECT_FALSE(line.high());
    // And high again: releasing it is unaffected too.
    LPC_GPIO[0].FIOSET = 1U << 21;
    for (int i = 0; i < 20; ++i) Iodig_setPinToggle(LPC_GPIO, GPIO0, 22);
    EXPECT_TRUE(line.high());
    for (const IODig& o : kOutputs) Iodig_setPinDir(LPC_GPIO, o.g, o.p, GPIO_OUT);
    Iodig_setPinState(LPC_GPIO, GPIO2, 11, GPIO_HIGH);
    // Configuring the pins and raising P2.11 may count as changes themselves, so counting starts
    // afresh just before the toggles of P2.12.
    port2_changes = 0;
    for (int i = 0; i < 20; ++i) Iodig_setPinToggle(LPC_GPIO, GPIO2, 12);
    EXPECT_TRUE(b.pins().level(2, 11));
    EXPECT_FALSE(b.pins().level(2, 13));
  });
  b.run_for(sim::ms(1));
  ASSERT_TRUE(b.finished());
  // One fall and one rise, both made by the test itself; the 40 toggles of P0.22 add nothing.
  EXPECT_EQ(line_levels, (std::vector<bool>{false, true}));
  EXPECT_EQ(port2_changes, 0);
}

}  // namespace
