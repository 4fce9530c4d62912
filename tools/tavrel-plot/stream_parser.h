// Parser of the station's plot stream: StampPlot command lines and "%6.2f"
// temperature lines, each ended by "\r". It keeps what the commands say about
// the picture, the samples split into runs at each reset, and every line it
// could not use, with its line number.
#pragma once

#include <cmath>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tplot {

// Marks a line whose arrival time is unknown (input read from a file).
inline constexpr double kNoTime = NAN;

struct Sample {
  std::size_t index;  // data lines before this one in the whole stream (0-based)
  double arrival_s;   // arrival time of the line, or kNoTime
  double celsius;
  std::size_t line;
};

struct Run {
  std::size_t first_index = 0;  // index the run's first data line has (or will have)
  double start_arrival = kNoTime;
  std::size_t reset_line = 0;  // line of the reset that began the run; 0 for the first run
  std::deque<Sample> samples;
};

// What the commands seen so far say about the picture; the last command wins.
struct Settings {
  std::string title;                      // TITL
  std::string status;                     // USRS
  std::optional<double> analog_min;       // AMIN, SPAN
  std::optional<double> analog_max;       // AMAX, SPAN
  std::optional<double> time_min;         // TMIN, seconds
  std::optional<double> time_max;         // TMAX, seconds
  bool shift = false;                     // SHFT
  std::optional<std::size_t> max_points;  // PNTS
  bool plotting = true;                   // PLOT
};

struct BadLine {
  std::size_t line;
  std::string text;  // printable rendering of the line
  std::string reason;
};

struct Capture {
  Settings settings;
  std::vector<Run> runs{1};  // never empty; the last one receives new samples
  std::size_t lines = 0;     // terminated lines seen (empty ones included)
  std::size_t data_lines = 0;
  std::size_t commands = 0;
  std::size_t not_plotted = 0;  // data lines received while plotting was off
  std::size_t dropped = 0;      // samples discarded to stay within PNTS
  std::size_t bad_count = 0;
  std::vector<BadLine> bad;  // the first kMaxBadKept of them

  static constexpr std::size_t kMaxBadKept = 200;
  std::size_t kept_samples() const;
};

class StreamParser {
 public:
  // Longer lines are reported and discarded up to their terminator, so a
  // port sending garbage with no "\r" cannot grow memory without bound.
  static constexpr std::size_t kMaxLine = 256;

  // Feeds a chunk of input; `arrival_s` is the time it was read, or kNoTime.
  // Lines may be split across chunks at any byte.
  void feed(std::string_view bytes, double arrival_s = kNoTime);
  // Ends the input: an unterminated last line is still parsed.
  void finish();
  // Forgets an unterminated line: reading stopped while it was arriving.
  void drop_partial() {
    partial_.clear();
    overlong_ = false;
  }

  const Capture& capture() const { return cap_; }

 private:
  void end_line(double arrival_s);
  void handle(std::string_view line, double arrival_s);
  void command(std::string_view word, std::optional<std::string_view> arg, double arrival_s);
  void data(double celsius, double arrival_s);
  void bad(std::string_view line, std::string reason);
  void trim_to_max_points();

  Capture cap_;
  std::string partial_;
  bool overlong_ = false;
  bool after_cr_ = false;  // the previous byte ended a line with "\r"
  double last_arrival_ = kNoTime;
};

// Reads a data line in the station's "%6.2f" form: two decimals, a minus
// sign for negative values, right-aligned in six characters.
std::optional<double> parse_data_line(std::string_view line);

// Renders a line for a message: printable ASCII as is, other bytes as \xNN.
std::string printable(std::string_view line);

}  // namespace tplot
