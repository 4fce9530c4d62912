/*
 * Turns register accesses from the simulated program into serial frames, and frames arriving on
 * the wire into FIFO contents, status bits and one interrupt level. A THR write queues a byte, and
 * an alarm per frame then pulls the next one out until the FIFO is empty. In the other direction
 * the receive wire delivers decoded characters to the receive FIFO, which RBR reads drain. Both
 * paths share the divisor registers for their timing, and both recompute the interrupt line after
 * changing state. Settings the model does not cover stop the simulation with a message instead of
 * being approximated.
 */
#include "uart_model.h"

#include <cmath>
#include <cstdio>

#include "../core/board.h"
#include "../models/pins.h"

namespace sim {

namespace {

// Indexed by UART number, with columns in the order of UartInfo. UART3 reaches its pins through
// function 2, the others through function 1.
constexpr UartInfo kUarts[4] = {
    {"UART0", 0x4000C000, 5, 3, Pclk::kUart0, 2, 3, 1},
    {"UART1", 0x40010000, 6, 4, Pclk::kUart1, 15, 16, 1},
    {"UART2", 0x40098000, 7, 24, Pclk::kUart2, 10, 11, 1},
    {"UART3", 0x4009C000, 8, 25, Pclk::kUart3, 0, 1, 2},
};

// Register offsets.
constexpr uint32_t kRbrThrDll = 0x00, kIerDlm = 0x04, kIirFcr = 0x08, kLcr = 0x0C, kMcr = 0x10,
                   kLsr = 0x14, kMsr = 0x18, kScr = 0x1C, kAcr = 0x20, kIcr = 0x24, kFdr = 0x28,
                   kTer = 0x30, kFifoLvl = 0x58;

constexpr uint8_t kLsrRdr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10,
                  kLsrThre = 0x20, kLsrTemt = 0x40, kLsrRxfe = 0x80;
constexpr uint8_t kIerRbr = 0x01, kIerThre = 0x02, kIerRls = 0x04;
constexpr uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
constexpr uint32_t kIirNone = 0x01, kIirRls = 0x06, kIirRda = 0x04, kIirCti = 0x0C, kIirThre = 0x02,
                   kIirFifos = 0xC0;
// Receive trigger levels in characters, indexed by FCR bits 7:6: FCR 0x81 selects entry 2, a level
// of 8.
constexpr unsigned kTriggers[4] = {1, 4, 8, 14};

}  // namespace

const UartInfo& uart_info(int index) {
  return kUarts[index];
}

UartModel::UartModel(Board& b, int index)
    : b_(b),
      index_(index),
      info_(kUarts[index]),
      tx_wire_(b),
      rx_wire_(b),
      tx_done_(b.events(), 0, [this] { frame_done(); }),
      timeout_(b.events(), 0, [this] {
        // Only a FIFO that still holds characters can time out; the flag stays set until the next
        // character moves in or out, or the FIFO is reset.
        if (!rx_fifo_.empty()) {
          timeout_pending_ = true;
          update_irq();
        }
      }) {
  if (index < 0 || index > 3) fatal("UART: no UART" + std::to_string(index) + " on the LPC1769");
  b.bus().map(info_.base, 0x4000, this);
  // The bit time is a callback, so a divisor, FDR or PCLK change takes effect from the next start
  // edge without registering the receiver again.
  rx_wire_.set_receiver([this] { return bit_cycles(); },
                        [this](const SerialWire::Received& r) {
                          uint8_t errors = 0;
                          if (r.framing_error) errors |= kLsrFe;
                          if (r.brk) errors |= kLsrBi;
                          receive(r.byte, errors);
                        });
}

void UartModel::fail(const std::string& what) const {
  fatal(std::string(info_.name) + ": " + what);
}

bool UartModel::powered() const {
  return b_.sc().powered(info_.pconp_bit);
}

bool UartModel::txd_routed() const {
  return b_.pins().function(0, info_.txd_pin) == info_.pin_function;
}

bool UartModel::rxd_routed() const {
  return b_.pins().function(0, info_.rxd_pin) == info_.pin_function;
}

// Core cycles per bit: 16 PCLKs times the divisor, stretched by 1 + DIVADDVAL/MULVAL. With divisor
// 81, FDR 0x10 and 4 core cycles per PCLK this is 16 * 81 * 1 * 4 = 5184 cycles, about 19290
// bit/s. MULVAL is never 0 here, because FDR starts at 0x10 and write_fdr() rejects 0.
double UartModel::bit_cycles() const {
  const uint32_t div = divisor() == 0 ? 1 : divisor();
  const double mulval = (fdr_ >> 4) & 0xF;
  const double divaddval = fdr_ & 0xF;
  return 16.0 * div * (1.0 + divaddval / mulval) * b_.sc().cycles_per_pclk(info_.pclk);
}

double UartModel::bit_rate() const {
  return 1e8 / bit_cycles();
}

void UartModel::check_access(uint32_t offset, bool write) const {
  if (!powered()) {
    char msg[120];
    std::snprintf(msg, sizeof msg,
                  "%s of offset 0x%02x while the UART is not powered (PCONP bit %d)",
                  write ? "write" : "read", offset, info_.pconp_bit);
    fail(msg);
  }
}

// Checked when a byte moves, not when LCR, FCR or FDR is written, so a program may pass through
// other settings while it sets the port up. The mask leaves out DLAB, so LCR 0x83 passes as 0x03
// does.
void UartModel::check_frame_format() const {
  if ((lcr_ & 0x3F) != 0x03) {
    char msg[120];
    std::snprintf(msg, sizeof msg,
                  "LCR 0x%02x: only 8 data bits, no parity, 1 stop bit is modelled", lcr_);
    fail(msg);
  }
  if (!fifo_enabled_) fail("data moved with the FIFOs disabled (FCR bit 0 must be set)");
  if (fdr_ != 0x10 && divisor() < 3) fail("fractional divider in use with a divisor below 3");
}

// Reads can change state: RBR pops the FIFO, IIR may drop the THRE interrupt and LSR clears its
// error bits. DLAB decides whether the first two offsets reach the divisor latches or RBR and IER.
uint32_t UartModel::read(uint32_t offset, unsigned) {
  check_access(offset, false);
  switch (offset) {
    case kRbrThrDll:
      return (lcr_ & kLcrDlab) ? dll_ : read_rbr();
    case kIerDlm:
      return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    case kIirFcr:
      return read_iir();
    case kLcr:
      return lcr_;
    case kLsr:
      return read_lsr();
    case kScr:
      return scr_;
    case kAcr:
      return 0;
    case kIcr:
      return icr_;
    case kFdr:
      return fdr_;
    case kTer:
      return ter_;
    case kFifoLvl:
      return static_cast<uint32_t>(rx_fifo_.size() | (tx_fifo_.size() << 8));
    case kMcr:
      if (index_ == 1) return mcr_;
      break;
    case kMsr:
      if (index_ == 1) return 0;  // no modem lines are connected
      break;
    default:
      break;
  }
  char msg[80];
  std::snprintf(msg, sizeof msg, "read of offset 0x%02x is not modelled", offset);
  fail(msg);
}

void UartModel::write(uint32_t offset, uint32_t value, unsigned) {
  check_access(offset, true);
  switch (offset) {
    case kRbrThrDll:
      if (lcr_ & kLcrDlab) {
        dll_ = static_cast<uint8_t>(value);
      } else {
        write_thr(static_cast<uint8_t>(value));
      }
      return;
    case kIerDlm:
      if (lcr_ & kLcrDlab) {
        dlm_ = static_cast<uint8_t>(value);
      } else {
        write_ier(value);
      }
      return;
    case kIirFcr:
      write_fcr(value);
      return;
    case kLcr:
      if (value & kLcrBreak) fail("break transmission (LCR bit 6) is not modelled");
      lcr_ = static_cast<uint8_t>(value);
      return;
    case kScr:
      scr_ = static_cast<uint8_t>(value);
      return;
    case kAcr:
      if (value & 0x7U) fail("auto-baud (ACR) is not modelled");
      return;  // the interrupt-clear bits have nothing to clear
    case kIcr:
      if (value & 0x1U) fail("IrDA mode (ICR) is not modelled");
      icr_ = value;
      return;
    case kFdr:
      write_fdr(value);
      return;
    case kTer:
      ter_ = static_cast<uint8_t>(value & 0x80U);
      // Clearing the enable bit lets the frame on the wire finish and holds the rest in the FIFO;
      // setting it again has to restart the chain, as no alarm is pending then.
      if ((ter_ & 0x80U) && !transmitting_) start_next_frame();
      return;
    case kMcr:
      if (index_ == 1) {
        if (value & 0xD0U) fail("modem loop-back and auto flow control (MCR) are not modelled");
        mcr_ = static_cast<uint8_t>(value);
        return;
      }
      break;
    case kLsr:
      fail("write to LSR, a read-only register");
    default:
      break;
  }
  char msg[80];
  std::snprintf(msg, sizeof msg, "write of 0x%08x to offset 0x%02x is not modelled", value, offset);
  fail(msg);
}

// ---- Transmitter ----

void UartModel::write_thr(uint8_t v) {
  thre_pending_ = false;
  if (tx_fifo_.size() >= kFifoDepth) {
    ++tx_overflows_;  // the chip drops the byte
  } else {
    tx_fifo_.push_back(v);
  }
  if (!transmitting_) start_next_frame();
  update_irq();
}

void UartModel::start_next_frame() {
  if (tx_fifo_.empty() || (ter_ & 0x80U) == 0) return;
  check_frame_format();
  const uint8_t byte = tx_fifo_.front();
  tx_fifo_.pop_front();
  transmitting_ = true;
  ++bytes_sent_;
  const double bit = bit_cycles();
  // An unrouted TXD loses the byte but not its time: the frame still occupies the transmitter and
  // counts as sent.
  if (txd_routed()) tx_wire_.send(byte, bit);
  // Rounding to the nearest cycle keeps a following frame within half a cycle of this one's end,
  // which the wire still takes as touching.
  tx_done_.at(b_.now() + static_cast<Cycles>(std::llround(SerialWire::kFrameBits * bit)));
  if (tx_fifo_.empty()) thre_pending_ = true;  // THR empty again: the next byte may come
  update_irq();
}

void UartModel::frame_done() {
  transmitting_ = false;
  start_next_frame();
}

// ---- Receiver ----

void UartModel::receive(uint8_t byte, uint8_t errors) {
  if (!powered() || !rxd_routed()) {
    ++bytes_unrouted_;
    return;
  }
  check_frame_format();
  ++bytes_received_;
  if (rx_fifo_.size() >= kFifoDepth) {
    lsr_errors_ |= kLsrOe;  // the new character is lost, the FIFO kept
  } else {
    rx_fifo_.push_back(RxEntry{byte, errors});
    if (errors != 0) rxfe_ = true;
    // Only a character entering an empty FIFO is at the top now; for later ones read_rbr() does
    // this when they move up.
    if (rx_fifo_.size() == 1) head_changed();
  }
  rx_activity();
  update_irq();
}

void UartModel::inject(LineError e, uint8_t byte) {
  switch (e) {
    case LineError::kOverrun:
      if (!powered() || !rxd_routed()) return;
      // Sets the flag alone: the FIFO need not be full and its contents stay as they are.
      lsr_errors_ |= kLsrOe;
      update_irq();
      return;
    case LineError::kParity:
      receive(byte, kLsrPe);
      return;
    case LineError::kFraming:
      receive(byte, kLsrFe);
      return;
    case LineError::kBreak:
      receive(0, kLsrBi | kLsrFe);
      return;
  }
}

// The errors of the character at the top of the FIFO show in LSR.
void UartModel::head_changed() {
  if (!rx_fifo_.empty()) lsr_errors_ |= rx_fifo_.front().errors;
}

// A character in or out of the FIFO restarts the time-out.
void UartModel::rx_activity() {
  timeout_pending_ = false;
  if (rx_fifo_.empty()) {
    timeout_.cancel();
    return;
  }
  // Four characters of ten bits each: at 5184 cycles a bit, 207360 cycles.
  const double chars = kTimeoutChars * SerialWire::kFrameBits * bit_cycles();
  timeout_.at(b_.now() + static_cast<Cycles>(std::llround(chars)));
}

uint32_t UartModel::read_rbr() {
  if (rx_fifo_.empty()) return 0;
  const uint8_t byte = rx_fifo_.front().byte;
  rx_fifo_.pop_front();
  // The next character's errors must be in LSR before update_irq() looks, so that a bad byte
  // moving up raises the line status interrupt.
  head_changed();
  rx_activity();
  update_irq();
  return byte;
}

// LSR with no error to clear: its other bits follow the FIFOs and the
// transmitter, which change only at the wire's events and at accesses.
// (RXFE clear means no character with an error waits behind the top one.)
bool UartModel::read_is_quiet(uint32_t offset) const {
  return offset == kLsr && lsr_errors_ == 0 && !rxfe_;
}

uint32_t UartModel::read_lsr() {
  // The value is collected before the errors are cleared, so each error is reported by one read.
  // THRE needs only an empty FIFO, while TEMT also waits for the frame on the wire to end.
  uint32_t v = lsr_errors_;
  if (!rx_fifo_.empty()) v |= kLsrRdr;
  if (tx_fifo_.empty()) v |= kLsrThre;
  if (tx_fifo_.empty() && !transmitting_) v |= kLsrTemt;
  if (rxfe_) v |= kLsrRxfe;
  lsr_errors_ = 0;
  // RXFE stays while another character with an error waits behind the top one.
  rxfe_ = false;
  for (size_t i = 1; i < rx_fifo_.size(); ++i) rxfe_ = rxfe_ || rx_fifo_[i].errors != 0;
  update_irq();
  return v;
}

// ---- Interrupts ----

uint32_t UartModel::identification() const {
  if ((ier_ & kIerRls) && (lsr_errors_ & (kLsrOe | kLsrPe | kLsrFe | kLsrBi))) return kIirRls;
  if (ier_ & kIerRbr) {
    if (timeout_pending_) return kIirCti;
    if (!rx_fifo_.empty() && rx_fifo_.size() >= rx_trigger_) return kIirRda;
  }
  if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
  return kIirNone;
}

uint32_t UartModel::read_iir() {
  const uint32_t id = identification();
  // Reading IIR clears THRE only when THRE is what it reports; a THRE hidden behind a higher
  // priority stays pending for a later read. The other causes go away through LSR, RBR or an FCR
  // reset.
  if (id == kIirThre) {
    thre_pending_ = false;
    update_irq();
  }
  return id | (fifo_enabled_ ? kIirFifos : 0U);
}

// Must run after every change to what identification() uses, or the CPU keeps seeing the old
// level. Only changes of level are passed on.
void UartModel::update_irq() {
  const bool level = identification() != kIirNone;
  if (level == irq_level_) return;
  irq_level_ = level;
  b_.cpu().set_irq_level(info_.irq, level);
}

void UartModel::write_ier(uint32_t v) {
  if (v & ~0x7U) {
    char msg[80];
    std::snprintf(msg, sizeof msg,
                  "IER 0x%03x: only the RBR, THRE and RX line interrupts are modelled", v);
    fail(msg);
  }
  // Switching the THRE interrupt on with an empty FIFO raises it at once, which lets a program
  // start sending from its handler. Writing IER again with the bit already set does not raise it
  // anew.
  const bool thre_on = (v & kIerThre) && !(ier_ & kIerThre);
  ier_ = static_cast<uint8_t>(v);
  if (thre_on && tx_fifo_.empty()) thre_pending_ = true;
  update_irq();
}

void UartModel::write_fcr(uint32_t v) {
  if ((v & 0x1U) == 0) fail("FCR bit 0 cleared: the UART needs its FIFOs enabled");
  if (v & 0x8U) fail("DMA mode (FCR bit 3) is not modelled");
  fifo_enabled_ = true;
  rx_trigger_ = kTriggers[(v >> 6) & 3U];
  if (v & 0x2U) {
    rx_fifo_.clear();
    // OE survives the receive reset, since it belongs to a lost character and not to one in the
    // FIFO.
    lsr_errors_ &= static_cast<uint8_t>(~(kLsrPe | kLsrFe | kLsrBi));
    rxfe_ = false;
    rx_activity();
  }
  if (v & 0x4U) {
    // Dropping waiting bytes empties the FIFO, which counts as a new THRE event. The frame already
    // on the wire runs to its end.
    if (!tx_fifo_.empty()) thre_pending_ = true;
    tx_fifo_.clear();
  }
  update_irq();
}

void UartModel::write_fdr(uint32_t v) {
  const uint32_t mulval = (v >> 4) & 0xFU;
  const uint32_t divaddval = v & 0xFU;
  // MULVAL 0 would divide by zero in bit_cycles(). As an example, 0x85 gives MULVAL 8 and
  // DIVADDVAL 5, a bit time 1.625 times as long.
  if ((v & ~0xFFU) != 0 || mulval == 0 || divaddval >= mulval) {
    char msg[120];
    std::snprintf(msg, sizeof msg,
                  "FDR 0x%08x: the chip needs MULVAL 1..15 and DIVADDVAL below MULVAL", v);
    fail(msg);
  }
  fdr_ = static_cast<uint8_t>(v);
}

}  // namespace sim
