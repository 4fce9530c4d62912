/*
 * Classifies one Thumb-2 instruction by testing its halfwords against opcode masks, and gives its
 * cycles and flags. decode_thumb picks the 16-bit or the 32-bit decoder by the first halfword.
 * Both start from ThumbInsn's defaults, so an encoding that matches no test is a plain one-cycle
 * instruction. The first match wins, so narrow exceptions must stay ahead of the wider patterns
 * that contain them.
 */
#include "thumb_cost.h"

namespace sim {

namespace {

unsigned popcount(uint32_t v) {
  return static_cast<unsigned>(__builtin_popcount(v));
}

ThumbInsn narrow(uint16_t hw, unsigned flash_miss) {
  ThumbInsn i;
  i.size = 2;
  if ((hw & 0xF800) == 0x4800) {  // LDR literal
    i.cycles = static_cast<uint8_t>(2 + flash_miss);
    i.literal = true;
  } else if ((hw & 0xF000) == 0x5000) {  // load/store register offset
    i.cycles = 2;
    // Bits 11 to 9 select the operation: 0 to 2 are STR, STRH and STRB, the rest are loads.
    i.store = ((hw >> 9) & 7) < 3;
  } else if ((hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000 || (hw & 0xF000) == 0x9000) {
    i.cycles = 2;  // immediate and SP-relative forms, bit 11 is L
    i.store = (hw & 0x0800) == 0;
  } else if ((hw & 0xFE00) == 0xB400) {  // PUSH
    // Bit 8 stands for lr and counts as a register: PUSH {r4-r7, lr} is 0xB5F0, five bits set, so
    // 6 cycles.
    i.cycles = static_cast<uint8_t>(1 + popcount(hw & 0x1FF));
    i.store = true;
  } else if ((hw & 0xFE00) == 0xBC00) {  // POP
    i.cycles = static_cast<uint8_t>(1 + popcount(hw & 0x1FF));
    i.branch = (hw & 0x100) != 0;
  } else if ((hw & 0xF000) == 0xC000) {  // STM/LDM
    i.cycles = static_cast<uint8_t>(1 + popcount(hw & 0xFF));
    i.store = (hw & 0x0800) == 0;
  } else if ((hw & 0xFFE8) == 0xB660) {  // CPS
    i.side_effect = true;
  } else if ((hw & 0xFF00) == 0xBE00 || (hw & 0xFF00) == 0xDF00 || (hw & 0xFF00) == 0xDE00) {
    // Must precede the 0xD000 test below, which would take SVC and UDF for conditional branches
    // and lose the side effect.
    i.side_effect = true;  // BKPT, SVC, UDF
    // A nonzero low nibble is an IT instruction, and NOP and YIELD lie below 0x20; these keep the
    // defaults.
    i.branch = true;
  } else if ((hw & 0xFF0F) == 0xBF00 && (hw & 0x00F0) >= 0x20) {  // WFE, WFI, SEV
    i.side_effect = true;
  } else if ((hw & 0xF500) == 0xB100 || (hw & 0xF000) == 0xD000 || (hw & 0xF800) == 0xE000 ||
             (hw & 0xFF00) == 0x4700) {
    i.branch = true;  // CBZ/CBNZ, B<c>, B, BX/BLX
  } else if ((hw & 0xFC00) == 0x4400 && (hw & 0x0087) == 0x0087) {
    // The destination is split between bit 7 and bits 2 to 0; all four set means r15.
    i.branch = true;  // ADD/MOV to pc
  }
  return i;
}

ThumbInsn wide(uint16_t hw1, uint16_t hw2, unsigned flash_miss) {
  ThumbInsn i;
  i.size = 4;
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM (PUSH.W, POP.W)
    i.cycles = static_cast<uint8_t>(1 + popcount(hw2));
    const bool load = (hw1 & 0x0010) != 0;
    i.store = !load;
    // Bit 15 of the register list is pc.
    i.branch = load && (hw2 & 0x8000) != 0;
  } else if ((hw1 & 0xFE40) == 0xE840) {
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {  // TBB/TBH
      i.cycles = 2;
      i.branch = true;
    } else if ((hw1 & 0xFFE0) == 0xE840) {  // LDREX/STREX
      i.cycles = 2;
      i.store = (hw1 & 0x0010) == 0;
    } else {  // LDRD/STRD
      i.cycles = 3;
      i.store = (hw1 & 0x0010) == 0;
    }
  } else if ((hw1 & 0xFE00) == 0xF800) {  // single loads and stores
    const bool load = (hw1 & 0x0010) != 0;
    i.cycles = 2;
    i.store = !load;
    if (load && (hw1 & 0x000F) == 0xF) {
      i.literal = true;
      i.cycles = static_cast<uint8_t>(2 + flash_miss);
    }
    // The size field must say word: byte and halfword forms with r15 as target are memory hints,
    // not jumps.
    if (load && (hw2 >> 12) == 0xF && ((hw1 >> 5) & 3) == 2) i.branch = true;  // LDR pc
  } else if ((hw1 & 0xFFF0) == 0xFB00) {                                       // MUL, MLA, MLS
    // MUL is the form with 15 in the accumulator field and a zero operation field; MLA and MLS
    // take 2.
    i.cycles = (hw2 & 0xF000) == 0xF000 && (hw2 & 0x00F0) == 0 ? 1 : 2;
  } else if ((hw1 & 0xFF80) == 0xFB80) {  // long multiplies and divides
    // 1 and 3 are the divides, 4 and 6 the accumulating multiplies, 0 and 2 the plain long ones.
    const unsigned op1 = (hw1 >> 4) & 7;
    if (op1 == 1 || op1 == 3) {
      i.cycles = 12;
    } else if (op1 == 4 || op1 == 6) {
      i.cycles = 7;
    } else {
      i.cycles = 5;
    }
  } else if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) != 0) {
    // These system encodings share the space of the 32-bit branches, so each is picked out before
    // the final else. MRS has an empty arm for that reason: it keeps one cycle and no flags.
    if ((hw1 & 0xFFE0) == 0xF380 && (hw2 & 0xD000) == 0x8000) {  // MSR
      i.side_effect = true;
    } else if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00) {  // DSB, DMB, ISB
      i.cycles = 4;
    } else if (hw1 == 0xF3AF && (hw2 & 0xFF00) == 0x8000) {  // hints
      i.side_effect = (hw2 & 0xFF) >= 2;
    } else if ((hw1 & 0xFFE0) == 0xF3E0 && (hw2 & 0xD000) == 0x8000) {  // MRS
    } else if ((hw1 & 0xFFF0) == 0xF7F0 && (hw2 & 0xF000) == 0xA000) {  // UDF.W
      i.side_effect = true;
      i.branch = true;
    } else {
      i.branch = true;  // B.W, B<c>.W, BL
    }
  }
  return i;
}

}  // namespace

ThumbInsn decode_thumb(uint16_t hw1, uint16_t hw2, unsigned flash_miss) {
  return thumb_is_wide(hw1) ? wide(hw1, hw2, flash_miss) : narrow(hw1, flash_miss);
}

}  // namespace sim
