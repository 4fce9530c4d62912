// From a parsed stream (and optionally the bench's CSV) to a gnuplot job:
// where each sample sits in time, the axis ranges the stream's commands ask
// for, and the data files and script that draw the picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench_csv.h"
#include "stream_parser.h"

namespace tplot {

// The stream carries no time stamps; this places its samples in time.
struct TimeBase {
  enum class Kind { kPeriod, kArrival, kCsv };
  Kind kind = Kind::kPeriod;
  double origin_s = 0;  // time of the start of the record
  double period_s = 1;  // sample period (kPeriod, kCsv)
  bool period_given = false;
  std::vector<double> times;  // kCsv: each data line's time by index, when known

  // A fixed period: the n-th data line (counted from 1) at n periods.
  static TimeBase fixed(double period_s, bool given);
  // Times of arrival, in seconds since reading began.
  static TimeBase arrival();
  // On the CSV's clock. Without a given period each data line sits at its
  // reading in the CSV (csv_sample_times); a CSV without the plant sensor's
  // readings has the data lines spread evenly over its time span, the last
  // at its end, as the stream and the CSV are recorded together from boot.
  static TimeBase csv(const BenchCsv& csv, const Capture& cap, std::optional<double> period_s);

  double sample_time(const Sample& s) const;
  double run_start(const Run& r) const;
  std::string describe() const;  // for the note in the picture's corner
};

struct Range {
  double lo;
  double hi;
};

enum class Format { kPng, kSvg };

struct PictureOptions {
  Format format = Format::kPng;
  int width = 1024;
  int height = 640;
  std::optional<std::string> title;  // replaces the stream's TITL
  bool last_run = false;             // only the samples since the last reset
  bool whole = true;                 // the whole record; false: the stream's (shifting) time window
  std::optional<double> setpoint;
};

struct Frame {
  std::vector<const Run*> runs;  // the runs drawn, in order
  Range x;
  Range y;
};

// Runs to draw and axis ranges. The time axis follows TMIN/TMAX and SHFT
// (widened to the whole record unless `whole` is off); the temperature axis
// follows AMIN/AMAX/SPAN but is widened to show every drawn sample, the
// block temperature and the setpoint, so that nothing drawn is cut off.
Frame compute_frame(const Capture& cap, const TimeBase& tb, const PictureOptions& opt,
                    const BenchCsv* csv);

// Writes the data files and the gnuplot script for `output` into the
// existing directory `dir`; returns the script's path, or "" with `error`.
std::string write_gnuplot_job(const std::string& dir, const std::string& output, const Capture& cap,
                              const BenchCsv* csv, const TimeBase& tb, const PictureOptions& opt,
                              std::string& error);

}  // namespace tplot
