// UART0..3 at register level: divisor latch and fractional divider, 16-byte
// receive and transmit FIFOs, LSR with THRE and TEMT, the four interrupt
// identifications with their priorities and clearing rules, the character
// time-out, line errors, and the interrupt line to the NVIC. A byte takes
// ten bit times of the rate the registers give (8N1). Bytes reach the far
// end only while TXD is routed to the UART in PINCON, and reach the UART
// only while RXD is.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "../core/bus.h"
#include "../core/event_queue.h"
#include "../models/sc.h"
#include "serial_wire.h"

namespace sim {

class Board;

// The fixed wiring of one UART on the LPC1769.
struct UartInfo {
  const char* name;
  uint32_t base;
  int irq;
  int pconp_bit;
  Pclk pclk;
  int txd_pin;  // on port 0
  int rxd_pin;  // on port 0
  unsigned pin_function;
};
const UartInfo& uart_info(int index);

class UartModel final : public Device {
 public:
  enum class LineError { kOverrun, kParity, kFraming, kBreak };

  UartModel(Board& b, int index);
  const char* name() const override { return info_.name; }
  uint32_t read(uint32_t offset, unsigned size) override;
  bool read_is_quiet(uint32_t offset) const override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // The two directions of the line: what the UART sends and what it receives.
  SerialWire& tx_wire() { return tx_wire_; }
  SerialWire& rx_wire() { return rx_wire_; }

  int index() const { return index_; }
  // Divisor as programmed (DLM:DLL); the bit clock uses 1 for 0, as the chip.
  uint32_t divisor() const { return (uint32_t{dlm_} << 8) | dll_; }
  // Bit rate and bit time from PCLK, the divisor and FDR.
  double bit_rate() const;
  double bit_cycles() const;
  uint8_t lcr() const { return lcr_; }
  uint8_t ier() const { return ier_; }
  unsigned rx_trigger() const { return rx_trigger_; }
  size_t rx_level() const { return rx_fifo_.size(); }
  size_t tx_level() const { return tx_fifo_.size(); }
  bool irq_line() const { return irq_level_; }
  bool powered() const;
  bool txd_routed() const;
  bool rxd_routed() const;

  // A line error at the receiver now, as a test injects it: a byte with a
  // parity or framing error, a break (0x00 with BI and FE), or an overrun (a
  // character lost to a full FIFO).
  void inject(LineError e, uint8_t byte = 0);

  uint64_t bytes_sent() const { return bytes_sent_; }
  uint64_t bytes_received() const { return bytes_received_; }
  uint64_t bytes_unrouted() const { return bytes_unrouted_; }  // arrived while RXD was not routed
  uint64_t tx_overflows() const { return tx_overflows_; }      // THR written with a full FIFO

  static constexpr size_t kFifoDepth = 16;
  static constexpr int kTimeoutChars = 4;  // character time-out after 4 character times

 private:
  struct RxEntry {
    uint8_t byte;
    uint8_t errors;  // LSR PE | FE | BI
  };
  [[noreturn]] void fail(const std::string& what) const;
  void check_access(uint32_t offset, bool write) const;
  void check_frame_format() const;
  uint32_t read_rbr();
  uint32_t read_iir();
  uint32_t read_lsr();
  void write_thr(uint8_t v);
  void write_ier(uint32_t v);
  void write_fcr(uint32_t v);
  void write_fdr(uint32_t v);
  void start_next_frame();
  void frame_done();
  void receive(uint8_t byte, uint8_t errors);
  void rx_activity();
  void head_changed();
  void update_irq();
  // The identification IIR shows (bits 3:1 and the pending bit), 0x01 for none.
  uint32_t identification() const;

  Board& b_;
  int index_;
  const UartInfo& info_;
  SerialWire tx_wire_;
  SerialWire rx_wire_;
  Alarm tx_done_;
  Alarm timeout_;

  uint8_t dll_ = 1, dlm_ = 0;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t fdr_ = 0x10;
  uint8_t ter_ = 0x80;
  uint8_t mcr_ = 0;
  uint32_t icr_ = 0;
  bool fifo_enabled_ = false;
  unsigned rx_trigger_ = 1;

  std::deque<RxEntry> rx_fifo_;
  std::deque<uint8_t> tx_fifo_;
  bool transmitting_ = false;
  uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI as LSR shows them until read
  bool rxfe_ = false;
  bool timeout_pending_ = false;
  bool thre_pending_ = false;
  bool irq_level_ = false;

  uint64_t bytes_sent_ = 0, bytes_received_ = 0, bytes_unrouted_ = 0, tx_overflows_ = 0;
};

}  // namespace sim
