/*
 * Acts as the far end of a UART line in virtual time. Bytes and breaks wait in one queue, and the
 * next_ alarm puts them on the wire a frame at a time; frames coming back go to on_receive() and
 * then to the taps. FdEndpoint joins this to host descriptors, feeding what poll_input() reads
 * into typed() and gathering output until a flush. make_endpoint() picks the kind from a spec.
 * attach() must precede sending, as start_next() discards frames while there is no wire.
 */
#include "endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "../core/board.h"
#include "uart_model.h"

namespace sim {

std::string describe(const EndpointSpec& spec) {
  switch (spec.kind) {
    case EndpointSpec::Kind::kNull:
      return "null";
    case EndpointSpec::Kind::kBuffer:
      return "buffer";
    case EndpointSpec::Kind::kFile:
      return "file:" + spec.path;
    case EndpointSpec::Kind::kStdio:
      return "stdio";
    case EndpointSpec::Kind::kStderr:
      return "stderr";
    case EndpointSpec::Kind::kPty:
      return "pty";
  }
  return "?";
}

// ---- SerialEndpoint ----

SerialEndpoint::SerialEndpoint(Board& b, std::string name, uint32_t bit_rate)
    : b_(b),
      name_(std::move(name)),
      bit_rate_(bit_rate == 0 ? 1 : bit_rate),
      next_(b.events(), 0, [this] { start_next(); }) {}

// The wires cross: the endpoint sends on the UART's rx wire and listens on its tx wire. It keeps a
// pointer to the one and leaves callbacks holding `this` on the other, so endpoint and UART must
// both live while either is in use.
void SerialEndpoint::attach(UartModel& uart) {
  out_ = &uart.rx_wire();
  uart.tx_wire().set_receiver([this] { return bit_cycles(); },
                              [this](const SerialWire::Received& r) {
                                on_receive(r);
                                for (const auto& fn : taps_) fn(r);
                              });
}

void SerialEndpoint::typed(std::string bytes) {
  if (filter_) filter_(bytes);
  if (!bytes.empty()) send(bytes);
}

// Rounding once for the whole frame keeps the error within half a cycle; rounding each bit would
// multiply it.
Cycles SerialEndpoint::frame_cycles() const {
  return static_cast<Cycles>(std::llround(SerialWire::kFrameBits * bit_cycles()));
}

// The queue is strictly first in, first out: a byte with an early time still waits behind one
// queued before it with a later time.
void SerialEndpoint::send_at(Cycles t, std::string_view bytes) {
  std::transform(bytes.begin(), bytes.end(), std::back_inserter(queue_), [t](char c) {
    return Pending{t, static_cast<uint8_t>(c), false};
  });
  // An armed alarm already leads to start_next(), which rearms itself for the rest of the queue.
  // Setting it again here could move the byte at the front.
  if (!next_.armed() && !queue_.empty()) {
    // The start is the latest of three times: for t = 100, a line free at 150 and a present of
    // 120, it is 150.
    Cycles at = t > line_free_ ? t : line_free_;
    if (at < b_.now()) at = b_.now();
    next_.at(at);
  }
}

void SerialEndpoint::send(std::string_view bytes) {
  send_at(b_.now(), bytes);
}

// With `frames` at 0 nothing is queued, yet an idle alarm is still set; start_next() then finds
// the queue empty and returns.
void SerialEndpoint::send_break_at(Cycles t, int frames) {
  for (int i = 0; i < frames; ++i) queue_.push_back(Pending{t, 0, true});
  if (!next_.armed()) next_.at(std::max({t, line_free_, b_.now()}));
}

// Plays the queue through as start_next() would. With frames of 10 cycles, a line free at 100, an
// earlier present and bytes due at 0 and 130, the first ends at 110 and the second at 140.
Cycles SerialEndpoint::idle_at() const {
  Cycles t = std::max(line_free_, b_.now());
  for (const Pending& p : queue_) t = std::max(t, p.not_before) + frame_cycles();
  return t;
}

void SerialEndpoint::start_next() {
  if (queue_.empty()) return;
  const Pending p = queue_.front();
  queue_.pop_front();
  if (out_ != nullptr) out_->send(p.byte, bit_cycles(), p.brk);
  // The line counts as busy for a full frame even when no wire took the byte, so timing is the
  // same with or without a UART.
  line_free_ = b_.now() + frame_cycles();
  if (!queue_.empty()) {
    next_.at(std::max(line_free_, queue_.front().not_before));
  }
}

// ---- BufferEndpoint ----

std::string BufferEndpoint::text() const {
  std::string s(rx_.size(), '\0');
  std::transform(rx_.begin(), rx_.end(), s.begin(),
                 [](const SerialWire::Received& r) { return static_cast<char>(r.byte); });
  return s;
}

// ---- FdEndpoint ----

namespace {
constexpr size_t kOutBuffer = 64 * 1024;

// 0 when all went out, else errno's reason.
int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    // A write of nothing sets no errno, and looping on it might never end, so it is reported as
    // EIO.
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}
}  // namespace

// A non-empty `output` names the destination for error reports and also turns on the counting of
// failures.
FdEndpoint::FdEndpoint(Board& b, std::string name, uint32_t bit_rate, int out_fd, int in_fd,
                       std::string output)
    : SerialEndpoint(b, std::move(name), bit_rate),
      out_fd_(out_fd),
      in_fd_(in_fd),
      count_failures_(!output.empty()),
      status_(std::move(output)) {}

FdEndpoint::~FdEndpoint() {
  // Buffered text must go out before the descriptors close. The qualified name states that this
  // class's own flush() runs.
  FdEndpoint::flush();
  for (int fd : owned_) ::close(fd);
}

