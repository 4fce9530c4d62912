// The Cortex-M3 cycle model of the image backend, per Thumb-2 instruction.
//
// Model (the budget tool's, applied to straight-line execution):
// - data processing, moves, compares, IT, MSR/MRS, CPS, hints: 1; MUL 1,
//   MLA/MLS 2, SMULL/UMULL 5, SMLAL/UMLAL 7, SDIV/UDIV 12 (their worst case);
// - LDR/STR of one register 2, LDRD/STRD 3, LDM/STM/PUSH/POP 1 + one a
//   register; TBB/TBH 2; barriers 4;
// - a load from a literal pool in flash misses the data buffer: the flash
//   access time less one more;
// - a taken branch (anything that does not fall through to the next
//   instruction: B, BL, BX, POP/LDR into pc, TBB) costs the pipeline refill of
//   3 and a flash line miss (the flash access time less one) on top; the
//   backend charges it when the next block starts elsewhere than where the
//   previous one ended. The flash accelerator keeps the last few 16-byte lines
//   fetched (LineBuffer, four here): a branch to one of them waits for no
//   flash access and its refill is 2, so a tight loop runs from the buffers
//   (the serial layer's counting loop: 14 cycles a pass, as its calibration
//   of 7140 passes a millisecond assumes).
// The budget tool charges every taken branch its miss (a worst case for its
// deadlines); this model is meant for elapsed time and credits the buffers.
// Known error against the chip: pipelined neighbouring loads and stores (1
// cycle each there) are charged 2; divides are charged their worst case;
// instructions skipped in an IT block are charged as if they executed;
// sequential flash line fetches are taken as hidden by the prefetcher;
// APB bridge wait states are not modelled. On the station's code paths this
// makes the model a few per cent slow, never fast: loops measure long.
// Measured against the firmware's own time keeping: the counting wait takes
// 7140 x 14 = 99,960 cycles for its millisecond; the heartbeat comes every
// 0.96 s as on the host build (149 of 158 LastCall values over 150 s of PID
// control, the same distribution); the acquisition cycle is 1.314 s against
// the host build's 1.313 s, and the menu's redraw 1.33 s against 1.27 s
// (the 1-Wire interrupts' real cost stretches its counted waits by ~5 %).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace sim {

struct ThumbInsn {
  uint8_t size = 2;          // bytes
  uint8_t cycles = 1;        // without the branch refill
  bool store = false;        // writes memory
  bool side_effect = false;  // changes core state beyond registers (MSR, CPS, SVC, BKPT, WFI)
  bool literal = false;      // loads from a literal pool
  bool branch = false;       // may transfer control
};

// Decodes the instruction whose first halfword is `hw1` and second `hw2`
// (ignored for a 16-bit instruction). `flash_miss` is the flash access time
// less one, in cycles.
ThumbInsn decode_thumb(uint16_t hw1, uint16_t hw2, unsigned flash_miss);

// The flash accelerator's buffers of recently fetched 16-byte lines.
class LineBuffer {
 public:
  static constexpr unsigned kLines = 4;
  bool holds(uint32_t addr) const {
    const uint32_t line = addr >> 4;
    return std::find(std::begin(lines_), std::end(lines_), line) != std::end(lines_);
  }
  // The line of `addr` has been fetched: it replaces the oldest one.
  void fetch(uint32_t addr) {
    const uint32_t line = addr >> 4;
    if (holds(addr)) return;
    last_ = (last_ + 1) % kLines;
    lines_[last_] = line;
  }

 private:
  uint32_t lines_[kLines] = {~0U, ~0U, ~0U, ~0U};
  unsigned last_ = 0;
};

// True when `hw1` starts a 32-bit instruction.
constexpr bool thumb_is_wide(uint16_t hw1) {
  return (hw1 >> 11) == 0x1D || (hw1 >> 11) == 0x1E || (hw1 >> 11) == 0x1F;
}

}  // namespace sim
