/*
 * Gathers the bytes of two text streams into lines and turns them into chart points. A finished
 * console line only updates the stored block reading. A finished plot line makes a point from its
 * own number, that stored reading and the setpoint on the screen at that moment. Points collect
 * until take() hands them over. The screen is held by reference and must outlive the feed.
 */
#include "chart_feed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace web {

namespace {

// Lines longer than this are not the station's and are dropped.
constexpr size_t kLineMax = 256;
constexpr double kSetpointMin = 20.0, kSetpointMax = 80.0;

// strtod() skips leading spaces and stops at the first character that does not fit, so "  30.0 ]"
// gives 30. Text without a number, "nan" and "inf" give nothing.
std::optional<double> number_at(const std::string& s, size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  const char* begin = s.c_str() + pos;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v)) return std::nullopt;
  return v;
}

void append_number(std::string* out, const char* key, std::optional<double> v) {
  *out += ",\"";
  *out += key;
  *out += "\":";
  // The key is written even without a value, so a point has the same four keys each time.
  if (!v) {
    *out += "null";
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", *v);
  *out += buf;
}

}  // namespace

std::string to_json(const ChartPoint& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", p.t_s);
  std::string out = std::string("{\"t\":") + buf;
  append_number(&out, "plant", p.plant_c);
  append_number(&out, "block", p.block_c);
  append_number(&out, "sp", p.setpoint_c);
  out += "}";
  return out;
}

// The first row with the label and a bracket after it decides; if its value is out of range, later
// rows are not tried.
std::optional<double> setpoint_on(const sim::Vt100Screen& screen) {
  for (int r = 1; r <= sim::Vt100Screen::kRows; ++r) {
    const std::string row = screen.row(r);
    const size_t label = row.find("Consigna");
    if (label == std::string::npos) continue;
    const size_t open = row.find('[', label);
    if (open == std::string::npos) continue;
    // A mode's screen frame shows "[  0.0 ]" until the menu writes the value;
    // a setpoint is always within the station's 20 to 80 degrees.
    const std::optional<double> v = number_at(row, open + 1);
    if (v && *v >= kSetpointMin && *v <= kSetpointMax) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

void ChartFeed::plot_byte(char c, double t_s) {
  if (c == '\r' || c == '\n') {
    // A CR LF pair ends two lines, the second empty, which plot_line() ignores.
    plot_line(plot_, t_s);
    plot_.clear();
  } else if (plot_.size() < kLineMax) {
    plot_.push_back(c);
  }
}

void ChartFeed::plot_line(const std::string& line, double t_s) {
  // Set-up commands start with '!'; a data line is a number alone.
  if (line.empty() || line[0] == '!') return;
  const std::optional<double> v = number_at(line, 0);
  if (!v) return;
  points_.push_back({t_s, *v, block_c_, setpoint_on(screen_)});
}

// A line may be split over several calls; console_ keeps the unfinished part.
void ChartFeed::console_text(std::string_view s) {
  for (const char c : s) {
    if (c == '\n') {
      console_line(console_);
      console_.clear();
    } else if (console_.size() < kLineMax) {
      console_.push_back(c);
    }
  }
}

void ChartFeed::console_line(const std::string& line) {
  // "Temperature #1: 24.31 \t#2: 27.02"; the tick-count line has no point.
  if (line.rfind("Temperature #1:", 0) != 0 || line.find('.') == std::string::npos) return;
  const size_t second = line.find("#2:");
  if (second == std::string::npos) return;
  const std::optional<double> v = number_at(line, second + 3);
  // A line that does not parse leaves the last reading in force.
  if (v) block_c_ = v;
}

std::vector<ChartPoint> ChartFeed::take() {
  std::vector<ChartPoint> out;
  out.swap(points_);
  return out;
}

}  // namespace web
