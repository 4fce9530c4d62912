/*
 * Turns a parsed capture, plus the bench CSV when it has rows, into plain data files and a gnuplot
 * script that refers to them. A TimeBase gives every sample and run start a time on one clock;
 * compute_frame uses it to choose the runs and both axis ranges, and write_gnuplot_job draws from
 * that frame. The job writes its data first, then works out the layout in pixels, then builds the
 * script as text. Script order matters, because gnuplot settings made for the temperature panel
 * stay in force for the outputs panel until they are unset or replaced.
 */
#include "picture.h"

#include "csv_times.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>

namespace tplot {
namespace {

// Start value for the minimum and maximum searches: the first real value replaces it, and a low
// still above its high means nothing was seen.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Ten significant digits hide binary rounding noise (0.1 + 0.2 prints as 0.3), and the longest
// such number, with sign and exponent, fits the buffer.
std::string num(double v) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%.10g", v);
  return buf.data();
}

// A gnuplot single-quoted string: no escapes, a quote is doubled; control
// characters (which would break the script's line) become blanks.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "''";
    } else {
      // Without the cast, a platform with signed char would see the bytes of UTF-8 text such as
      // the degree sign as negative and blank them.
      out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out + "'";
}

// Axis limits on whole 5 °C steps, at least 1 °C clear of the value.
double floor5(double v) {
  // The 1 °C is taken off before rounding: 21 gives 20, but 20.5 gives 15, since 20 would be only
  // half a degree away.
  return std::floor((v - 1) / 5) * 5;
}
double ceil5(double v) {
  // Mirror of floor5: 29 gives 30, while 29.5 gives 35.
  return std::ceil((v + 1) / 5) * 5;
}

// Both ends count as inside; a NaN fails both comparisons and is outside.
bool inside(const Range& r, double v) {
  return v >= r.lo && v <= r.hi;
}

// One curve of a plot command and its legend entry.
struct Curve {
  // Goes into the script as it stands, so any file name in it must already be quoted; the title is
  // raw text that plot_command quotes.
  std::string spec;
  std::string title;
};

// Joins the curves into one gnuplot command, using backslash line ends to continue it. Callers
// pass at least one curve, as a bare "plot" is not a valid command.
std::string plot_command(const std::vector<Curve>& curves) {
  std::string out = "plot ";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    out += (i ? ", \\\n     " : "") + curves[i].spec;
    out += curves[i].title.empty() ? " notitle" : " title " + quoted(curves[i].title);
  }
  return out + "\n";
}

bool write_file(const std::string& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing before the test brings out errors that buffering would hide until the stream closes.
  // A failed open shows up here as well, and error is touched only on failure.
  if (!out.flush()) error = "cannot write " + path;
  return static_cast<bool>(out);
}

constexpr const char* kPlantColour = "#c0392b";
constexpr const char* kBlockColour = "#e67e22";
constexpr const char* kPwmColour = "#2471a3";
constexpr const char* kDacColour = "#229954";
constexpr const char* kSetpointColour = "#34495e";

struct Digital {
  Column column;
  const char* name;
  const char* colour;
};
// Top to bottom in the outputs panel, each trace on a level of its own.
constexpr std::array<Digital, 4> kDigital = {{{kPower, "Power", "#7d3c98"},
                                              {kControl, "Control", "#2c3e50"},
                                              {kHot, "Hot", "#c0392b"},
                                              {kCold, "Cold", "#2471a3"}}};
constexpr double kDigitalHigh = 0.7;  // height of a high level within its lane

}  // namespace

TimeBase TimeBase::fixed(double period_s, bool given) {
  TimeBase tb;
  tb.kind = Kind::kPeriod;
  tb.period_s = period_s;
  tb.period_given = given;
  return tb;
}

TimeBase TimeBase::arrival() {
  TimeBase tb;
  tb.kind = Kind::kArrival;
  return tb;
}

// With a given period the times table stays empty, which makes sample_time and run_start fall
// through to their arithmetic on origin_s and period_s.
TimeBase TimeBase::csv(const BenchCsv& csv, const Capture& cap, std::optional<double> period_s) {
  TimeBase tb;
  tb.kind = Kind::kCsv;
  if (!csv.rows.empty()) tb.origin_s = csv.rows.front()[kTime];
  if (period_s) {
    tb.period_s = *period_s;
    tb.period_given = true;
    return tb;
  }
  tb.times = csv_sample_times(csv, cap);
  // Spreads the data lines so that the last one lands on the last row: rows from 10 s to 110 s and
  // 50 lines give 2 s, and index 49 sits at 10 + 50 * 2 = 110. The guard avoids a division by zero
  // and keeps the default period.
  if (cap.data_lines > 0 && !csv.rows.empty()) {
    tb.period_s = (csv.rows.back()[kTime] - tb.origin_s) / static_cast<double>(cap.data_lines);
  }
  return tb;
}

