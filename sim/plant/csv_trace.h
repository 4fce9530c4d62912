// A CSV trace of the bench over virtual time: one row at the start and one
// every interval, with the columns
//   time_s,plant_c,block_c,power,control,hot,cold,pwm_duty,dac_code
// (the outputs as pin levels 0/1, the heater duty in percent as seen on P2.0,
// the DAC code in effect), followed by any columns added before start().
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../core/event_queue.h"
#include "../core/output_error.h"
#include "plant_model.h"

namespace sim {

class Board;

class CsvTrace {
 public:
  CsvTrace(Board& b, PlantModel& plant, PwmModel& pwm, DacModel& dac);
  ~CsvTrace();
  CsvTrace(const CsvTrace&) = delete;
  CsvTrace& operator=(const CsvTrace&) = delete;

  // An extra column, printed with `format` (a printf conversion for a double).
  void add_column(const std::string& name, std::function<double()> value,
                  const char* format = "%.3f");
  // Opens `path` for writing; false with a reason in *error.
  bool open(const std::string& path, std::string* error);
  // Writes the header and the first row now, then a row every `interval`.
  void start(Cycles interval);
  void flush();
  uint64_t rows() const { return rows_; }
  // What became of the rows written so far.
  const OutputStatus& output_status() const { return status_; }

  static constexpr Cycles kDefaultInterval = 50'000'000;  // 0.5 s

 private:
  struct Column {
    std::string name;
    std::function<double()> value;
    std::string format;
  };
  void row();

  Board& b_;
  PlantModel& plant_;
  PwmModel& pwm_;
  DacModel& dac_;
  Alarm tick_;
  std::FILE* out_ = nullptr;
  OutputStatus status_;
  Cycles interval_ = kDefaultInterval;
  std::vector<Column> extra_;
  uint64_t rows_ = 0;
};

}  // namespace sim
