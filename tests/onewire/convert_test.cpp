// The pure helpers of the 1-Wire bus: CRC-8 and the raw-to-Celsius rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crc8.h"
#include "ow_ds18b20.h"

namespace {

TEST(Crc8, CheckValuesAndSelfCheckingBlocks) {
  struct Case {
    std::vector<uint8_t> data;
    uint8_t crc;
  };
  const Case cases[] = {
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
      {{'a', 'b', 'c'}, 0x42},
      {std::vector<uint8_t>(9, 0xFF), 0x63},  // a sensor that stopped answering
      {std::vector<uint8_t>(9, 0x00), 0x00},
      {{}, 0x00},
      // A ROM code and a scratchpad that end with their own CRC-8.
      {{0x28, 0xA4, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00},
      {{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}, 0x00},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = c.data;
    if (d.size() == 8) d[7] = crc8(d.data(), 7);  // complete the ROM code
    EXPECT_EQ(crc8(d.data(), static_cast<uint16_t>(d.size())), c.crc) << d.size() << " bytes";
  }
  // Any single flipped bit of a good scratchpad breaks the check.
  uint8_t pad[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
  for (int bit = 0; bit < 72; ++bit) {
    pad[bit / 8] ^= static_cast<uint8_t>(1U << (bit % 8));
    EXPECT_NE(crc8(pad, 9), 0) << "bit " << bit;
    pad[bit / 8] ^= static_cast<uint8_t>(1U << (bit % 8));
  }
}

TEST(RawToFloat, DataSheetTableAndTheFourBitSignRule) {
  const struct {
    uint16_t raw;
    float celsius;
  } cases[] = {
      {0x07D0, 125.0F},
      {0x0550, 85.0F},
      {0x0191, 25.0625F},
      {0x00A2, 10.125F},
      {0x0008, 0.5F},
      {0x0000, 0.0F},
      {0xFFF8, -0.5F},
      {0xFF5E, -10.125F},
      {0xFE6F, -25.0625F},
      {0xFC90, -55.0F},
      {0xFFFF, -0.0625F},
      // Any of bits 15..12 makes the reading negative.
      {0x0800, 128.0F},
      {0x0FFF, 255.9375F},
      {0x1000, -3840.0F},
      {0x8000, -2048.0F},
  };
  for (const auto& c : cases) {
    float t = 1234.0F;
    ow_rawToFloat(c.raw, &t);
    EXPECT_EQ(t, c.celsius) << std::hex << c.raw;
  }
}

}  // namespace
