// The live chart's points from what the station sends: one point for every
// data line of the plot stream (the plant temperature), with the block
// sensor's latest reading from the debug console's end-of-cycle line and the
// setpoint the operator's screen shows, if it shows one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vt100_screen.h"

namespace web {

struct ChartPoint {
  double t_s = 0;
  double plant_c = 0;
  std::optional<double> block_c;
  std::optional<double> setpoint_c;
};
std::string to_json(const ChartPoint& p);

// The setpoint on a closed-loop mode's screen ("Consigna oC [ 30.0 ]").
std::optional<double> setpoint_on(const sim::Vt100Screen& screen);

class ChartFeed {
 public:
  explicit ChartFeed(const sim::Vt100Screen& screen) : screen_(screen) {}
  // A byte of the plot stream at virtual time `t_s`.
  void plot_byte(char c, double t_s);
  // Text of the debug console.
  void console_text(std::string_view s);
  // The points made since the last call.
  std::vector<ChartPoint> take();

 private:
  void plot_line(const std::string& line, double t_s);
  void console_line(const std::string& line);

  const sim::Vt100Screen& screen_;
  std::string plot_, console_;
  std::optional<double> block_c_;
  std::vector<ChartPoint> points_;
};

}  // namespace web