double TimeBase::sample_time(const Sample& s) const {
  if (kind == Kind::kArrival) return s.arrival_s;
  if (s.index < times.size()) return times[s.index];
  // Indexes count from 0 but the first sample comes one period after the origin: with a 2 s period
  // and origin 0, index 0 is at 2 s and index 4 at 10 s.
  return origin_s + static_cast<double>(s.index + 1) * period_s;
}

double TimeBase::run_start(const Run& r) const {
  // Must come first: the lookup below reads the sample before this one, which index 0 does not
  // have.
  if (r.first_index == 0) return origin_s;
  if (kind == Kind::kArrival) return r.start_arrival;
  if (r.first_index < times.size()) {
    // The reset is placed halfway between the samples on either side of it.
    return (times[r.first_index - 1] + times[r.first_index]) / 2;
  }
  // The reset came between the run's first sample and the one before it.
  return origin_s + (static_cast<double>(r.first_index) + 0.5) * period_s;
}

std::string TimeBase::describe() const {
  std::array<char, 96> buf{};
  switch (kind) {
    case Kind::kArrival:
      return "time: arrival of each line";
    case Kind::kCsv:
      if (!times.empty()) return "time: bench CSV, at the plant sensor's readings";
      std::snprintf(buf.data(), buf.size(), "time: bench CSV; samples %.3f s apart%s", period_s,
                    period_given ? "" : " (spread over the CSV)");
      return buf.data();
    case Kind::kPeriod:
      break;
  }
  std::snprintf(buf.data(), buf.size(), "time: samples %.3f s apart%s", period_s,
                period_given ? "" : " (assumed; set with --period)");
  return buf.data();
}

// The frame points into cap.runs, so the capture must outlive it and stay unchanged. Even a
// capture without samples needs at least one run, because the start time is then taken from the
// last one.
Frame compute_frame(const Capture& cap, const TimeBase& tb, const PictureOptions& opt,
                    const BenchCsv* csv) {
  Frame f;
  for (const Run& r : cap.runs) {
    if (!r.samples.empty()) f.runs.push_back(&r);
  }
  // The last run with data: a stream that ends just after a reset still
  // shows the run before it.
  if (opt.last_run && f.runs.size() > 1) f.runs.erase(f.runs.begin(), f.runs.end() - 1);
  const Settings& s = cap.settings;
  const double start = tb.run_start(f.runs.empty() ? cap.runs.back() : *f.runs.front());

  double t_first = kInf;
  double t_last = -kInf;
  for (const Run* r : f.runs) {
    // Reading just the ends of each run relies on sample times not decreasing within it.
    t_first = std::min(t_first, tb.sample_time(r->samples.front()));
    t_last = std::max(t_last, tb.sample_time(r->samples.back()));
  }
  const bool with_csv = csv != nullptr && !csv->rows.empty();
  if (with_csv) {
    const double lo = csv->rows.front()[kTime];
    // For the last run alone, CSV rows from before its start must not pull the axis left: rows
    // from 0 s with a run starting at 120 s count from 120.
    t_first = std::min(t_first, opt.last_run ? std::max(lo, start) : lo);
    t_last = std::max(t_last, csv->rows.back()[kTime]);
  }

  const double tmin = s.time_min.value_or(0);
  const double span_lo = start + tmin;
  std::optional<double> span_hi;
  // The stream's limits are relative to the start of the first drawn run: a start of 100 s with
  // limits 0 and 60 gives 100 to 160. A maximum not above the minimum is ignored and leaves the
  // span open.
  if (s.time_max && *s.time_max > tmin) span_hi = start + *s.time_max;
  // True when there are neither samples nor CSV rows, as both limits still hold their infinite
  // start values.
  if (t_last < t_first) {
    f.x = {span_lo, span_hi.value_or(span_lo + 50)};
  } else if (opt.whole) {
    f.x = {std::min(span_lo, t_first), std::max(span_hi.value_or(t_last), t_last)};
  } else if (span_hi && t_last > *span_hi) {
    // Past the span StampPlot shifts the window along with the data, or
    // without SHFT (where it would start over) the axis is stretched.
    f.x = s.shift ? Range{t_last - (*span_hi - span_lo), t_last} : Range{span_lo, t_last};
  } else {
    f.x = {span_lo, span_hi.value_or(std::max(t_last, span_lo + 1))};
  }
  // gnuplot needs a range of non-zero width; a single sample lying before the span's start, for
  // example, would give equal ends in the whole-record case.
  if (f.x.hi <= f.x.lo) f.x.hi = f.x.lo + 1;

  double v_lo = kInf;
  double v_hi = -kInf;
  const auto see = [&](double v) {
    v_lo = std::min(v_lo, v);
    v_hi = std::max(v_hi, v);
  };
  for (const Run* r : f.runs) {
    for (const Sample& smp : r->samples) {
      // Samples outside the time axis do not count, so a shifted window is scaled to what it
      // shows.
      if (inside(f.x, tb.sample_time(smp))) see(smp.celsius);
    }
  }
  if (with_csv && csv->present[kBlock]) {
    for (const auto& row : csv->rows) {
      if (inside(f.x, row[kTime])) see(row[kBlock]);
    }
  }
  if (opt.setpoint) see(*opt.setpoint);
  // Requested limits hold only as a properly ordered pair and are then widened one side at a time:
  // 0 to 50 with a reading of 52.3 becomes 0 to 55, while a reading of exactly 50 changes nothing.
  if (s.analog_min && s.analog_max && *s.analog_min < *s.analog_max) {
    f.y = {*s.analog_min, *s.analog_max};
    if (v_lo < f.y.lo) f.y.lo = floor5(v_lo);
    if (v_hi > f.y.hi) f.y.hi = ceil5(v_hi);
  } else if (v_lo <= v_hi) {
    f.y = {floor5(v_lo), ceil5(v_hi)};
  } else {
    f.y = {0, 50};
  }
  return f;
}

