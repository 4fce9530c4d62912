/*
 * Runs a firmware image on Unicorn's ARM core and keeps the board's clock, interrupts and
 * peripherals in step with it. run_until starts the core; a hook at the start of a block charges
 * its cycles to the board and stops the core when the deadline, a fault or an interrupt is due.
 * Exception entry and return are carried out here on the stacked frames, and peripheral accesses
 * are passed to the board's bus. Loops that only wait are advanced in bulk. reset() must succeed
 * before run_until, since it loads flash and sets the first stack pointer and program counter.
 */
#include "image_backend.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>

#include "board.h"
#include "console.h"
#include "core_models.h"
#include "counting_loop.h"
#include "cpu.h"
#include "thumb_cost.h"

namespace sim {

namespace {

constexpr uint32_t kFlashBase = 0x00000000;
constexpr uint32_t kFlashSize = 512 * 1024;
struct RamRegion {
  uint32_t base;
  uint32_t size;
};
// ram_ holds one host buffer per entry in this order, so ram_to_read uses one index for both.
constexpr RamRegion kRam[] = {{0x10000000, 32 * 1024}, {0x2007C000, 32 * 1024}};
// Peripheral windows served by the board's bus: APB0 and APB1, AHB, the
// fast GPIO block, and the private peripheral bus with the System Control
// Space.
constexpr RamRegion kMmio[] = {
    {0x40000000, 0x100000}, {0x50000000, 0x200000}, {0x2009C000, 0x4000}, {0xE0000000, 0x100000}};

constexpr int kExcHardFault = 3;
constexpr uint32_t kEntryCycles = 12;      // stacking and vector fetch
constexpr uint32_t kExitCycles = 10;       // unstacking
constexpr uint32_t kRefill = 3;            // pipeline refill after a taken branch
constexpr uint32_t kRefillBuffered = 2;    // the same with the target line buffered
constexpr uint32_t kRamBase = 0x10000000;  // code above flash has no wait states
constexpr uint32_t kXpsrT = 1U << 24;
// Set in a stacked xPSR when enter() put a padding word above the frame; exception_return reads it
// to drop that word again.
constexpr uint32_t kXpsrAlign = 1U << 9;
constexpr uint32_t kXpsrFlags = 0xF8000000;  // N, Z, C, V, Q
constexpr uint32_t kFlashCfg = 0x400FC000;
constexpr uint32_t kVtor = 0xE000ED08;
// The ARM semihosting operations that semihost() answers, passed in r0.
constexpr uint32_t kSysOpen = 0x01;
constexpr uint32_t kSysWritec = 0x03;
constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysWrite = 0x05;

// Unicorn's exception numbers (those of the core it builds on).
constexpr uint32_t kIntUndefined = 1;
constexpr uint32_t kIntSvc = 2;
constexpr uint32_t kIntPrefetchAbort = 3;
constexpr uint32_t kIntDataAbort = 4;
constexpr uint32_t kIntBkpt = 7;
constexpr uint32_t kIntExceptionExit = 8;
constexpr uint32_t kIntNoCoprocessor = 17;
constexpr uint32_t kIntInvalidState = 18;
constexpr uint32_t kIntUnaligned = 22;

// The registers compared between two passes of a loop. PC is not among them, as both snapshots are
// taken at the same block head.
const int kLoopRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                         UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                         UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
constexpr size_t kNumLoopRegs = sizeof kLoopRegs / sizeof kLoopRegs[0];

[[noreturn]] void uc_failed(const char* what, uc_err e) {
  fatal(std::string("image: ") + what + ": " + uc_strerror(e));
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) uc_failed(what, e);
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace

ImageBackend::ImageBackend(Board& board, const ElfImage& image, Console* console)
    : board_(board), image_(image), console_(console) {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
        "uc_open");
  // Unicorn ignores the model (it runs an M33's instruction set); set anyway.
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
  check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  for (const RamRegion& r : kRam) {
    // Unicorn works on this very buffer, which is what lets ram_to_read and ram_to_write go round
    // the engine.
    ram_.push_back(std::make_unique<uint8_t[]>(r.size));  // zeroed, as the core maps it
    check(uc_mem_map_ptr(uc_, r.base, r.size, UC_PROT_ALL, ram_.back().get()), "map SRAM");
  }
  for (const RamRegion& r : kMmio) {
    // Unicorn keeps the window's address as the callback argument, so each one is allocated
    // separately and stays put when windows_ grows.
    windows_.push_back(std::make_unique<Window>(Window{this, r.base}));
    check(uc_mmio_map(uc_, r.base, r.size, mmio_read, windows_.back().get(), mmio_write,
                      windows_.back().get()),
          "map peripherals");
  }
  // One handle is reused for the hooks because none is removed singly. The range 1 to 0, with
  // begin above end, makes a hook cover every address.
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_hook), this, 1, 0),
        "interrupt hook");
  check(
      uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_hook), this, 1, 0),
      "invalid-access hook");
  uc_ctl_exits_disable(uc_);
  counting_heads_ = find_counting_loops(image_);
}

