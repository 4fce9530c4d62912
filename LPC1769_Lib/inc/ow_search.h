// SEARCH ROM over the 1-Wire bus: finds the ROM codes of every device, in
// ascending order of their codes compared from the first bit on the wire.
// Nothing else may use the bus between the passes of one search.
#pragma once

#include <cstdint>

#include "romtype.h"

#define CMD_SRCH 0xF0  // SEARCH ROM

// Starts a new search and runs its first pass: 1 with the first code in
// *rom_ptr, or 0.
uint8_t ow_srch_first(RomType* rom_ptr);
// One more pass: 1 with the next code in *rom_ptr (which must hold the code of
// the previous pass), or 0 when there is none or the pass failed.
uint8_t ow_srch_next(RomType* rom_ptr);
// Searches the whole bus, lists every device on the debug console, stores the
// first nDS codes into pROM (unless it is null) and returns how many answered.
uint8_t ow_find_devices(RomType* pROM, uint8_t nDS);
