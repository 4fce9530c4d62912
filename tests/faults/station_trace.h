// What the station says while it runs, with the virtual time of each line:
// the acquisition task's debug-console lines, the log headers and the plot
// lines, parsed for the checks of the fault and soak tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station_run.h"

struct ConsoleLine {
  double t;  // virtual seconds when the firmware wrote it
  std::string text;
};

// One acquisition cycle, from its two end-of-cycle lines and the failure
// lines before them.
struct Cycle {
  double t;                  // time of the first end-of-cycle line
  double temp[2];            // "Temperature #1: %6.2f \t#2: %6.2f"
  int64_t tick[2];           // the second end-of-cycle line
  std::vector<int> errs[2];  // codes of "Error Sensor n, Err = c" in this cycle
};

struct LogEntry {
  double t;  // start of the header on the log port
  uint32_t number;
  double sys_time;
  double last_call;
  std::string message;  // what follows the header up to the next one
};

struct PlotLine {
  double t;          // its carriage return on the plot port
  std::string text;  // without the carriage return
};

class StationTrace {
 public:
  // Taps the console of `run`'s station; call before boot().
  explicit StationTrace(StationRun& run);

  const std::vector<ConsoleLine>& console() const { return lines_; }
  std::vector<Cycle> cycles() const;
  std::vector<LogEntry> log() const;
  std::vector<PlotLine> plot() const;
  // The "found: ..." lines of the start-up search.
  std::vector<std::string> found() const;

 private:
  StationRun& run_;
  std::vector<ConsoleLine> lines_;
  std::string partial_;
};

// ROM codes in the order the 1-Wire search finds them: ascending bit by bit
// from the first bit on the wire.
std::vector<uint64_t> search_order(std::vector<uint64_t> roms);
