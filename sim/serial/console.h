// The firmware's debug console: the C library's standard output stream as
// the firmware sees it. On the chip it goes to the debugger; here it goes to
// an endpoint of its own (a test buffer, a file, the terminal, or nothing).
//
// How: while a Console exists, the C library's `stdout` is a stream of ours
// (glibc's fopencookie). Text written to it from a firmware context (a task,
// an interrupt handler, the code before the scheduler) goes to the console
// endpoint; text written from the host side (the test framework, the bench's
// own messages) goes on to the process's original standard output. The
// stream is unbuffered, so each write is judged in the context that made it.
// The simulator's own terminal output (the operator terminal on stdio) writes
// to file descriptor 1 directly and never passes through `stdout`.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "endpoint.h"

namespace sim {

class Fiber;

class Console {
 public:
  // `spec` kinds: null, buffer, file, stdio, stderr. On failure the console
  // drops its text and `error` says why.
  Console(const EndpointSpec& spec, std::string* error);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // What the firmware wrote (buffer kind).
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }
  // Writes out buffered text (file, stdio, stderr kinds).
  void flush();
  // What became of the text written out so far.
  const OutputStatus& output_status() const { return status_; }
  // The process's standard output as it was before the console took over.
  FILE* host_stdout() const { return host_stdout_; }
  // Text the firmware sent by other means than the C library's stream (the
  // image's semihosting requests).
  void firmware_text(std::string_view text) { firmware_write(text.data(), text.size()); }
  // Observers of every text the firmware writes, whatever the console's kind.
  void tap(std::function<void(std::string_view)> fn) { taps_.push_back(std::move(fn)); }

 private:
  static ssize_t cookie_write(void* self, const char* buf, size_t n);
  void firmware_write(const char* buf, size_t n);

  EndpointSpec::Kind kind_;
  int fd_ = -1;
  bool owns_fd_ = false;
  std::string text_;  // buffer kind: everything; others: not yet written
  OutputStatus status_;
  FILE* host_stdout_ = nullptr;
  FILE* stream_ = nullptr;
  Fiber* host_ = nullptr;
  std::vector<std::function<void(std::string_view)>> taps_;
};

}  // namespace sim