ImageBackend::~ImageBackend() {
  // Detaches only if this backend is still the installed one; another may have taken its place.
  if (board_.backend() == this) board_.set_backend(nullptr);
  // Closed here in the body, while the SRAM buffers and windows that the engine points to still
  // exist.
  if (uc_ != nullptr) uc_close(uc_);
}

// Loads the image and sets the core at its reset vector. On false, *why holds the reason and the
// board's backend has not been set.
bool ImageBackend::reset(std::string* why) {
  for (const ElfImage::Segment& s : image_.segments()) {
    if (s.bytes.empty()) continue;
    if (s.load_addr + s.bytes.size() > kFlashBase + kFlashSize) {
      *why = "a loadable segment at " + hex(s.load_addr) + " lies outside the 512 KB flash";
      return false;
    }
    // uc_mem_write ignores the page protection, so it can fill flash that is mapped without write
    // permission.
    check(uc_mem_write(uc_, s.load_addr, s.bytes.data(), s.bytes.size()), "load flash");
  }
  // The boot ROM starts user code only when the first eight vector words sum
  // to zero; otherwise the chip stays in its boot loader.
  uint32_t vectors[8];
  check(uc_mem_read(uc_, 0, vectors, sizeof vectors), "read vectors");
  const uint32_t sum = std::accumulate(std::begin(vectors), std::end(vectors), 0U);
  // Taking the sum from word 7 brings the total to zero: with a sum of 0x10 and word 7 at 0, the
  // message asks for 0xfffffff0.
  if (sum != 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "the vector table's first eight words sum to 0x%08x, not 0: the boot ROM does "
                  "not start the image (word 7 should be 0x%08x)",
                  sum, vectors[7] - sum);
    *why = buf;
    return false;
  }
  // Word 0 of the vector table is the initial main stack pointer and word 1 the reset handler.
  set_reg(UC_ARM_REG_MSP, vectors[0]);
  set_reg(UC_ARM_REG_PC, vectors[1] | 1U);
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  // Makes the first block look like a continuation, so it is not charged a branch refill.
  last_end_ = vectors[1] & ~1U;
  board_.set_backend(this);
  return true;
}

// ---- Registers and memory ----

uint32_t ImageBackend::reg(int uc_reg) {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void ImageBackend::set_reg(int uc_reg, uint32_t v) {
  // Either write makes the Cpu's copy of the masks stale; takeable_now reloads it through
  // sync_masks.
  if (uc_reg == UC_ARM_REG_BASEPRI || uc_reg == UC_ARM_REG_PRIMASK) masks_fresh_ = false;
  check(uc_reg_write(uc_, uc_reg, &v), "register write");
}

// Reads N registers in one engine call, ids[i] into out[i]. Both arrays must have the same length,
// which the template enforces.
template <size_t N>
void ImageBackend::regs(const int (&ids)[N], uint32_t (&out)[N]) {
  void* ptrs[N];
  for (size_t i = 0; i < N; ++i) ptrs[i] = &out[i];
  check(uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, static_cast<int>(N)), "register read");
}

template <size_t N>
void ImageBackend::set_regs(const int (&ids)[N], const uint32_t (&values)[N]) {
  void* ptrs[N];
  for (size_t i = 0; i < N; ++i) ptrs[i] = const_cast<uint32_t*>(&values[i]);
  check(uc_reg_write_batch(uc_, const_cast<int*>(ids), ptrs, static_cast<int>(N)),
        "register write");
}

// Target memory is little-endian, as is the host's copy of SRAM.
static_assert(std::endian::native == std::endian::little);

// Returns null unless the whole range lies in one SRAM block. An address below the base wraps to a
// huge unsigned difference, so one comparison covers both ends, and testing the size first keeps
// the right side from wrapping. For 4 bytes in the block at 0x10000000 the last address accepted
// is 0x10007FFC.
const uint8_t* ImageBackend::ram_to_read(uint32_t addr, size_t size) const {
  for (size_t i = 0; i < std::size(kRam); ++i) {
    if (size <= kRam[i].size && addr - kRam[i].base <= kRam[i].size - size) {
      return ram_[i].get() + (addr - kRam[i].base);
    }
  }
  return nullptr;
}

uint8_t* ImageBackend::ram_to_write(uint32_t addr, size_t size) {
  // Once code has run from RAM, direct writes are refused. write32 then goes through uc_mem_write,
  // so the engine hears of changes to memory it may have translated.
  return ram_code_ ? nullptr : const_cast<uint8_t*>(ram_to_read(addr, size));
}

bool ImageBackend::read32(uint32_t addr, uint32_t* v) {
  return read_memory(addr, v, 4);
}

bool ImageBackend::write32(uint32_t addr, uint32_t v) {
  if (uint8_t* p = ram_to_write(addr, 4)) {
    std::memcpy(p, &v, 4);
    return true;
  }
  // The SRAM test comes first because uc_mem_write would also change flash; outside SRAM the write
  // is refused with false.
  return ram_to_read(addr, 4) != nullptr && uc_mem_write(uc_, addr, &v, 4) == UC_ERR_OK;
}

// SRAM is read from the host's copy; flash and the rest through the core.
bool ImageBackend::read_memory(uint32_t addr, void* out, size_t size) {
  if (const uint8_t* p = ram_to_read(addr, size)) {
    std::memcpy(out, p, size);
    return true;
  }
  return uc_mem_read(uc_, addr, out, size) == UC_ERR_OK;
}

