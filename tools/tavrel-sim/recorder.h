// Records every key a person types on the bench's terminal or on a port's
// pseudo-terminal, with its virtual time, as an --input script: replayed
// with the same settings, the run is the same, byte for byte on every port.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "event_queue.h"
#include "output_error.h"

namespace bench {

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts the file with a comment: when, and `replay`, the command line
  // that replays it. False with a reason when it cannot be written.
  bool open(const std::string& path, const std::string& replay, std::string* error);
  bool is_open() const { return f_ != nullptr; }
  // Keys typed on UART`port`, queued at virtual time `t`.
  void keys(int port, sim::Cycles t, std::string_view bytes);
  uint64_t lines() const { return lines_; }
  // What became of the lines written so far.
  const sim::OutputStatus& output_status() const { return status_; }

 private:
  FILE* f_ = nullptr;
  sim::OutputStatus status_;
  uint64_t lines_ = 0;
};

}  // namespace bench
