// The register proxies reach the models through ports filled per page at the
// first access: each board's models serve its accesses, a model mapped later
// into a served page is reached, and an address no model claims stops the run
// wherever it lies.
#include <gtest/gtest.h>

#include <cstdio>

#include "LPC17xx.h"
#include "board.h"
#include "models/pins.h"

namespace {

TEST(BusPorts, EachBoardServesTheRegistersOfItsOwnModels) {
  {
    sim::Board first;
    LPC_GPIO[0].FIODIR = 0x5;
    EXPECT_EQ(LPC_GPIO[0].FIODIR, 0x5U);
    EXPECT_TRUE(first.pins().output(0, 2));
    EXPECT_EQ(first.bus().accesses(), 2U);
  }
  // A port left from the first board would reach freed models (the sanitizer
  // build reports it).
  sim::Board second;
  EXPECT_EQ(LPC_GPIO[0].FIODIR, 0U);
  EXPECT_EQ(second.bus().accesses(), 1U);
  EXPECT_EQ(second.now(), sim::Board::kAccessCycles);
}

class Latch final : public sim::Device {
 public:
  const char* name() const override { return "latch"; }
  uint32_t read(uint32_t, unsigned) override { return value; }
  void write(uint32_t, uint32_t v, unsigned) override { value = v; }
  uint32_t value = 0;
};

TEST(BusPorts, AModelMappedIntoAServedPageIsReached) {
  sim::Board b;
  LPC_GPIO[1].FIOSET = 1U << 3;  // GPIO alone claims its page: its port is filled
  Latch latch;
  b.bus().map(LPC_GPIO_BASE + 0xA0, 4, &latch);
  hal::bus_write(LPC_GPIO_BASE + 0xA0, 0x1234, 4);
  EXPECT_EQ(latch.value, 0x1234U);
  EXPECT_EQ(hal::bus_read(LPC_GPIO_BASE + 0xA0, 4), 0x1234U);
  EXPECT_EQ(LPC_GPIO[1].FIOSET, 1U << 3);  // GPIO is still served
  EXPECT_EQ(b.bus().accesses(), 4U);
}

using BusPortsDeathTest = ::testing::TestWithParam<uint32_t>;

TEST_P(BusPortsDeathTest, AnAddressNoModelClaimsStopsTheRun) {
  const uint32_t addr = GetParam();
  char expected[96];
  std::snprintf(expected, sizeof expected, "read \\(4 bytes\\) from 0x%08x, which no model claims",
                addr);
  EXPECT_DEATH(
      {
        sim::Board b;
        LPC_GPIO[0].FIODIR = 1;  // a port of the page filled first
        (void)hal::bus_read(addr, 4);
      },
      expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BusPortsDeathTest,
                         ::testing::Values(LPC_GPIO_BASE + 0xA0,  // past GPIO, in its page
                                           0x40000000U,           // a peripheral page not modelled
                                           0xE000E800U,           // between the core's models
                                           0x50000000U));         // outside the ported regions

}  // namespace