namespace {
int uc_reg_of(CoreReg r) {
  // Indexed by the enumerator's value, so the order must be that of CoreReg.
  static const int map[] = {
      UC_ARM_REG_R0,      UC_ARM_REG_R1,     UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
      UC_ARM_REG_R5,      UC_ARM_REG_R6,     UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
      UC_ARM_REG_R10,     UC_ARM_REG_R11,    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
      UC_ARM_REG_PC,      UC_ARM_REG_XPSR,   UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_CONTROL,
      UC_ARM_REG_BASEPRI, UC_ARM_REG_PRIMASK};
  return map[static_cast<size_t>(r)];
}
}  // namespace

uint32_t ImageBackend::read_reg(CoreReg r) {
  return reg(uc_reg_of(r));
}

void ImageBackend::write_reg(CoreReg r, uint32_t value) {
  set_reg(uc_reg_of(r), value);
}

// Calls `fn` just before the instruction at `addr` runs; a range that begins and ends at `addr`
// hooks that address alone.
void ImageBackend::on_reach(uint32_t addr, std::function<void(const uint32_t*)> fn) {
  reaches_.push_back(Reach{addr, std::move(fn)});
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(reach_hook), this, addr, addr),
        "code hook");
}

void ImageBackend::reach_hook(uc_engine*, uint64_t addr, uint32_t, void* self) {
  auto* b = static_cast<ImageBackend*>(self);
  // r0 to r3 carry the first four arguments of an ARM call. The array lives only for this hook, so
  // a callback must copy what it wants to keep.
  uint32_t args[4] = {b->reg(UC_ARM_REG_R0), b->reg(UC_ARM_REG_R1), b->reg(UC_ARM_REG_R2),
                      b->reg(UC_ARM_REG_R3)};
  for (const Reach& r : b->reaches_) {
    if (r.addr == addr) r.fn(args);
  }
}

// ---- Time ----

unsigned ImageBackend::flash_miss() {
  // FLASHCFG bits 15:12 hold the flash access time less one, in CPU clocks.
  const uint32_t cfg = board_.bus().read(kFlashCfg, 4);
  // run_until calls this only while the core is stopped, so no reference to a cached Block is in
  // use when the cache is emptied. Until then blocks are charged at the old setting.
  if (cfg != cached_flashcfg_) {
    cached_flashcfg_ = cfg;
    cached_miss_ = (cfg >> 12) & 0xF;
    blocks_.clear();  // their literal-load costs changed
    // The slots point into blocks_, so they have to be emptied along with it.
    std::fill(block_slots_.begin(), block_slots_.end(), BlockSlot{});
  }
  return cached_miss_;
}

// Pays from credit_ first, the cycles run_until gave back for instructions that were charged but
// not run. With a credit of 5, a charge of 8 advances the board by 3.
void ImageBackend::charge(uint64_t cycles) {
  if (credit_ > 0) {
    const uint64_t c = credit_ < cycles ? credit_ : cycles;
    credit_ -= c;
    cycles -= c;
  }
  if (cycles > 0) board_.advance(cycles);
}

// Returns a block's decoded costs from its slot, else from the map, else by decoding it. The size
// is part of the key because blocks of different lengths can start at one address. The slots and
// callers hold on to map elements, so blocks_ must not move them on insertion.
const ImageBackend::Block& ImageBackend::block(uint32_t addr, uint32_t size) {
  const uint64_t key = (static_cast<uint64_t>(size) << 32) | addr;
  // Thumb code is halfword aligned, so bit 0 is dropped. The mask works only while kBlockSlots is
  // a power of two.
  BlockSlot& slot = block_slots_[(addr >> 1) & (kBlockSlots - 1)];
  if (slot.block != nullptr && slot.key == key) return *slot.block;
  slot.key = key;
  auto it = blocks_.find(key);
  if (it != blocks_.end()) {
    slot.block = &it->second;
    return it->second;
  }
  // From the first block run above flash, ram_to_write refuses direct writes.
  if (addr >= kRamBase) ram_code_ = true;
  Block b;
  b.counting_head =
      std::find(counting_heads_.begin(), counting_heads_.end(), addr) != counting_heads_.end();
  // The two spare bytes let hw2 be read for a 16-bit instruction at the very end: a 2-byte block
  // reads up to code[3].
  std::vector<uint8_t> code(size + 2, 0);
  uc_mem_read(uc_, addr, code.data(), size);
  const unsigned miss = cached_miss_;
  for (uint32_t off = 0; off < size;) {
    const uint16_t hw1 = static_cast<uint16_t>(code[off] | (code[off + 1] << 8));
    const uint16_t hw2 = static_cast<uint16_t>(code[off + 2] | (code[off + 3] << 8));
    const ThumbInsn i = decode_thumb(hw1, hw2, miss);
    // offsets and costs run in parallel, one entry per instruction, so that run_until can refund
    // the part of a block that did not run.
    b.offsets.push_back(static_cast<uint8_t>(off));
    b.costs.push_back(i.cycles);
    b.cycles += i.cycles;
    ++b.insns;
    if (i.store || i.side_effect) b.store_free = false;
    if (i.side_effect) b.side_effect = true;
    off += i.size;
  }
  slot.block = &blocks_.emplace(key, std::move(b)).first->second;
  return *slot.block;
}

