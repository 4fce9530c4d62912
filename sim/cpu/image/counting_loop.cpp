#include "counting_loop.h"

namespace sim {

namespace {
constexpr int kAny = -1;
// Halfwords from the head; the exit path's two are left open.
constexpr int kPattern[] = {0x9301, 0x9b01, 0x4283, 0xd301, kAny, kAny, 0x9b01, 0x3301, 0xe7f6};
constexpr size_t kLen = sizeof kPattern / sizeof kPattern[0];
}  // namespace

std::vector<uint32_t> find_counting_loops(const ElfImage& image) {
  std::vector<uint32_t> heads;
  for (const ElfImage::Segment& s : image.segments()) {
    const std::vector<uint8_t>& b = s.bytes;
    for (size_t off = 0; off + 2 * kLen <= b.size(); off += 2) {
      bool match = true;
      for (size_t i = 0; i < kLen && match; ++i) {
        const int hw = b[off + 2 * i] | (b[off + 2 * i + 1] << 8);
        match = kPattern[i] == kAny || kPattern[i] == hw;
      }
      if (match) heads.push_back(s.load_addr + static_cast<uint32_t>(off));
    }
  }
  return heads;
}

CountingLoopState counting_loop_after(uint32_t i, uint32_t k) {
  // The last pass's adds took i + k - 1 to i + k.
  const uint32_t before = i + k - 1;
  const uint32_t r = i + k;
  const uint32_t n = r >> 31;
  const uint32_t z = r == 0 ? 1 : 0;
  const uint32_t c = before == 0xFFFFFFFFU ? 1 : 0;
  const uint32_t v = before == 0x7FFFFFFFU ? 1 : 0;
  return CountingLoopState{r, before, (n << 31) | (z << 30) | (c << 29) | (v << 28)};
}

}  // namespace sim
