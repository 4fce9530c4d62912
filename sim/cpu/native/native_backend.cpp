#include "native_backend.h"

#include "board.h"

namespace sim {

void NativeBackend::run_until(Cycles t) {
  board_.run_fibers_until(t);
}

void NativeBackend::take_exception(int exc) {
  // The engine takes it (and calls its handler) at the running context's
  // next register access or spin hint, when its priority allows.
  board_.cpu().set_pending(exc, true);
}

uint32_t NativeBackend::read_reg(CoreReg r) {
  switch (r) {
    case CoreReg::kBasepri:
      return board_.cpu().basepri();
    case CoreReg::kPrimask:
      return board_.cpu().primask();
    default:
      return 0;
  }
}

void NativeBackend::write_reg(CoreReg r, uint32_t value) {
  if (r == CoreReg::kBasepri) board_.cpu().set_basepri(value);
  if (r == CoreReg::kPrimask) board_.cpu().set_primask(value);
}

}  // namespace sim
