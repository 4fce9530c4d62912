#include "ow_search.h"

#include "debug_console.h"
#include "crc8.h"
#include "ow.h"

namespace {

// Position (1..64) of the last 0 branch taken at a discrepancy by the previous
// successful pass; 0: the next pass starts from the first device.
uint8_t nLastDiscrepancy_u8 = 0;
uint8_t doneFlag = 0;  // 1 once a pass has found the last device

}  // namespace

uint8_t ow_srch_first(RomType* rom_ptr) {
  nLastDiscrepancy_u8 = 0;
  doneFlag = 0;
  return ow_srch_next(rom_ptr);
}

uint8_t ow_srch_next(RomType* rom_ptr) {
  if (ow_reset() == 0 || doneFlag != 0) {
    nLastDiscrepancy_u8 = 0;
    return 0;
  }
  uint8_t cmd = CMD_SRCH;
  ow_write(&cmd, 1);

  uint8_t bitpos_u8 = 1;
  uint8_t byteidx_u8 = 0;
  uint8_t mask_u8 = 0x01;
  uint8_t nDiscrepancyMarker_u8 = 0;
  uint8_t nxt_b = 0;
  while (byteidx_u8 < 8) {
    uint8_t state_u8 = 0;
    if (ow_read_bit() != 0) state_u8 = 2;
    if (ow_read_bit() != 0) state_u8 |= 1;  // every remaining device sends its complement
    if (state_u8 == 3) break;               // nobody takes part any more

    uint8_t bit_b;
    if (state_u8 != 0) {
      bit_b = static_cast<uint8_t>(state_u8 >> 1);  // all remaining devices agree
    } else if (bitpos_u8 < nLastDiscrepancy_u8) {
      bit_b = (rom_ptr->b[byteidx_u8] & mask_u8) != 0 ? 1 : 0;  // the previous pass's choice
    } else {
      bit_b = bitpos_u8 == nLastDiscrepancy_u8 ? 1 : 0;
    }
    if (state_u8 == 0 && bit_b == 0) nDiscrepancyMarker_u8 = bitpos_u8;

    if (bit_b != 0) {
      rom_ptr->b[byteidx_u8] |= mask_u8;
    } else {
      rom_ptr->b[byteidx_u8] &= static_cast<uint8_t>(~mask_u8);
    }
    ow_write_bit(bit_b);  // devices with the other bit leave until the next reset

    bitpos_u8 = static_cast<uint8_t>(bitpos_u8 + 1);
    mask_u8 = static_cast<uint8_t>(mask_u8 << 1);
    if (mask_u8 == 0) {
      byteidx_u8 = static_cast<uint8_t>(byteidx_u8 + 1);
      mask_u8 = 0x01;
    }
  }

  const uint8_t crc = crc8(rom_ptr->b, 8);
  if (bitpos_u8 > 64 && crc == 0) {
    nLastDiscrepancy_u8 = nDiscrepancyMarker_u8;
    doneFlag = nLastDiscrepancy_u8 == 0 ? 1 : 0;
    nxt_b = 1;
  } else {
    nLastDiscrepancy_u8 = 0;
  }
  return nxt_b;
}

uint8_t ow_find_devices(RomType* pROM, uint8_t nDS) {
  uint8_t nDvc = 0;
  RomType ROM = {};
  if (ow_srch_first(&ROM) == 0) {
    Console_printf("Nothing");
    return 0;
  }
  do {
    // 0x and 16 lower-case digits (no 0x for zero, as the # flag has it).
    Console_printf("found: %#.16llx\n", static_cast<unsigned long long>(ROM.l));
    if (pROM != nullptr && nDvc < nDS) pROM[nDvc] = ROM;
    nDvc = static_cast<uint8_t>(nDvc + 1);
  } while (ow_srch_next(&ROM) != 0);
  return nDvc;
}