void ImageBackend::sync_masks() {
  board_.cpu().load_masks(reg(UC_ARM_REG_BASEPRI), reg(UC_ARM_REG_PRIMASK));
  masks_fresh_ = true;
}

bool ImageBackend::takeable_now() {
  const Cpu& cpu = board_.cpu();
  // Tested first because the masks may have to be read from the engine, which is wasted work when
  // nothing is pending.
  if (!cpu.any_pending_enabled()) return false;
  if (!masks_fresh_) sync_masks();
  return cpu.takeable() >= 0;
}

void ImageBackend::block_hook(uc_engine*, uint64_t addr, uint32_t size, void* self) {
  static_cast<ImageBackend*>(self)->on_block(static_cast<uint32_t>(addr), size);
}

// Runs before the block's instructions do, so the whole block is charged up front and the stop
// decision is made at its first address.
void ImageBackend::on_block(uint32_t addr, uint32_t size) {
  if (stopping_) {
    ++late_blocks_;
    masks_fresh_ = false;  // it may run before the core stops
    return;
  }
  const Block& b = block(addr, size);
  // A block's side effects happen after its own hook, so the masks can only be known stale on
  // entry to the block that follows.
  if (last_side_effect_) masks_fresh_ = false;
  last_side_effect_ = b.side_effect;
  uint64_t cost = b.cycles;
  // A block that does not start where the last one ended was reached by a branch. The refill costs
  // 2 cycles from RAM or a buffered line, otherwise 3 plus the flash wait: 7 with a wait of 4.
  if (addr != last_end_) {
    const bool buffered = addr >= kRamBase || lines_.holds(addr);
    cost += buffered ? kRefillBuffered : kRefill + cached_miss_;
  }
  for (uint32_t line = addr & ~15U; line < addr + size; line += 16) lines_.fetch(line);
  // Equal counts as backward, so a loop made of a single block is recognised too.
  const bool backward = addr <= last_block_;
  last_block_ = addr;
  last_size_ = size;
  last_end_ = addr + size;
  insns_ += b.insns;
  charge(cost);

  const Cpu& cpu = board_.cpu();
  if (cpu.current_exception() == kExcHardFault && hard_fault_cause_) {
    uint16_t insn = 0;
    read_memory(addr, &insn, 2);
    if (size == 2 && insn == 0xE7FE) {  // b . : the fault handler has stopped
      // Reports the cause, PC and LR saved at the original fault, not those of the handler's final
      // loop.
      lock_up(*hard_fault_cause_, fault_pc_, fault_lr_);
    }
  }
  if (stopping_) return;
  bool stop = must_stop();
  if (!stop) {
    // Only a summarised loop moves time or state here; otherwise the answer
    // just computed still holds.
    bool moved = false;
    if (b.counting_head && try_counting_loop(addr)) {
      loop_clean_ = false;
      moved = true;
    } else if (!b.store_free) {
      loop_clean_ = false;
    } else if (backward && try_skip_loop(addr)) {
      moved = true;  // time has jumped to the next event
    }
    if (moved) stop = must_stop();
  }
  if (stop) {
    stopping_ = true;
    // run_until puts PC back here, as the core may have moved on before it obeyed the stop.
    stop_pc_ = addr;
    uc_emu_stop(uc_);
  }
}

bool ImageBackend::must_stop() {
  // takeable_now comes last because it may have to read the mask registers from the engine.
  return board_.now() >= deadline_ || bus_error_ || fault_ || takeable_now();
}

// Runs as many whole passes of a counting loop as fit before the next event or the deadline, and
// returns false with nothing changed if it cannot. The core stands at the head, already charged
// for, and after k whole passes it stands there again, so PC needs no change.
bool ImageBackend::try_counting_loop(uint32_t addr) {
  // From its second pass on, both lines of the loop are in the buffers and
  // every pass costs the same.
  const uint32_t body = addr + kCountingLoopBody;
  if (!lines_.holds(addr) || !lines_.holds(body)) return false;
  const uint32_t i = reg(UC_ARM_REG_R3);
  const uint32_t passes = reg(UC_ARM_REG_R0);
  if (i >= passes) return false;
  // The head block is four halfwords and the body three. Each pass takes two branches, both to
  // buffered lines.
  const Cycles pass = block(addr, 8).cycles + block(body, 6).cycles + 2 * kRefillBuffered;
  Cycles until = board_.events().next_time();
  if (until > deadline_) until = deadline_;
  const Cycles now = board_.now();
  if (until <= now) return false;
  // Rounded down so as not to overshoot the event: with 100 cycles left and a pass of 14, 7 passes
  // take 98 cycles and the engine runs on from there.
  Cycles k = (until - now) / pass;
  // Stops at i == passes at the latest, leaving the exit path to the engine. This also makes k fit
  // in 32 bits.
  if (k > passes - i) k = passes - i;
  if (k == 0) return false;
  const CountingLoopState s = counting_loop_after(i, static_cast<uint32_t>(k));
  // The one step that can fail comes before the registers and the time are changed.
  if (!write32(reg(UC_ARM_REG_SP) + 4, s.stored)) return false;
  set_reg(UC_ARM_REG_R3, s.r3);
  set_reg(UC_ARM_REG_APSR_NZCV, s.nzcv);
  // A pass is seven instructions: four in the head block and three in the body.
  insns_ += 7 * k;
  skipped_ += k * pass;
  board_.advance(k * pass);
  return true;
}

