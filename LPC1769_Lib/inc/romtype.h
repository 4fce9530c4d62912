// A 64-bit 1-Wire ROM code seen as one little-endian number, as the eight
// bytes in bus order (b[0] first on the wire), and as family code, serial
// number and CRC-8.
#pragma once

#include <cstdint>

union RomType {
  uint64_t l;
  uint8_t b[8];
  struct {
    uint8_t family;   // byte 0
    uint8_t addr[6];  // bytes 1..6: serial number
    uint8_t crc;      // byte 7: CRC-8 of bytes 0..6
  } s;
};
static_assert(sizeof(RomType) == 8);
