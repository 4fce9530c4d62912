// The serial layer's counting wait as the compiler emits it, recognised in an
// image so the backend can run many of its passes at once with the same
// result as executing them:
//
//   head: str  r3, [sp, #4]     i = r3
//         ldr  r3, [sp, #4]
//         cmp  r3, r0           i < passes ?
//         bcc  body
//         ...                   (the exit path)
//   body: ldr  r3, [sp, #4]
//         adds r3, #1
//         b    head
//
// A pass changes r3 (+1), the word at sp+4 and the flags of the adds, and
// nothing else; its cycles are those of its two blocks and two branches.
#pragma once

#include <cstdint>
#include <vector>

#include "elf_image.h"

namespace sim {

inline constexpr uint32_t kCountingLoopBody = 0xC;  // body's offset from the head

// Heads of every copy of the loop in the image's flash segments.
std::vector<uint32_t> find_counting_loops(const ElfImage& image);

// The state after `k` more passes from a head where r3 holds `i` (k <= passes - i).
struct CountingLoopState {
  uint32_t r3;
  uint32_t stored;  // the word at sp+4
  uint32_t nzcv;    // APSR flags, bits 31..28
};
CountingLoopState counting_loop_after(uint32_t i, uint32_t k);

}  // namespace sim