// Skips time in a loop whose passes change nothing. The first clean visit notes the head, the
// second takes the register snapshot, and from the third on an equal snapshot allows the skip.
bool ImageBackend::try_skip_loop(uint32_t addr) {
  const Cycles now = board_.now();
  if (!loop_clean_ || addr != loop_head_) {
    // A new head: remember it only. Most backward blocks are calls and
    // returns that do not come back clean, and reading the registers costs
    // more than the rest of the block's bookkeeping. The snapshot waits for
    // the second visit, whose iteration also runs from warm line buffers.
    loop_head_ = addr;
    // Cleared again by whatever could make the next pass differ: a block with a store, a
    // peripheral write, a peripheral read that is not quiet, or an exception.
    loop_clean_ = true;
    loop_regs_valid_ = false;
    loop_since_ = now;
    return false;
  }
  uint32_t now_regs[kNumLoopRegs] = {};
  void* ptrs[kNumLoopRegs];
  for (size_t i = 0; i < kNumLoopRegs; ++i) ptrs[i] = &now_regs[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kLoopRegs), ptrs, static_cast<int>(kNumLoopRegs));
  if (loop_regs_valid_ && std::memcmp(now_regs, loop_regs_.data(), sizeof now_regs) == 0) {
    // One iteration left every register as it was and stored nothing: the
    // loop repeats unchanged until an event changes what it reads.
    const Cycles iteration = now - loop_since_;
    Cycles until = board_.events().next_time();
    if (until > deadline_) until = deadline_;
    if (iteration > 0 && until > now) {
      // Rounded up to whole passes, so that time reaches the event at a point where the loop is
      // back at its head. With 95 cycles to go and a pass of 10, 10 passes advance 100 cycles.
      const Cycles n = (until - now + iteration - 1) / iteration;
      skipped_ += n * iteration;
      board_.advance(n * iteration);
    }
    // Restarts the measurement, so that the skipped time is not taken for part of the next pass.
    loop_since_ = board_.now();
    return true;
  }
  loop_regs_.assign(now_regs, now_regs + kNumLoopRegs);
  loop_regs_valid_ = true;
  loop_since_ = now;
  return false;
}

// ---- The run ----

void ImageBackend::run_until(Cycles t) {
  // on_block and both loop shortcuts compare against this, so it is set before the core starts.
  deadline_ = t;
  flash_miss();
  while (!fault_ && board_.now() < t) {
    // The peripheral callbacks only record an error, because they run inside the engine. It
    // becomes a HardFault here, ahead of any pending interrupt.
    if (bus_error_) {
      // A copy, since the reset destroys the string.
      const std::string cause = *bus_error_;
      bus_error_.reset();
      hard_fault(cause, reg(UC_ARM_REG_PC));
      continue;
    }
    while (!fault_ && takeable_now()) enter(board_.cpu().takeable(), reg(UC_ARM_REG_PC));
    // Stacking a frame or reading a vector can lock the core up.
    if (fault_) break;
    stopping_ = false;
    stop_pc_ = 0;
    loop_clean_ = false;
    const uint32_t pc = reg(UC_ARM_REG_PC);
    // Bit 0 of the start address selects Thumb state. The zero timeout and count set no limit, so
    // the run is ended by a hook or an error.
    const uc_err e = uc_emu_start(uc_, pc | 1U, 0, 0, 0);
    // stop_pc_ stays 0 when lock_up and not a block asked for the stop; PC is then left alone.
    if (stopping_ && stop_pc_ != 0) set_reg(UC_ARM_REG_PC, stop_pc_ | 1U);
    const uint32_t stop = reg(UC_ARM_REG_PC);
    // The unsigned difference is small only when `stop` lies inside the last block. If that block
    // has three one-cycle instructions at 0x100 and the stop is at 0x102, two cycles are credited
    // and two instructions uncounted.
    if (stopping_ && stop - last_block_ < last_size_) {
      // The stop came before the rest of the block ran: its cycles are owed
      // back, and the block goes on from here without a new refill.
      const Block& b = block(last_block_, last_size_);
      for (size_t i = 0; i < b.offsets.size(); ++i) {
        if (last_block_ + b.offsets[i] >= stop) {
          credit_ += b.costs[i];
          --insns_;
        }
      }
      last_end_ = stop;
    }
    if (e != UC_ERR_OK && !fault_) {
      // The text saved by invalid_hook names the access and its address, so it is preferred to
      // Unicorn's general message.
      std::string cause = hard_fault_cause_pending_.value_or(uc_strerror(e));
      hard_fault_cause_pending_.reset();
      hard_fault(cause, stop);
    }
    flash_miss();
  }
}

// Only marks the exception pending; run_until enters it once its priority and the masks allow.
void ImageBackend::take_exception(int exc) {
  board_.cpu().set_pending(exc, true);
}

