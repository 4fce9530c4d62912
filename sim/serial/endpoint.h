// The far end of a UART: what sits on the other side of the cable. Each
// endpoint has its own bit rate (19200 unless set): it samples what the
// UART sends at that rate and sends its own bytes at it, so a rate mismatch
// garbles bytes in both directions as on a real line.
//
// Kinds: a test buffer (bytes with virtual time stamps), a file, the
// invoking terminal, a pseudo-terminal, or nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../core/event_queue.h"
#include "../core/output_error.h"
#include "serial_wire.h"

namespace sim {

class Board;
class UartModel;

// Where a port (or the debug console) goes.
struct EndpointSpec {
  enum class Kind { kNull, kBuffer, kFile, kStdio, kStderr, kPty };
  Kind kind = Kind::kBuffer;
  std::string path;           // for kFile
  uint32_t bit_rate = 19200;  // serial endpoints only
};
// "null", "buffer", "file:PATH", "stdio", "stderr", "pty".
std::string describe(const EndpointSpec& spec);

class SerialEndpoint {
 public:
  SerialEndpoint(Board& b, std::string name, uint32_t bit_rate);
  virtual ~SerialEndpoint() = default;
  SerialEndpoint(const SerialEndpoint&) = delete;
  SerialEndpoint& operator=(const SerialEndpoint&) = delete;

  // Joins this end to the UART's two wires.
  void attach(UartModel& uart);

  const std::string& name() const { return name_; }
  uint32_t bit_rate() const { return bit_rate_; }
  void set_bit_rate(uint32_t rate) { bit_rate_ = rate; }
  double bit_cycles() const { return 1e8 / bit_rate_; }

  // Bytes this end sends, starting no earlier than `t`, back to back at its
  // own rate after anything queued before them.
  void send_at(Cycles t, std::string_view bytes);
  void send(std::string_view bytes);
  // The line held low for `frames` character times (a break).
  void send_break_at(Cycles t, int frames = 1);
  // When everything queued so far has left.
  Cycles idle_at() const;

  // Terminal and pseudo-terminal ends: sends what the user typed, now.
  virtual void poll_input() {}
  // Writes out buffered output.
  virtual void flush() {}
  // What became of the output written so far (only ends that write to a
  // file descriptor can fail).
  virtual const OutputStatus& output_status() const {
    static const OutputStatus kFine;
    return kFine;
  }
  // While held, an end on a terminal writes nothing and reads no keys (the
  // bench is in the background); what it would have shown is the screen
  // model's to redraw.
  virtual void hold(bool) {}
  // Bytes the program at this end writes to the same stream, in order with
  // what the port sends (a redraw of the screen).
  virtual void write_local(std::string_view) {}
  // A pseudo-terminal end: `fn` runs when a program on its far side flushes
  // the line, as terminal programs (picocom, minicom) do when they open it.
  virtual void set_on_open(std::function<void()>) {}

  // Observers of every character this end receives, after the end's own
  // handling (a screen model, a recorder, a check on the text).
  void tap(std::function<void(const SerialWire::Received&)> fn) { taps_.push_back(std::move(fn)); }
  // What the user types passes through `fn` before it is sent: it may keep
  // bytes back (a key the program at this end uses for itself) or note them.
  void set_input_filter(std::function<void(std::string& typed)> fn) { filter_ = std::move(fn); }

 protected:
  // A character this end received.
  virtual void on_receive(const SerialWire::Received& r) = 0;
  // Bytes the user typed: through the input filter, then sent now.
  void typed(std::string bytes);
  Board& board() { return b_; }

 private:
  struct Pending {
    Cycles not_before;
    uint8_t byte;
    bool brk;
  };
  void start_next();
  Cycles frame_cycles() const;

  Board& b_;
  std::string name_;
  uint32_t bit_rate_;
  SerialWire* out_ = nullptr;
  std::deque<Pending> queue_;
  Alarm next_;
  Cycles line_free_ = 0;
  std::vector<std::function<void(const SerialWire::Received&)>> taps_;
  std::function<void(std::string&)> filter_;
};

// Nothing connected: received bytes are dropped, nothing is sent.
class NullEndpoint : public SerialEndpoint {
 public:
  using SerialEndpoint::SerialEndpoint;

 protected:
  void on_receive(const SerialWire::Received&) override {}
};

// A test's end of the cable: keeps every character received with its times.
class BufferEndpoint : public SerialEndpoint {
 public:
  using SerialEndpoint::SerialEndpoint;
  const std::vector<SerialWire::Received>& received() const { return rx_; }
  // The bytes received, framing errors included.
  std::string text() const;
  size_t size() const { return rx_.size(); }
  void clear() { rx_.clear(); }

 protected:
  void on_receive(const SerialWire::Received& r) override { rx_.push_back(r); }

 private:
  std::vector<SerialWire::Received> rx_;
};

// A file descriptor for output (a file, the terminal, a pseudo-terminal) and
// optionally one for input. Output is buffered and written by flush(), when
// the buffer fills, and at destruction. A byte with a framing error is
// written as it was sampled, as a terminal shows it; a break writes nothing.
class FdEndpoint : public SerialEndpoint {
 public:
  // `in_fd` -1 for none. `output` names where it writes, for a failed
  // write's message ("UART2's file log.txt"); empty: failures are not
  // counted (a pseudo-terminal nobody reads).
  FdEndpoint(Board& b, std::string name, uint32_t bit_rate, int out_fd, int in_fd,
             std::string output = "");
  ~FdEndpoint() override;
  // Closes `fd` at destruction.
  void own(int fd) { owned_.push_back(fd); }
  void poll_input() override;
  void flush() override;
  const OutputStatus& output_status() const override { return status_; }
  void hold(bool held) override { held_ = held; }
  void write_local(std::string_view bytes) override;
  // Reads `in_fd` in the kernel's packet mode (a pseudo-terminal's master):
  // each read starts with a status byte, which tells of flushes.
  void use_packet_mode() { packet_ = true; }
  void set_on_open(std::function<void()> fn) override { on_open_ = std::move(fn); }

 protected:
  void on_receive(const SerialWire::Received& r) override;

 private:
  int out_fd_;
  int in_fd_;
  std::vector<int> owned_;
  std::string out_;
  bool count_failures_;
  OutputStatus status_;
  bool held_ = false;
  bool packet_ = false;
  std::function<void()> on_open_;
};

// Builds the endpoint of `spec` for port `name`; for a pseudo-terminal,
// `pty_path` receives the slave's path. On failure returns a null endpoint
// and sets `error`.
std::unique_ptr<SerialEndpoint> make_endpoint(Board& b, const std::string& name,
                                              const EndpointSpec& spec, std::string* pty_path,
                                              std::string* error);

}  // namespace sim
