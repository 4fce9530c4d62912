#include "ow_ds18b20.h"

#include "crc8.h"
#include "ow.h"

namespace {

uint8_t wr_buf[2 + DS1820_ADDR_LEN];  // select command, ROM code, function command
uint8_t read_buf[DS1820_SCRPADMEM_LEN + 1];

// The command frame for `function`: 10 bytes with a ROM code, 2 without.
uint16_t frame(RomType* addr, uint8_t function) {
  if (addr == nullptr) {
    wr_buf[0] = CMD_SKIP;
    wr_buf[1] = function;
    return 2;
  }
  wr_buf[0] = CMD_MATCH;
  for (uint16_t i = 0; i < DS1820_ADDR_LEN; ++i) {
    wr_buf[1 + i] = addr->b[i];
  }
  wr_buf[1 + DS1820_ADDR_LEN] = function;
  return 2 + DS1820_ADDR_LEN;
}

// Fixed bits of the configuration register: bit 7 reads 0, bits 0-4 read 1.
constexpr uint8_t kConfigFixedMask = 0x9F;
constexpr uint8_t kConfigFixedBits = 0x1F;
// The measuring range, -55 to +125 degC, in sixteenths of a degree.
constexpr int16_t kRawMin = -55 * 16;
constexpr int16_t kRawMax = 125 * 16;

// A scratchpad that passed CRC-8 yet no DS18B20 sends: a line held low reads
// as nine zero bytes with a valid CRC, and a corrupted frame can pass CRC-8
// by chance. Both show as a wrong configuration byte or a temperature out of
// range.
bool plausible(const uint8_t* pad) {
  if ((pad[DS1820_REG_CONFIG] & kConfigFixedMask) != kConfigFixedBits) return false;
  const auto raw = static_cast<int16_t>(pad[DS1820_REG_TEMPLSB] | (pad[DS1820_REG_TEMPMSB] << 8));
  return raw >= kRawMin && raw <= kRawMax;
}

}  // namespace

uint8_t ow_read_temp(volatile uint16_t* result, RomType* addr) {
  if (ow_reset() == 0) return DS1820_ERR_PRESENCE;
  ow_write(wr_buf, frame(addr, CMD_CONV));
  if (ow_wait_conv() == 0) return DS1820_ERR_CONVERSION;

  if (ow_reset() == 0) return DS1820_ERR_PRESENCE;
  ow_write(wr_buf, frame(addr, CMD_READ));
  ow_read(read_buf, DS1820_SCRPADMEM_LEN);
  if (crc8(read_buf, DS1820_SCRPADMEM_LEN) != 0) return DS1820_ERR_CRC;
  if (!plausible(read_buf)) return DS1820_ERR_CRC;

  *result =
      static_cast<uint16_t>(read_buf[DS1820_REG_TEMPLSB] | (read_buf[DS1820_REG_TEMPMSB] << 8));
  return DS1820_OK;
}

void ow_rawToFloat(uint16_t tempraw, float* temp) {
  const bool negative = (tempraw & 0xF000U) != 0;
  const uint16_t taux = negative ? static_cast<uint16_t>(0x10000U - tempraw) : tempraw;
  float faux = static_cast<float>(taux >> 4) + static_cast<float>(taux & 0x0FU) * 0.0625F;
  if (negative) faux = -faux;
  *temp = faux;
}