// ---- Exceptions ----

void ImageBackend::enter(int exc, uint32_t return_pc) {
  // One batch read: every interrupt comes through here.
  static const int kIds[] = {UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_XPSR,
                             UC_ARM_REG_R0,      UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R12,     UC_ARM_REG_LR};
  uint32_t v[std::size(kIds)];
  regs(kIds, v);
  const uint32_t control = v[0];
  const bool thread = board_.cpu().active_count() == 0;
  // Bit 1 of CONTROL selects the process stack, which counts only in thread mode; handlers use the
  // main stack.
  const bool on_psp = thread && (control & 2U) != 0;
  const uint32_t sp = on_psp ? v[2] : v[1];
  uint32_t xpsr = v[3];
  // The frame must be aligned to 8 bytes. From 0x10001004 the 32 bytes would start at 0x10000FE4,
  // so it moves down to 0x10000FE0 and bit 9 of the stacked xPSR records the padding.
  uint32_t frame_sp = sp - 32;
  if ((frame_sp & 4U) != 0) {
    frame_sp -= 4;
    xpsr |= kXpsrAlign;
  } else {
    xpsr &= ~kXpsrAlign;
  }
  // The order is the architecture's: r0 to r3, r12, lr, pc, xPSR. The Thumb bit is forced on
  // because exception_return refuses a frame without it.
  const uint32_t frame[8] = {v[4], v[5], v[6], v[7], v[8], v[9], return_pc & ~1U, xpsr | kXpsrT};
  // The whole frame at once when it lies in one SRAM block we may write
  // directly; word by word otherwise, so that a fault leaves the words before
  // it written.
  uint8_t* direct = ram_to_write(frame_sp, sizeof frame);
  if (direct != nullptr) std::memcpy(direct, frame, sizeof frame);
  for (unsigned i = 0; i < 8 && direct == nullptr; ++i) {
    if (!write32(frame_sp + 4 * i, frame[i])) {
      lock_up("a fault while stacking for exception " + std::to_string(exc) + " (stack pointer " +
                  hex(sp) + ")" + (hard_fault_cause_ ? ", after " + *hard_fault_cause_ : ""),
              return_pc, frame[5]);
      return;
    }
  }
  if (thread) {
    // CONTROL first, while IPSR is 0, so the core changes to the main stack.
    set_reg(UC_ARM_REG_CONTROL, control & ~2U);
  }
  // The handler starts outside any IT block: the flags stay, the IT bits go.
  const int ids[] = {on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, UC_ARM_REG_XPSR, UC_ARM_REG_LR};
  // LR receives the EXC_RETURN value that tells exception_return where to go: F1 back to a
  // handler, F9 to thread mode on the main stack, FD to thread mode on the process stack.
  const uint32_t values[] = {frame_sp, (xpsr & kXpsrFlags) | kXpsrT | static_cast<uint32_t>(exc),
                             !thread  ? 0xFFFFFFF1
                             : on_psp ? 0xFFFFFFFD
                                      : 0xFFFFFFF9};
  set_regs(ids, values);
  uint32_t vector = 0;
  // Read at every entry because firmware may move the table. Each vector is one word: HardFault,
  // number 3, is at offset 0xC.
  const uint32_t vtor = board_.bus().read(kVtor, 4);
  if (!read32(vtor + 4 * static_cast<uint32_t>(exc), &vector)) {
    lock_up("the vector of exception " + std::to_string(exc) + " cannot be read", return_pc,
            frame[5]);
    return;
  }
  set_reg(UC_ARM_REG_PC, vector | 1U);
  board_.cpu().enter(exc);
  // The handler's first block then costs no branch refill, as the entry charge below covers the
  // fetch.
  last_end_ = vector & ~1U;
  loop_clean_ = false;
  charge(kEntryCycles + cached_miss_);
}

