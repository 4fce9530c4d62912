// DS18B20 measurement over the 1-Wire bit engine: convert, wait for the end
// of the conversion, read and check the scratchpad.
#pragma once

#include <cstdint>

#include "romtype.h"

#define CMD_MATCH 0x55  // MATCH ROM: the 8 ROM bytes that follow select one device
#define CMD_SKIP 0xCC   // SKIP ROM: address every device
#define CMD_CONV 0x44   // CONVERT T
#define CMD_READ 0xBE   // READ SCRATCHPAD

#define DS1820_ADDR_LEN 8
#define DS1820_SCRPADMEM_LEN 9
#define DS1820_REG_TEMPLSB 0
#define DS1820_REG_TEMPMSB 1
#define DS1820_REG_CONFIG 4

// Result codes of ow_read_temp.
#define DS1820_OK 0
#define DS1820_ERR_CRC 1         // scratchpad CRC-8 mismatch, or contents no DS18B20 sends
#define DS1820_ERR_PRESENCE 2    // no presence pulse at the first or the second reset
#define DS1820_ERR_CONVERSION 3  // the conversion did not end within OW_CONV_MAX_SLOTS

// One measurement of the sensor at addr (or of the only sensor when addr is
// null). Stores the raw reading (1/16 degC, two's complement) only on success.
uint8_t ow_read_temp(volatile uint16_t* result, RomType* addr);
// Degrees Celsius for a raw reading; negative when any of bits 15..12 is set.
void ow_rawToFloat(uint16_t tempraw, float* temp);
