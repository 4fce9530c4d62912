/*
 * Puts a cookie stream in place of stdout for the life of a Console and sorts each write by the
 * fiber that makes it. Text from the host fiber goes to the saved stream; text from other fibers
 * goes to the taps and then to the endpoint's buffer, which flush() empties. Consoles that overlap
 * must be destroyed in reverse order, as each one restores the stdout it found.
 */
#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../core/board.h"
#include "../core/fiber.h"

namespace sim {

namespace {
constexpr size_t kFlushAt = 16 * 1024;
}

Console::Console(const EndpointSpec& spec, std::string* error) : kind_(spec.kind) {
  using Kind = EndpointSpec::Kind;
  switch (spec.kind) {
    case Kind::kFile:
      fd_ = ::open(spec.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        *error = "cannot open " + spec.path + " for the console: " + std::strerror(errno);
        // The stream is still installed below, but firmware text is then dropped after the taps
        // have seen it.
        kind_ = Kind::kNull;
      } else {
        owns_fd_ = true;
        status_ = OutputStatus("the debug console's file " + spec.path);
      }
      break;
    case Kind::kStdio:
      fd_ = STDOUT_FILENO;
      status_ = OutputStatus("the debug console on standard output");
      break;
    case Kind::kStderr:
      fd_ = STDERR_FILENO;
      status_ = OutputStatus("the debug console on standard error");
      break;
    case Kind::kPty:
      *error = "the console cannot go to a pseudo-terminal";
      kind_ = Kind::kNull;
      break;
    default:
      break;
  }
  // The host context is the one that builds the console: the board's own.
  host_ = Fiber::current();
  // Host text still held in the old stream goes out before the swap.
  std::fflush(stdout);
  host_stdout_ = stdout;
  cookie_io_functions_t io{};
  io.write = &Console::cookie_write;
  stream_ = fopencookie(this, "w", io);
  if (stream_ == nullptr) fatal("console: fopencookie failed");
  std::setvbuf(stream_, nullptr, _IONBF, 0);
  stdout = stream_;
}

Console::~Console() {
  stdout = host_stdout_;
  std::fclose(stream_);
  flush();
  if (owns_fd_) ::close(fd_);
}

ssize_t Console::cookie_write(void* self, const char* buf, size_t n) {
  auto* c = static_cast<Console*>(self);
  if (Fiber::current() == c->host_)
    return static_cast<ssize_t>(std::fwrite(buf, 1, n, c->host_stdout_));
  c->firmware_write(buf, n);
  // The firmware is told that all was written; failures of the endpoint go to status_ instead.
  return static_cast<ssize_t>(n);
}

void Console::firmware_write(const char* buf, size_t n) {
  for (const auto& fn : taps_) fn(std::string_view(buf, n));
  if (kind_ == EndpointSpec::Kind::kNull) return;
  text_.append(buf, n);
  // The buffer kind is never flushed and grows until clear() is called.
  if (kind_ != EndpointSpec::Kind::kBuffer && text_.size() >= kFlushAt) flush();
}

void Console::flush() {
  if (kind_ == EndpointSpec::Kind::kBuffer || kind_ == EndpointSpec::Kind::kNull || fd_ < 0) return;
  const char* p = text_.data();
  size_t left = text_.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      status_.fail(w < 0 ? errno : EIO);
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // After a failure the unwritten rest is dropped too, so it is not tried again.
  text_.clear();
}

}  // namespace sim
