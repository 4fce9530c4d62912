// Dallas/Maxim 1-Wire CRC-8: x^8 + x^5 + x^4 + 1, least significant bit
// first, initial value 0, no final XOR. A block that ends with its own CRC-8
// gives 0.
#pragma once

#include <cstdint>

#define CRC8INIT 0x00
#define CRC8POLY 0x18  // feedback constant of the polynomial's x^5 and x^4 terms

uint8_t crc8(uint8_t* data_in, uint16_t nbyteRead);
