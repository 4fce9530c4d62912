/*
 * Writes one row per interval through an alarm that rearms itself: row() samples plant, PWM and
 * DAC, then sets the time of the next row. open() has to succeed first, because start() returns at
 * once without a file. Extra columns belong before start(), which prints the header from the same
 * list that row() walks.
 */
#include "csv_trace.h"

#include <cerrno>
#include <cstring>

#include "../core/board.h"

namespace sim {

CsvTrace::CsvTrace(Board& b, PlantModel& plant, PwmModel& pwm, DacModel& dac)
    : b_(b), plant_(plant), pwm_(pwm), dac_(dac), tick_(b.events(), 100, [this] { row(); }) {}

CsvTrace::~CsvTrace() {
  if (out_ != nullptr) std::fclose(out_);
}

void CsvTrace::add_column(const std::string& name, std::function<double()> value,
                          const char* format) {
  extra_.push_back(Column{name, std::move(value), format});
}

bool CsvTrace::open(const std::string& path, std::string* error) {
  out_ = std::fopen(path.c_str(), "w");
  if (out_ == nullptr) {
    if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  status_ = OutputStatus("the CSV trace " + path);
  // One row is one line: a reader following the file sees whole rows.
  std::setvbuf(out_, nullptr, _IOLBF, 0);
  return true;
}

void CsvTrace::start(Cycles interval) {
  if (out_ == nullptr) return;
  // An interval of 0 would rearm row() for the present moment again and again, so virtual time
  // could not advance.
  interval_ = interval == 0 ? kDefaultInterval : interval;
  std::fputs("time_s,plant_c,block_c,power,control,hot,cold,pwm_duty,dac_code", out_);
  for (const Column& c : extra_) std::fprintf(out_, ",%s", c.name.c_str());
  std::fputc('\n', out_);
  row();
}

void CsvTrace::row() {
  const Cycles now = b_.now();
  // Enough decimals for the interval: milliseconds unless rows come faster.
  const char* time_format = interval_ < ms(1) ? "%.6f" : "%.3f";
  std::fprintf(out_, time_format, to_seconds(now));
  // Reading plant_c() and block_c() also integrates the model up to now, so each row ends one
  // integration span and begins another.
  std::fprintf(out_, ",%.3f,%.3f,%d,%d,%d,%d,%.2f,%u", plant_.plant_c(), plant_.block_c(),
               plant_.power() ? 1 : 0, plant_.control() ? 1 : 0, plant_.hot() ? 1 : 0,
               plant_.cold() ? 1 : 0, 100.0 * pwm_.pin_duty(PlantModel::kHeaterChannel),
               dac_.code());
  for (const Column& c : extra_) {
    std::fputc(',', out_);
    std::fprintf(out_, c.format.c_str(), c.value());
  }
  // The stream is line buffered, so the newline is what pushes the row out and where a failed
  // write shows up.
  if (std::fputc('\n', out_) == EOF) status_.fail(errno);
  ++rows_;
  tick_.at(now + interval_);
}

void CsvTrace::flush() {
  if (out_ == nullptr) return;
  if (std::fflush(out_) != 0 || std::ferror(out_) != 0) status_.fail(errno);
}

}  // namespace sim
