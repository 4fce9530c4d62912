// The simulated board's address map: each peripheral model claims the address
// range of its register block, exactly as on the chip's memory map.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;
  // `offset` is from the start of the claimed range; size is 1, 2 or 4 bytes.
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // True when a read of the register at `offset`, made now, changes nothing in
  // the model (no flag cleared, no FIFO popped) and would return the same value
  // until the board's next event or the next write to the model. The image
  // backend may then repeat a polling loop's iterations at once. A model
  // answers true only where both hold; the default is the safe false.
  virtual bool read_is_quiet(uint32_t /*offset*/) const { return false; }
};

class Bus {
 public:
  Bus() = default;
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Claims [base, base + size) for `dev`. The access functions are made for
  // the model's own class: for a final class they call its read and write
  // directly (the compiler can inline them there), without the virtual call.
  // The counted ones are defined in board.h, which the caller includes.
  template <class D>
  void map(uint32_t base, uint32_t size, D* dev) {
    map_range(base, size, dev,
              Fns{&read_of<D>, &write_of<D>, &counted_read_of<D>, &counted_write_of<D>});
  }

  // A register access as the firmware compiled for the host makes it: the
  // model serves it and the running context is charged its cost
  // (Board::access). A port serves one 4 KB page: `ctx` is the claiming
  // model's range, whose functions check that the address is inside it.
  using CountedRead = uint32_t (*)(const void* ctx, uint32_t addr, unsigned size);
  using CountedWrite = void (*)(const void* ctx, uint32_t addr, uint32_t value, unsigned size);
  struct Port {
    CountedRead read;
    CountedWrite write;
    const void* ctx;
  };
  // The port for the page of `addr`: the claiming model's own functions when
  // one model claims all that the page holds, else a decode of each access.
  Port page_port(uint32_t addr) const;
  // The decoding port, good for any address.
  static Port decoding_port();
  // Called when a port handed out may no longer be right: a range is mapped,
  // or the bus goes away. One listener; null for none.
  void on_ports_changed(void (*fn)()) { ports_changed_ = fn; }
  // A hit in the decode cache goes straight to the model; a miss takes the
  // whole access out of line, so that the hit path saves no registers.
  uint32_t read(uint32_t addr, unsigned size) {
    ++accesses_;
    const Range& r = cache_[slot_of(addr)];
    if (addr - r.base >= r.size) [[unlikely]] {
      return read_miss(addr, size);
    }
    return r.read(r.dev, addr - r.base, size);
  }
  void write(uint32_t addr, uint32_t value, unsigned size) {
    ++accesses_;
    const Range& r = cache_[slot_of(addr)];
    if (addr - r.base >= r.size) [[unlikely]] {
      write_miss(addr, value, size);
      return;
    }
    r.write(r.dev, addr - r.base, value, size);
  }
  uint64_t accesses() const { return accesses_; }
  // True when a model claims the byte at `addr`.
  bool claims(uint32_t addr) const;
  // The claiming model's Device::read_is_quiet for `addr` (false where no
  // model claims it).
  bool read_is_quiet(uint32_t addr) const;

 private:
  using ReadFn = uint32_t (*)(Device* dev, uint32_t offset, unsigned size);
  using WriteFn = void (*)(Device* dev, uint32_t offset, uint32_t value, unsigned size);
  template <class D>
  static uint32_t read_of(Device* dev, uint32_t offset, unsigned size) {
    return static_cast<D*>(dev)->read(offset, size);
  }
  template <class D>
  static void write_of(Device* dev, uint32_t offset, uint32_t value, unsigned size) {
    static_cast<D*>(dev)->write(offset, value, size);
  }
  template <class D>
  static uint32_t counted_read_of(const void* range, uint32_t addr, unsigned size);
  template <class D>
  static void counted_write_of(const void* range, uint32_t addr, uint32_t value, unsigned size);
  // The counted access of any address, through the decode.
  static uint32_t counted_read_any(const void*, uint32_t addr, unsigned size);
  static void counted_write_any(const void*, uint32_t addr, uint32_t value, unsigned size);
  struct Fns {
    ReadFn read;
    WriteFn write;
    CountedRead counted_read;
    CountedWrite counted_write;
  };
  void map_range(uint32_t base, uint32_t size, Device* dev, const Fns& fns);
  struct Range {
    uint32_t base;
    uint32_t size;
    Device* dev;
    ReadFn read;
    WriteFn write;
    CountedRead counted_read;
    CountedWrite counted_write;
  };
  // Direct-mapped cache of decoded ranges: a slot holds the range that served
  // the last address hashed to it, and serves every address inside it. The
  // hash spreads the 16-byte blocks of one page over distinct slots and moves
  // each page's blocks by a page-dependent amount, so that the hot registers
  // of different models rarely share a slot. An empty slot has size 0.
  static constexpr unsigned kCacheSlots = 256;
  static unsigned slot_of(uint32_t addr) {
    const uint32_t page = addr >> 12;
    return ((page * 0x9E3779B1U) >> 24 ^ (addr >> 4)) & (kCacheSlots - 1);
  }
  // Decode through the page table, fill the cache slot, then access.
  uint32_t read_miss(uint32_t addr, unsigned size);
  void write_miss(uint32_t addr, uint32_t value, unsigned size);
  const Range& decode_miss(uint32_t addr, bool write, unsigned size, uint32_t value);
  // Ranges that touch one 4 KB page of the address space.
  using Page = std::vector<const Range*>;
  const Range& find(uint32_t addr, bool write, unsigned size, uint32_t value) {
    const Range* r = claimant(addr);
    if (r == nullptr) unclaimed(addr, write, size, value);
    return *r;
  }
  // The ranges that touch the page of `addr`, or nullptr for none.
  const Page* page_of(uint32_t addr) const;
  // The range that holds `addr`, or nullptr.
  const Range* claimant(uint32_t addr) const;
  [[noreturn]] void unclaimed(uint32_t addr, bool write, unsigned size, uint32_t value);
  std::array<Range, kCacheSlots> cache_{};
  std::deque<Range> ranges_;
  // On the heap: 32 KB in the board would put its hot fields far apart.
  using PageTable = std::array<std::unique_ptr<std::array<std::unique_ptr<Page>, 256>>, 4096>;
  std::unique_ptr<PageTable> pages_ = std::make_unique<PageTable>();
  uint64_t accesses_ = 0;
  void (*ports_changed_)() = nullptr;
};

// Stops the run with a message: a model saw something the chip does not do,
// or the firmware did something the board cannot serve.
[[noreturn]] void fatal(const std::string& message);

}  // namespace sim