// The script is written last, so a returned path means that the data files it names were written
// too. No directory is created here.
std::string write_gnuplot_job(const std::string& dir, const std::string& output, const Capture& cap,
                              const BenchCsv* csv, const TimeBase& tb, const PictureOptions& opt,
                              std::string& error) {
  const Frame f = compute_frame(cap, tb, opt, csv);
  const bool with_csv = csv != nullptr && !csv->rows.empty();

  // Data: the runs, a blank line breaking the trace between them, and the
  // CSV's columns in their Column order.
  const std::string stream_dat = dir + "/stream.dat";
  const std::string bench_dat = dir + "/bench.dat";
  std::size_t in_view = 0;
  std::string text;
  for (const Run* r : f.runs) {
    for (const Sample& smp : r->samples) {
      const double t = tb.sample_time(smp);
      // Samples outside the window still go into the data file; they are only left out of the
      // count that decides between points and a plain line.
      if (inside(f.x, t)) ++in_view;
      text += num(t) + ' ' + num(smp.celsius) + '\n';
    }
    text += '\n';
  }
  if (!write_file(stream_dat, text, error)) return "";
  if (with_csv) {
    text.clear();
    for (const auto& row : csv->rows) {
      for (std::size_t c = 0; c < kColumns; ++c) text += (c ? " " : "") + num(row[c]);
      text += '\n';
    }
    if (!write_file(bench_dat, text, error)) return "";
  }

  // Curves of the temperature panel.
  std::vector<Curve> curves;
  // The NaN curve draws nothing but gives gnuplot something to plot, so axes, legend and the "no
  // data" label still appear.
  if (f.runs.empty()) {
    curves.push_back(
        {"NaN with lines lc rgb '" + std::string(kPlantColour) + "'", "plant (no data)"});
  } else {
    // Points help only while they stay apart.
    curves.push_back({quoted(stream_dat) + " using 1:2 with " +
                          (in_view <= 300 ? "linespoints pt 7 ps 0.45" : "lines") +
                          " lw 2 lc rgb '" + kPlantColour + "'",
                      "plant"});
  }
  if (with_csv) {
    // gnuplot counts columns from 1 and Column from 0, hence the + 1 in each curve below.
    const std::string src = quoted(bench_dat) + " using 1:";
    if (csv->present[kBlock]) {
      curves.push_back(
          {src + std::to_string(kBlock + 1) + " with lines lw 2 lc rgb '" + kBlockColour + "'",
           "block"});
    }
    if (csv->present[kPwm]) {
      curves.push_back({src + std::to_string(kPwm + 1) + " axes x1y2 with steps lw 1.2 lc rgb '" +
                            kPwmColour + "'",
                        "PWM duty"});
    }
    if (csv->present[kDac]) {
      // Scales the raw level to percent for the right-hand axis: 1023 becomes 100, and 512 about
      // 50.
      curves.push_back({src + "($" + std::to_string(kDac + 1) +
                            "*100.0/1023) axes x1y2 with steps lw 1.2 lc rgb '" + kDacColour + "'",
                        "DAC level"});
    }
  }
  if (opt.setpoint) {
    std::array<char, 64> sp{};
    std::snprintf(sp.data(), sp.size(), "setpoint %.1f °C", *opt.setpoint);
    curves.push_back(
        {num(*opt.setpoint) + " with lines dt 2 lw 1.5 lc rgb '" + kSetpointColour + "'",
         sp.data()});
  }

  // Geometry in pixels: title, status line and legend sit above the plot
  // area, so they never hide data; the legend takes as many rows as its
  // entries need at this width (gnuplot sizes its columns for the longest
  // entry and about two characters wider than they print).
  const int font = std::clamp(opt.width / 90, 7, 14);
  // Text sizes scale from the font: a width of 1024 gives font 11, a line of 18.7 pixels and a
  // character of 8.25.
  const double line = font * 1.7;
  const double char_w = font * 0.75;
  // Room for the tick labels ("Control" the widest with a CSV) and the axis label.
  const double left = (with_csv ? 8 : 5) * char_w + 2 * line;
  const double right = opt.width - (with_csv ? 5 * char_w + 2.2 * line : 3 * char_w);
  std::size_t widest = 0;
  for (const Curve& c : curves) widest = std::max(widest, c.title.size());
  const double entry_w = (static_cast<double>(widest) + 7.5) * font * 0.85;
  const auto per_row = std::max<std::size_t>(1, static_cast<std::size_t>((right - left) / entry_w));
  // Rounds up. At width 1024 with a CSV, the title "setpoint 25.0 °C" is 17 bytes, so an entry
  // takes about 229 of the 838 pixels available; three fit in a row, and five curves need two
  // rows. per_row is at least 1, so the division is valid.
  const std::size_t key_rows = (curves.size() + per_row - 1) / per_row;
  const bool status = !cap.settings.status.empty();
  const double title_y = 1.5 * line;
  const double status_y = title_y + 1.3 * line;
  const double key_y = (status ? status_y : title_y) + 0.9 * line;
  const double top = key_y + (static_cast<double>(key_rows) + 0.3) * line;
  const double bottom = opt.height - 3.4 * line;  // tick labels, axis label, note
  const double gap = 1.2 * line;
  // With a CSV the temperature panel takes 68% of the height left after the gap, and the outputs
  // panel the rest.
  const double split = with_csv ? top + (bottom - top - gap) * 0.68 : bottom;
  // Pixels are measured down from the top, but gnuplot's screen coordinate runs up from 0 to 1: 64
  // pixels of 640 becomes 0.9.
  const auto screen = [&](double px) { return num(1.0 - px / opt.height); };

  std::string title = opt.title.value_or(cap.settings.title);
  if (title.empty()) title = "Plant temperature";
  const std::size_t drawn =
      std::accumulate(f.runs.begin(), f.runs.end(), std::size_t{0},
                      [](std::size_t n, const Run* r) { return n + r->samples.size(); });
  std::string note = tb.describe() + "; " + std::to_string(drawn) + " samples";
  if (cap.bad_count) note += ", " + std::to_string(cap.bad_count) + " bad lines";
  const std::string small = "\"Sans," + std::to_string(font - 2) + "\"";

  std::ostringstream g;
  g << "set encoding utf8\n";
  const std::string size = std::to_string(opt.width) + ',' + std::to_string(opt.height);
  if (opt.format == Format::kSvg) {
    g << "set terminal svg size " << size << " noenhanced font \"Sans," << font
      << "\" background rgb 'white'\n";
  } else {
    // The choice is made when gnuplot runs the script, since builds differ in the terminals they
    // include. noenhanced keeps characters such as _ and ^ in titles literal.
    g << "if (strstrt(GPVAL_TERMINALS, ' pngcairo ') > 0) {\n"
      << "  set terminal pngcairo size " << size << " noenhanced font \"Sans," << font
      << "\" background rgb 'white'\n"
      << "} else {\n"
      << "  set terminal png size " << size << " truecolor noenhanced background rgb 'white'\n"
      << "}\n";
  }
  g << "set output " << quoted(output) << "\n";
  if (with_csv) g << "set multiplot\n";
  g << "set label 1 " << quoted(title) << " at screen 0.5, screen " << screen(title_y)
    << " center font \"Sans," << font + 3 << "\"\n";
  if (status) {
    g << "set label 2 " << quoted(cap.settings.status) << " at screen 0.5, screen "
      << screen(status_y) << " center tc rgb 'gray30'\n";
  }
  // Fixed screen margins, rather than automatic ones, keep the time axes of both panels aligned;
  // the outputs panel later replaces only the top and bottom.
  g << "set label 3 " << quoted(note) << " at screen 0.995, screen 0.012 right font " << small
    << " tc rgb 'gray45'\n"
    << "set lmargin at screen " << num(left / opt.width) << "\nset rmargin at screen "
    << num(right / opt.width) << "\n"
    << "set tmargin at screen " << screen(top) << "\nset bmargin at screen " << screen(split)
    << "\n"
    << "set border lc rgb 'gray30'\nset grid lc rgb 'gray85' lt 1\n"
    << "set key horizontal center top at screen 0.5, screen " << screen(key_y) << " maxcols "
    << per_row << " samplen 2.5 width 1\n"
    << "set xrange [" << num(f.x.lo) << ':' << num(f.x.hi) << "]\n"
    << "set yrange [" << num(f.y.lo) << ':' << num(f.y.hi) << "]\n"
    << "set ytics nomirror\nset ylabel 'temperature (°C)'\n";
  if (with_csv) {
    // The upper panel drops its time labels because the panel below carries them. Ending at 105
    // keeps a trace at 100% clear of the border.
    g << "set format x ''\nset y2range [0:105]\nset y2tics 0, 20, 100 nomirror\n"
      << "set y2label 'PWM duty, DAC level (%)'\n";
  } else {
    g << "set xlabel 'time (s)'\n";
  }
  if (f.runs.empty()) {
    g << "set label 4 'no data' at graph 0.5, graph 0.5 center tc rgb 'gray40'\n";
  }
  // Resets between the runs drawn, as dotted lines across every panel.
  int tag = 10;
  // Starts at 1 because only resets between two drawn runs are marked. Label tags begin at 10,
  // clear of labels 1 to 4 above.
  for (std::size_t i = 1; i < f.runs.size(); ++i) {
    const double at = tb.run_start(*f.runs[i]);
    if (!inside(f.x, at)) continue;
    g << "set arrow from " << num(at) << ", graph 0 to " << num(at)
      << ", graph 1 nohead dt 3 lw 1.2 lc rgb 'gray45'\n";
    // With more than 30 runs the words would crowd each other, so only the lines remain.
    if (f.runs.size() <= 30) {
      g << "set label " << tag++ << " 'reset' at " << num(at)
        << ", graph 0 left offset 0.4,0.8 font " << small << " tc rgb 'gray35'\n";
    }
  }
  g << plot_command(curves);

  if (with_csv) {
    // Outputs panel: each digital output as a step trace in a lane of its own.
    g << "unset label\nunset key\nunset y2tics\nunset y2label\nset format x '%g'\n"
      << "set xlabel 'time (s)'\nset ylabel 'outputs'\n"
      << "set tmargin at screen " << screen(split + gap) << "\nset bmargin at screen "
      << screen(bottom) << "\n"
      << "set yrange [-0.25:" << num(static_cast<double>(kDigital.size()) - 0.1) << "]\n"
      << "set grid noytics\nset ytics (";
    std::vector<Curve> lanes;
    for (std::size_t i = 0; i < kDigital.size(); ++i) {
      // The first entry gets the highest lane: Power sits on 3 and Cold on 0. A high level reaches
      // base + 0.7, and the tick label is centred at base + 0.35.
      const double base = static_cast<double>(kDigital.size() - 1 - i);
      g << (i ? ", " : "") << quoted(kDigital[i].name) << ' ' << num(base + kDigitalHigh / 2);
      // The tick has already been written, so an output without a CSV column keeps its label and
      // an empty lane.
      if (!csv->present[kDigital[i].column]) continue;
      lanes.push_back({quoted(bench_dat) + " using 1:(" + num(base) + " + ($" +
                           std::to_string(kDigital[i].column + 1) + " != 0 ? " + num(kDigitalHigh) +
                           " : 0)) with steps lw 2 lc rgb '" + kDigital[i].colour + "'",
                       ""});
    }
    g << ") nomirror\n";
    // Keeps the plot command valid, so the panel and its time axis are drawn even when no output
    // column is present.
    if (lanes.empty()) lanes.push_back({"NaN", ""});
    g << plot_command(lanes) << "unset multiplot\n";
  }
  // Makes gnuplot close the picture file, completing it.
  g << "set output\n";

  const std::string script = dir + "/plot.gp";
  if (!write_file(script, g.str(), error)) return "";
  return script;
}

}  // namespace tplot