void FdEndpoint::on_receive(const SerialWire::Received& r) {
  // A break carries no character to write. While held_ is set, received bytes are dropped, not
  // kept for later.
  if (out_fd_ < 0 || r.brk || held_) return;
  out_.push_back(static_cast<char>(r.byte));
  if (out_.size() >= kOutBuffer) flush();
}

// Unlike on_receive(), this does not look at held_, so local text is still accepted during a hold.
void FdEndpoint::write_local(std::string_view bytes) {
  if (out_fd_ < 0) return;
  out_.append(bytes);
  if (out_.size() >= kOutBuffer) flush();
}

void FdEndpoint::flush() {
  if (out_.empty()) return;
  // A pseudo-terminal nobody reads drops what it cannot take; a file or
  // the terminal that refuses bytes is a failure to report.
  const int err = write_all(out_fd_, out_.data(), out_.size());
  if (err != 0 && count_failures_) status_.fail(err);
  // What could not be written is lost, so a blocked reader cannot make the buffer grow.
  out_.clear();
}

// While held_ is set the input is left unread in the descriptor and is not lost here.
void FdEndpoint::poll_input() {
  if (in_fd_ < 0 || held_) return;
  char buf[256];
  for (;;) {
    pollfd p{in_fd_, POLLIN, 0};
    // The zero timeout means this never waits; the loop runs until nothing more is ready.
    if (::poll(&p, 1, 0) <= 0) return;
    if ((p.revents & POLLNVAL) != 0) {
      in_fd_ = -1;  // no such input (standard input closed)
      return;
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    const ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // EIO leaves in_fd_ in place, so a later call can read again once the far side of a
    // pseudo-terminal is back. End of file or another error ends input for good.
    if (n <= 0) {
      // End of input (or a pseudo-terminal whose far side closed): stop
      // reading, keep writing.
      if (n == 0 || errno != EIO) in_fd_ = -1;
      return;
    }
    if (!packet_) {
      typed(std::string(buf, static_cast<size_t>(n)));
      continue;
    }
    // In packet mode the first byte of each read is a status byte. A zero there means data
    // follows, so the bytes 0, 'a', 'b' are typed as "ab"; other values carry flags and no text.
    if (buf[0] == TIOCPKT_DATA) {
      typed(std::string(buf + 1, static_cast<size_t>(n) - 1));
    } else if ((buf[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0 && on_open_) {
      // The flush flags appear when the far side discards its queues, and that is the event passed
      // on here.
      on_open_();
    }
  }
}

// ---- Factory ----

std::unique_ptr<SerialEndpoint> make_endpoint(Board& b, const std::string& name,
                                              const EndpointSpec& spec, std::string* pty_path,
                                              std::string* error) {
  using Kind = EndpointSpec::Kind;
  // Each successful case returns its endpoint; a failed one sets *error and breaks out to the
  // fallback at the end.
  switch (spec.kind) {
    case Kind::kNull:
      return std::make_unique<NullEndpoint>(b, name, spec.bit_rate);
    case Kind::kBuffer:
      return std::make_unique<BufferEndpoint>(b, name, spec.bit_rate);
    case Kind::kFile: {
      const int fd = ::open(spec.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        *error = "cannot open " + spec.path + " for " + name + ": " + std::strerror(errno);
        break;
      }
      auto e = std::make_unique<FdEndpoint>(b, name, spec.bit_rate, fd, -1,
                                            name + "'s file " + spec.path);
      // An owned descriptor is closed by the endpoint's destructor. The stdio and stderr cases
      // pass none to own(), so the process keeps its standard streams.
      e->own(fd);
      return e;
    }
    case Kind::kStdio:
      return std::make_unique<FdEndpoint>(b, name, spec.bit_rate, STDOUT_FILENO, STDIN_FILENO,
                                          name + " on standard output");
    case Kind::kStderr:
      return std::make_unique<FdEndpoint>(b, name, spec.bit_rate, STDERR_FILENO, -1,
                                          name + " on standard error");
    case Kind::kPty: {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = "cannot open a pseudo-terminal for " + name + ": " + std::strerror(errno);
        // The message is built before this close, which could change errno.
        if (master >= 0) ::close(master);
        break;
      }
      const char* path = ::ptsname(master);
      // The slave stays open here so that the master never reads a hang-up
      // when a terminal program closes it; it starts raw, like a serial port.
      const int slave = path != nullptr ? ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
      if (slave < 0) {
        *error = "cannot open the pseudo-terminal of " + name + ": " + std::strerror(errno);
        ::close(master);
        break;
      }
      termios tio{};
      if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
      }
      ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
      // The endpoint must know whether packet mode took effect: a status byte read as data would
      // be typed into the UART, and data read as packets would lose its first byte.
      int packet = 1;
      const bool packet_mode = ::ioctl(master, TIOCPKT, &packet) == 0;
      // ptsname() returns static storage that a later call may overwrite, so the caller gets a
      // copy.
      if (pty_path != nullptr) *pty_path = path;
      // The master serves both directions. No output name is given here, unlike for files and
      // standard streams.
      auto e = std::make_unique<FdEndpoint>(b, name, spec.bit_rate, master, master);
      if (packet_mode) e->use_packet_mode();
      e->own(master);
      e->own(slave);
      return e;
    }
  }
  // The caller gets a usable endpoint even after a failure, so *error is what tells the two apart.
  return std::make_unique<NullEndpoint>(b, name, spec.bit_rate);
}

}  // namespace sim
