// The target image executed instruction by instruction on Unicorn's Thumb-2
// core, on the same board as the host build: flash, local and AHB SRAM are
// Unicorn memory; the peripheral windows and the System Control Space go to
// the board's bus at their real addresses; the exception model (stacking,
// EXC_RETURN, MSP/PSP, priorities from the board's exception engine) and the
// cycle model (thumb_cost.h) are this backend's.
//
// Time: each translation block is charged at its start; the block hook then
// fires the board's events due by that time, and stops the core at that
// block boundary when an exception has become takeable or the run's end is
// reached. A peripheral access therefore sees the board's time as of the end
// of the block it sits in (at most a few cycles late); an interrupt that a
// register write pends is taken at the next block boundary, as the chip takes
// it after the write has crossed the bus.
//
// Exact shortcuts: a store-free loop whose registers come back unchanged
// after an iteration cannot change anything until an event (an interrupt or
// a peripheral's new state), so time jumps to the next event, the loop's
// cycles charged (the idle task, the flag spin). The serial layer's counting
// wait runs as many passes at once as fit before the next event
// (counting_loop.h), with the registers, memory and cycles that executing
// them gives.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu_backend.h"
#include "elf_image.h"
#include "thumb_cost.h"

namespace sim {

class Board;
class Console;

class ImageBackend : public CpuBackend {
 public:
  // `console`: where semihosting writes go (nullptr: dropped).
  ImageBackend(Board& board, const ElfImage& image, Console* console);
  ~ImageBackend() override;
  ImageBackend(const ImageBackend&) = delete;
  ImageBackend& operator=(const ImageBackend&) = delete;

  // Loads the image into flash and resets the core as the boot ROM does.
  // False (and `why`) when the boot ROM would not start it.
  bool reset(std::string* why);

  const char* name() const override { return "image"; }
  void run_until(Cycles t) override;
  void take_exception(int exc) override;
  uint32_t read_reg(CoreReg r) override;
  void write_reg(CoreReg r, uint32_t value) override;
  std::optional<CoreFault> fault() const override { return fault_; }

  // Reads target memory (RAM or flash); false where nothing is mapped.
  bool read_memory(uint32_t addr, void* out, size_t size);
  // Calls `fn` with r0..r3 each time the core reaches `addr` (a function's
  // first instruction, for reports that watch the firmware).
  void on_reach(uint32_t addr, std::function<void(const uint32_t* args)> fn);

  uint64_t instructions_estimate() const { return insns_; }
  uint64_t skipped_cycles() const { return skipped_; }

 private:
  struct Block {
    uint32_t cycles = 0;
    uint16_t insns = 0;
    bool store_free = true;        // no store, no MSR/CPS/SVC/BKPT
    bool side_effect = false;      // an MSR/CPS/SVC/BKPT/WFI: the masks may change
    bool counting_head = false;    // the head of a counting loop
    std::vector<uint8_t> offsets;  // instruction starts, from the block start
    std::vector<uint8_t> costs;
  };
  static void block_hook(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
  static void intr_hook(uc_engine* uc, uint32_t intno, void* self);
  static bool invalid_hook(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value,
                           void* self);
  static uint64_t mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* base);
  static void mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* base);
  static void reach_hook(uc_engine* uc, uint64_t addr, uint32_t size, void* self);

  const Block& block(uint32_t addr, uint32_t size);
  void on_block(uint32_t addr, uint32_t size);
  void on_interrupt(uint32_t intno);
  void charge(uint64_t cycles);
  bool takeable_now();
  void sync_masks();
  unsigned flash_miss();
  bool try_skip_loop(uint32_t addr);
  bool try_counting_loop(uint32_t addr);
  // The run must leave the core at this block boundary.
  bool must_stop();

