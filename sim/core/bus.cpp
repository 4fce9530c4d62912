/*
 * Maps address ranges to models and finds the model for an access that misses the decode cache.
 * Mapping enters a range in a two-level table of 4 KB pages; a miss walks that table, copies the
 * range into its cache slot and calls the model. An access with no claimant stops the run. Page
 * ports let a caller skip the decode where a page holds just one range.
 */
#include "bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board.h"

namespace sim {

Bus::~Bus() {
  // Ports carry pointers into ranges_, which goes away with the bus, so the listener is told
  // first.
  if (ports_changed_ != nullptr) ports_changed_();
}

void Bus::map_range(uint32_t base, uint32_t size, Device* dev, const Fns& fns) {
  for (const Range& r : ranges_) {
    if (base < r.base + r.size && r.base < base + size) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "bus: %s at 0x%08x overlaps %s at 0x%08x", dev->name(), base,
                    r.dev->name(), r.base);
      fatal(msg);
    }
  }
  // Pages and ports keep pointers to the stored element; a deque leaves them valid when it grows
  // at the end.
  ranges_.push_back(
      Range{base, size, dev, fns.read, fns.write, fns.counted_read, fns.counted_write});
  const Range* r = &ranges_.back();
  // Inclusive and 64 bits wide, so it cannot wrap: base 0xE000E010 with size 0x10 ends at
  // 0xE000E01F and enters only page 0xE000E, at top 0xE00, entry 0x0E.
  const uint64_t last = static_cast<uint64_t>(base) + size - 1;
  for (uint64_t page = base >> 12; page <= last >> 12; ++page) {
    auto& top = (*pages_)[page >> 8];
    if (!top) top = std::make_unique<std::array<std::unique_ptr<Page>, 256>>();
    auto& entry = (*top)[page & 0xFF];
    if (!entry) entry = std::make_unique<Page>();
    entry->push_back(r);
  }
  if (ports_changed_ != nullptr) ports_changed_();
}

void Bus::unclaimed(uint32_t addr, bool write, unsigned size, uint32_t value) {
  char msg[160];
  if (write) {
    std::snprintf(msg, sizeof msg,
                  "bus: write of 0x%08x (%u bytes) to 0x%08x, which no model claims", value, size,
                  addr);
  } else {
    std::snprintf(msg, sizeof msg, "bus: read (%u bytes) from 0x%08x, which no model claims", size,
                  addr);
  }
  fatal(msg);
}

const Bus::Range& Bus::decode_miss(uint32_t addr, bool write, unsigned size, uint32_t value) {
  // find() does not return for an unclaimed address, so a slot is filled only with a real range.
  const Range& r = find(addr, write, size, value);
  cache_[slot_of(addr)] = r;
  return r;
}

uint32_t Bus::read_miss(uint32_t addr, unsigned size) {
  const Range& r = decode_miss(addr, false, size, 0);
  return r.read(r.dev, addr - r.base, size);
}

void Bus::write_miss(uint32_t addr, uint32_t value, unsigned size) {
  const Range& r = decode_miss(addr, true, size, value);
  r.write(r.dev, addr - r.base, value, size);
}

const Bus::Page* Bus::page_of(uint32_t addr) const {
  const auto& top = (*pages_)[addr >> 20];
  return top ? (*top)[(addr >> 12) & 0xFF].get() : nullptr;
}

const Bus::Range* Bus::claimant(uint32_t addr) const {
  const Page* page = page_of(addr);
  if (page == nullptr) return nullptr;
  // An address below the base wraps to a huge offset, so one comparison checks both bounds.
  const auto it = std::find_if(page->begin(), page->end(),
                               [addr](const Range* r) { return addr - r->base < r->size; });
  return it == page->end() ? nullptr : *it;
}

bool Bus::claims(uint32_t addr) const {
  return claimant(addr) != nullptr;
}

bool Bus::read_is_quiet(uint32_t addr) const {
  const Range& hit = cache_[slot_of(addr)];
  const Range* r = addr - hit.base < hit.size ? &hit : claimant(addr);
  return r != nullptr && r->dev->read_is_quiet(addr - r->base);
}

Bus::Port Bus::page_port(uint32_t addr) const {
  const Page* page = page_of(addr);
  // An unclaimed page also gets the decoding port, whose access then reports the address.
  if (page == nullptr || page->size() != 1) return decoding_port();
  const Range* r = page->front();
  return Port{r->counted_read, r->counted_write, r};
}

Bus::Port Bus::decoding_port() {
  return Port{&counted_read_any, &counted_write_any, nullptr};
}

uint32_t Bus::counted_read_any(const void*, uint32_t addr, unsigned size) {
  Board& b = Board::get();
  // The model is read before time moves, so events fired by the charge cannot alter this value.
  const uint32_t v = b.bus().read(addr, size);
  b.access();
  return v;
}

void Bus::counted_write_any(const void*, uint32_t addr, uint32_t value, unsigned size) {
  Board& b = Board::get();
  b.bus().write(addr, value, size);
  b.access();
}

}  // namespace sim
