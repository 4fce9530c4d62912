// A value-change dump (IEEE 1364 VCD, 1 ns timescale) of chosen signals of
// the simulated board over virtual time, for GTKWave or PulseView. Signals
// are 1-bit or small vectors (up to 64 bits); all are declared before the
// first change is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../core/output_error.h"

namespace sim {

class Board;
class Net;
class PinsModel;

class VcdWriter {
 public:
  // Opens `path` for writing. A file that cannot be opened is fatal, unless
  // `error` is given: it then says why and the writer records nothing.
  VcdWriter(Board& b, const std::string& path, std::string* error = nullptr);
  bool ok() const;
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Declares a signal; returns its handle for set().
  int add(const std::string& name, int width, uint64_t initial);
  // Records the signal's value at the current virtual time (only changes are written).
  void set(int signal, uint64_t value);
  uint64_t value(int signal) const;

  // A 1-bit signal that follows a net (named after it, e.g. "onewire").
  int trace_net(Net& net);
  // A 1-bit signal that follows a GPIO pin's level.
  int trace_pin(PinsModel& pins, int port, int pin, const std::string& name);

  void flush();
  uint64_t changes() const;
  // What became of the trace written so far (checked at each flush).
  const OutputStatus& output_status() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with listeners, which may outlive the writer
};

}  // namespace sim