void ImageBackend::exception_return(uint32_t exc_return) {
  Cpu& cpu = board_.cpu();
  const int exc = cpu.current_exception();
  if (exc_return != 0xFFFFFFF1 && exc_return != 0xFFFFFFF9 && exc_return != 0xFFFFFFFD) {
    hard_fault("an exception return with the bad value " + hex(exc_return), exc_return);
    return;
  }
  const bool to_thread = exc_return != 0xFFFFFFF1;
  // Only the outermost exception returns to thread mode, so one active exception goes with F9 or
  // FD and a deeper nest with F1.
  if (to_thread != (cpu.active_count() == 1)) {
    hard_fault("an exception return to " + std::string(to_thread ? "thread" : "handler") +
                   " mode from exception " + std::to_string(exc) + " with " +
                   std::to_string(cpu.active_count()) + " active",
               exc_return);
    return;
  }
  const bool psp = exc_return == 0xFFFFFFFD;
  const uint32_t sp = reg(psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  uint32_t frame[8];
  if (!read_memory(sp, frame, sizeof frame)) {
    hard_fault("an exception return with its frame at the unmapped " + hex(sp), exc_return);
    return;
  }
  if ((frame[7] & kXpsrT) == 0) {
    hard_fault("an exception return to a frame without the Thumb bit (xPSR " + hex(frame[7]) +
                   ", pc " + hex(frame[6]) + ")",
               frame[6]);
    return;
  }
  // Done after the checks, so a refused return still has its exception active, and a refusal
  // inside HardFault ends in lock_up.
  cpu.leave();
  // Drops the 32-byte frame and, if bit 9 is set, the padding word: 0x10000FE0 goes back to
  // 0x10001004.
  const uint32_t new_sp = sp + 32 + ((frame[7] & kXpsrAlign) != 0 ? 4 : 0);
  if (to_thread) {
    // IPSR to 0 first: while it is not 0 a CONTROL write does not swap stacks.
    set_reg(UC_ARM_REG_IPSR, 0);
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    set_reg(UC_ARM_REG_CONTROL, psp ? (control | 2U) : (control & ~2U));
  }
  const int ids[] = {psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP,
                     UC_ARM_REG_R0,
                     UC_ARM_REG_R1,
                     UC_ARM_REG_R2,
                     UC_ARM_REG_R3,
                     UC_ARM_REG_R12,
                     UC_ARM_REG_LR,
                     UC_ARM_REG_XPSR,
                     UC_ARM_REG_PC};
  const uint32_t values[] = {new_sp,       frame[0], frame[1], frame[2],
                             frame[3],     frame[4], frame[5], frame[7] & ~kXpsrAlign,
                             frame[6] | 1U};
  set_regs(ids, values);
  // The returned-to code continues without a branch refill; the exit charge covers it.
  last_end_ = frame[6] & ~1U;
  loop_clean_ = false;
  charge(kExitCycles + cached_miss_);
  // Tail-chaining: a pending exception that now beats the priority is taken
  // before the returned-to code runs an instruction.
  if (takeable_now()) enter(cpu.takeable(), frame[6]);
}

// Gives the firmware's own HardFault handler one chance. The cause, PC and LR are kept for the
// report on_block makes if that handler ends in an endless loop. A further fault goes straight to
// lock_up.
void ImageBackend::hard_fault(const std::string& cause, uint32_t return_pc) {
  const uint32_t lr = reg(UC_ARM_REG_LR);
  if (board_.cpu().current_exception() == kExcHardFault || hard_fault_cause_) {
    lock_up("a fault in the HardFault handler: " + cause, return_pc, lr);
    return;
  }
  hard_fault_cause_ = cause;
  fault_pc_ = return_pc & ~1U;
  fault_lr_ = lr;
  enter(kExcHardFault, return_pc);
}

// Ends the run for good: fault_ ends the loop in run_until, and stopping_ makes on_block ignore
// blocks that still come.
void ImageBackend::lock_up(const std::string& what, uint32_t pc, uint32_t lr) {
  CoreFault f;
  f.what = "the core entered HardFault (" + what + ")";
  f.pc = pc;
  f.lr = lr;
  // Function symbols are stored without the Thumb bit, so it is cleared before the lookup.
  f.pc_symbol = image_.describe(pc & ~1U);
  f.lr_symbol = image_.describe(lr & ~1U);
  f.exit_status = 1;
  fault_ = f;
  stopping_ = true;
  uc_emu_stop(uc_);
}

void ImageBackend::intr_hook(uc_engine*, uint32_t intno, void* self) {
  static_cast<ImageBackend*>(self)->on_interrupt(intno);
}

void ImageBackend::on_interrupt(uint32_t intno) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  switch (intno) {
    case kIntSvc: {
      // PC is past the instruction. SVC runs at once or it is a fault.
      Cpu& cpu = board_.cpu();
      // The block holding the SVC may have changed the masks after its hook ran, so they are read
      // afresh.
      sync_masks();
      cpu.set_pending(kExcSVCall, true);
      if (cpu.takeable() != kExcSVCall) {
        // Withdrawn, so that the refused SVC is not taken later when the masks open.
        cpu.set_pending(kExcSVCall, false);
        hard_fault("SVC executed while its priority is masked", pc);
        return;
      }
      enter(kExcSVCall, pc);
      return;
    }
    case kIntExceptionExit:
      // PC holds the EXC_RETURN value with its bit 0 cleared.
      exception_return(pc | 1U);
      return;
    case kIntBkpt:
      semihost();
      return;
    case kIntUndefined:
    case kIntNoCoprocessor:
      hard_fault("undefined instruction at " + hex(pc), pc);
      return;
    case kIntInvalidState:
      hard_fault("an instruction fetched in ARM state (a branch to an even address) at " + hex(pc),
                 pc);
      return;
    case kIntUnaligned:
      hard_fault("an unaligned access at " + hex(pc), pc);
      return;
    case kIntPrefetchAbort:
    case kIntDataAbort:
      hard_fault("bus fault at " + hex(pc), pc);
      return;
    default:
      hard_fault("core exception " + std::to_string(intno) + " at " + hex(pc), pc);
      return;
  }
}

