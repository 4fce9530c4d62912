// A value-change dump (IEEE 1364 VCD) of chosen signals of the simulated
// board over virtual time, for PulseView, sigrok-cli or GTKWave. Signals are
// 1-bit or small vectors (up to 64 bits); all are declared before the first
// change is written. Times are written in steps of a power of ten of
// picoseconds (1 ns unless set): each step lists the values its signals
// have at its end, so a pulse shorter than a step may vanish from the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../core/output_error.h"
#include "vcd_step.h"

namespace sim {

class Board;
class Net;
class PinsModel;
class SerialWire;

class VcdWriter {
 public:
  static constexpr uint64_t kDefaultStepPs = 1000;

  // Opens `path` for writing. A file that cannot be opened, or a step that
  // is not a power of ten of picoseconds up to 1 s, is fatal unless `error`
  // is given: it then says why and the writer records nothing.
  VcdWriter(Board& b, const std::string& path, std::string* error = nullptr,
            uint64_t step_ps = kDefaultStepPs);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // False once the file could not be opened or a write to it failed;
  // error() then says which file and why.
  bool ok() const;
  const std::string& error() const;

  // Declares a signal; returns its handle for set().
  int add(const std::string& name, int width, uint64_t initial);
  // Records the signal's value at the current virtual time (only changes are written).
  void set(int signal, uint64_t value);
  uint64_t value(int signal) const;

  // A 1-bit signal that follows a net (named after it, e.g. "onewire").
  int trace_net(Net& net);
  // A 1-bit signal that follows a GPIO pin's level.
  int trace_pin(PinsModel& pins, int port, int pin, const std::string& name);
  // A 1-bit signal with the level of a serial line: each frame's start bit,
  // data bits and stop bit at their own bit times.
  int trace_serial(SerialWire& wire, const std::string& name);

  // Writes out everything up to the current virtual time; false on a failure.
  bool flush();
  // Writes out everything, the rest of a frame still on a serial line too,
  // and closes the file; false on a failure. Later changes are dropped.
  bool close();
  uint64_t changes() const;
  // What became of the trace written so far (checked at each flush).
  const OutputStatus& output_status() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with listeners, which may outlive the writer
};

}  // namespace sim