  void enter(int exc, uint32_t return_pc);
  void exception_return(uint32_t exc_return);
  // A fault the chip escalates to HardFault; `pc` is the address stacked.
  void hard_fault(const std::string& cause, uint32_t return_pc);
  void lock_up(const std::string& what, uint32_t pc, uint32_t lr);
  void semihost();
  uint32_t reg(int uc_reg);
  void set_reg(int uc_reg, uint32_t v);
  template <size_t N>
  void regs(const int (&ids)[N], uint32_t (&out)[N]);
  template <size_t N>
  void set_regs(const int (&ids)[N], const uint32_t (&values)[N]);
  bool read32(uint32_t addr, uint32_t* v);
  bool write32(uint32_t addr, uint32_t v);
  // The host bytes of [addr, addr + size) when they lie in one SRAM block;
  // for a write, only while no code has run from SRAM (nullptr otherwise).
  const uint8_t* ram_to_read(uint32_t addr, size_t size) const;
  uint8_t* ram_to_write(uint32_t addr, size_t size);

  Board& board_;
  const ElfImage& image_;
  Console* console_;
  uc_engine* uc_ = nullptr;
  // SRAM is host memory mapped into the core, so that the exception frames
  // and the counting loop's word move without a call into the core: a write
  // through the core looks for translated code to drop, a search that
  // allocates. Writes of our own go through the core once code has run from
  // SRAM (`ram_code_`), since only the core drops what it translated there.
  std::vector<std::unique_ptr<uint8_t[]>> ram_;
  bool ram_code_ = false;
  struct Window {
    ImageBackend* self;
    uint32_t base;
  };
  std::vector<std::unique_ptr<Window>> windows_;
  std::unordered_map<uint64_t, Block> blocks_;
  // Direct-mapped cache in front of blocks_ (whose elements never move): a
  // slot holds the last block looked up at an address hashed to it.
  struct BlockSlot {
    uint64_t key = 0;
    const Block* block = nullptr;
  };
  static constexpr size_t kBlockSlots = 1024;
  std::vector<BlockSlot> block_slots_ = std::vector<BlockSlot>(kBlockSlots);
  // Peripheral addresses the bus has been seen to claim (the map only grows,
  // so a claim once is a claim later); 0 marks an empty slot, outside every
  // peripheral window.
  static constexpr size_t kClaimSlots = 512;
  std::vector<uint32_t> claimed_ = std::vector<uint32_t>(kClaimSlots, 0);
  bool claims(uint32_t addr);
  Cycles deadline_ = 0;
  bool stopping_ = false;
  uint32_t stop_pc_ = 0;  // the block a stop kept from running
  uint64_t late_blocks_ = 0;
  uint32_t last_block_ = 0;
  uint32_t last_size_ = 0;
  uint32_t last_end_ = 0;
  uint64_t credit_ = 0;  // cycles charged for instructions a stop kept from running
  uint64_t insns_ = 0;
  uint64_t skipped_ = 0;
  std::optional<std::string> bus_error_;                 // an access the bus does not serve
  std::optional<std::string> hard_fault_cause_;          // why HardFault was entered
  std::optional<std::string> hard_fault_cause_pending_;  // from the invalid-access hook
  uint32_t fault_pc_ = 0;
  uint32_t fault_lr_ = 0;
  std::optional<CoreFault> fault_;
  // Store-free loop detection: the head block and its registers last time.
  uint32_t loop_head_ = 0;
  bool loop_clean_ = false;
  bool loop_regs_valid_ = false;  // loop_regs_ taken at this head since it was clean
  std::vector<uint32_t> loop_regs_;
  uint64_t loop_since_ = 0;  // cycles at the head's last visit
  struct Reach {
    uint32_t addr;
    std::function<void(const uint32_t*)> fn;
  };
  std::vector<Reach> reaches_;
  LineBuffer lines_;
  std::vector<uint32_t> counting_heads_;
  // BASEPRI and PRIMASK as last given to the exception engine: they change
  // only by an instruction with a side effect or a write to them (set_reg);
  // the exception entry and return of this backend leave them as they are.
  bool masks_fresh_ = false;
  bool last_side_effect_ = false;  // the block that ran last had one
  uint32_t cached_flashcfg_ = 0;
  unsigned cached_miss_ = 4;
};

}  // namespace sim
