// The firmware compiled for the host as a CPU backend: its contexts run on
// the board's fibers, register accesses reach the bus through the register
// layer's proxies, and handlers are host functions the exception engine calls.
#pragma once

#include "cpu_backend.h"

namespace sim {

class Board;

class NativeBackend : public CpuBackend {
 public:
  explicit NativeBackend(Board& board) : board_(board) {}
  const char* name() const override { return "native"; }
  void run_until(Cycles t) override;
  void take_exception(int exc) override;
  // Only the masks exist outside the host's own registers.
  uint32_t read_reg(CoreReg r) override;
  void write_reg(CoreReg r, uint32_t value) override;
  std::optional<CoreFault> fault() const override { return std::nullopt; }

 private:
  Board& board_;
};

}  // namespace sim
