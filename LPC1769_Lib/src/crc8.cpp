/*
 * Folds the input into the CRC bit by bit, low bit first; zero length returns CRC8INIT.
 */
#include "crc8.h"

// cppcheck-suppress constParameter ; the interface takes a plain byte pointer
uint8_t crc8(uint8_t* data_in, uint16_t nbyteRead) {
  uint8_t crc = CRC8INIT;
  for (uint16_t uCnt = 0; uCnt != nbyteRead; ++uCnt) {
    uint8_t data = data_in[uCnt];
    for (uint8_t bitCnt = 0; bitCnt < 8; ++bitCnt) {
      const uint8_t bitBck = (crc ^ data) & 0x01U;
      // Shifted right, 0x18 becomes 0x0C; with 0x80 added, the feedback is 0x8C.
      if (bitBck == 1) crc ^= CRC8POLY;
      crc = static_cast<uint8_t>(crc >> 1);
      if (bitBck == 1) crc |= 0x80U;
      data = static_cast<uint8_t>(data >> 1);
    }
  }
  return crc;
}
