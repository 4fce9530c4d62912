// How the simulated board executes firmware instructions. The board (bus,
// time, event queue, exception engine, models) drives one backend: the
// firmware compiled for the host on fibers, or a target image executed
// instruction by instruction. The board never looks past this interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "event_queue.h"

namespace sim {

// Core registers by their architectural names.
enum class CoreReg : uint8_t {
  kR0,
  kR1,
  kR2,
  kR3,
  kR4,
  kR5,
  kR6,
  kR7,
  kR8,
  kR9,
  kR10,
  kR11,
  kR12,
  kSp,
  kLr,
  kPc,
  kXpsr,
  kMsp,
  kPsp,
  kControl,
  kBasepri,
  kPrimask,
};

// A fault the core could not recover from (a HardFault whose handler loops,
// a check the boot ROM refuses): what a debugger attached to the chip shows.
struct CoreFault {
  std::string what;  // one line: "HardFault (bus fault: write to 0x30000000)"
  uint32_t pc = 0;   // stacked (or current) program counter
  uint32_t lr = 0;
  std::string pc_symbol;  // "function+0x12", empty when unknown
  std::string lr_symbol;
  int exit_status = 1;  // what the bench ends with
};

class CpuBackend {
 public:
  virtual ~CpuBackend() = default;
  virtual const char* name() const = 0;
  // Runs the firmware (and through the board the models) until virtual time t.
  virtual void run_until(Cycles t) = 0;
  // Makes exception `exc` (16 + IRQ for interrupts) active and enters its
  // handler, as the exception engine decided.
  virtual void take_exception(int exc) = 0;
  // Core registers; a backend without a register file reads 0 and ignores
  // writes of registers it does not have.
  virtual uint32_t read_reg(CoreReg r) = 0;
  virtual void write_reg(CoreReg r, uint32_t value) = 0;
  // Set once the core has stopped for good (a locked-up fault handler).
  virtual std::optional<CoreFault> fault() const = 0;
};

}  // namespace sim