// Serves semihosting calls made with BKPT 0xAB: the operation is in r0, its argument or the
// address of its arguments in r1, and the result goes back in r0. PC is still at the BKPT here.
void ImageBackend::semihost() {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  uint16_t insn = 0;
  read_memory(pc, &insn, 2);
  if (!board_.core().debug.debugger_attached) {
    // No debugger: the breakpoint escalates to HardFault.
    hard_fault("BKPT executed with no debugger attached", pc);
    return;
  }
  if (insn != 0xBEAB) {
    lock_up("halted by breakpoint " + hex(insn & 0xFFU) + " for the debugger", pc,
            reg(UC_ARM_REG_LR));
    return;
  }
  const uint32_t op = reg(UC_ARM_REG_R0);
  const uint32_t args = reg(UC_ARM_REG_R1);
  uint32_t a[3] = {};
  // The answer, -1, for an unknown operation or an argument block that cannot be read.
  uint32_t result = 0xFFFFFFFF;
  switch (op) {
    case kSysOpen:
      // The mode in the second word picks the handle: 0 to 3 gives 0, 4 to 7 gives 1, and 8 or
      // more gives 2. The file name is not looked at.
      if (read_memory(args, a, sizeof a)) result = a[1] >= 8 ? 2 : a[1] >= 4 ? 1 : 0;
      break;
    case kSysWrite:
      if (read_memory(args, a, sizeof a)) {
        std::string text(a[2], '\0');
        if (read_memory(a[1], text.data(), text.size())) {
          if (console_ != nullptr) console_->firmware_text(text);
          // The result of a write is the number of bytes not written, so 0 means success and the
          // full length means failure.
          result = 0;
        } else {
          result = a[2];
        }
      }
      break;
    case kSysWritec: {
      char c = 0;
      if (read_memory(args, &c, 1) && console_ != nullptr) console_->firmware_text({&c, 1});
      result = 0;
      break;
    }
    case kSysWrite0: {
      std::string text;
      char c = 0;
      // Ends at the zero byte or at the first address that cannot be read.
      for (uint32_t p = args; read_memory(p, &c, 1) && c != 0; ++p) text.push_back(c);
      if (console_ != nullptr) console_->firmware_text(text);
      result = 0;
      break;
    }
    default:
      break;
  }
  set_reg(UC_ARM_REG_R0, result);
  // Steps over the 2-byte BKPT, which would otherwise run again.
  set_reg(UC_ARM_REG_PC, (pc + 2) | 1U);
  last_end_ = pc + 2;
}

// ---- Memory outside RAM and flash ----

bool ImageBackend::invalid_hook(uc_engine*, uc_mem_type type, uint64_t addr, int size,
                                int64_t value, void* self) {
  auto* b = static_cast<ImageBackend*>(self);
  char buf[128];
  const auto a = static_cast<uint32_t>(addr);
  switch (type) {
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      std::snprintf(buf, sizeof buf, "bus fault: write of 0x%x (%d bytes) to 0x%08x",
                    static_cast<uint32_t>(value), size, a);
      break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      std::snprintf(buf, sizeof buf, "bus fault: instruction fetch from 0x%08x", a);
      break;
    default:
      std::snprintf(buf, sizeof buf, "bus fault: read (%d bytes) from 0x%08x", size, a);
      break;
  }
  // Only the text is kept. Returning false makes uc_emu_start fail, and run_until then raises the
  // HardFault with this cause.
  b->hard_fault_cause_pending_ = buf;
  return false;
}

// Remembers addresses the bus has claimed, one per slot, and asks again about those it refused.
// This relies on a claimed address staying claimed. The full address is compared, so neighbours
// that share a slot are not confused.
bool ImageBackend::claims(uint32_t addr) {
  uint32_t& slot = claimed_[(addr >> 2) & (kClaimSlots - 1)];
  if (slot == addr) return true;
  if (!board_.bus().claims(addr)) return false;
  slot = addr;
  return true;
}

uint64_t ImageBackend::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* base) {
  const auto* w = static_cast<const Window*>(base);
  // Unicorn passes the offset within the mapped window, so the base is added back.
  const uint32_t addr = w->base + static_cast<uint32_t>(offset);
  ImageBackend* b = w->self;
  Bus& bus = b->board_.bus();
  if (!b->claims(addr)) {
    b->loop_clean_ = false;
    char buf[96];
    std::snprintf(buf, sizeof buf, "bus fault: read (%u bytes) from 0x%08x", size, addr);
    // Keeps the first error only. must_stop sees it at the next block, and until then the program
    // goes on with the 0 returned here.
    if (!b->bus_error_) b->bus_error_ = buf;
    return 0;
  }
  // A quiet read leaves a polling loop repeatable: the loop's next pass reads
  // the same until an event.
  if (!bus.read_is_quiet(addr)) b->loop_clean_ = false;
  return bus.read(addr, size);
}

void ImageBackend::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                              void* base) {
  const auto* w = static_cast<const Window*>(base);
  const uint32_t addr = w->base + static_cast<uint32_t>(offset);
  ImageBackend* b = w->self;
  Bus& bus = b->board_.bus();
  // What a waiting loop reads may be different after a peripheral write, so its passes no longer
  // count as repeatable.
  b->loop_clean_ = false;
  if (!b->claims(addr)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "bus fault: write of 0x%x (%u bytes) to 0x%08x",
                  static_cast<uint32_t>(value), size, addr);
    if (!b->bus_error_) b->bus_error_ = buf;
    return;
  }
  bus.write(addr, static_cast<uint32_t>(value), size);
}

}  // namespace sim
