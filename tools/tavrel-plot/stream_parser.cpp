/*
 * Cuts a byte stream into lines at "\r", "\n" or "\r\n" and turns each non-empty line into a
 * command, a sample or a rejected line. Bytes enter through feed(), which collects them in
 * partial_; end_line() passes a finished line to handle(), which picks command() or data().
 * Results gather in one Capture, whose line counter is raised before a line is handled, so
 * samples, resets and rejects carry its number. finish() belongs after the last feed(), to handle
 * a line that had no terminator.
 */
#include "stream_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <numeric>

namespace tplot {
namespace {

bool is_upper_word(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Accepts a number only if it fills the whole argument once blanks are trimmed: " 12.5" gives
// 12.5, while "12abc" and an empty argument give nothing.
std::optional<double> parse_number(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars() also reads "inf" and "nan", which would pass the end check, hence the test for a
  // finite value.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> parse_on_off(std::string_view s) {
  s = trim(s);
  if (s == "ON") return true;
  if (s == "OFF") return false;
  return std::nullopt;
}

// Commands of StampPlot's set that do not change the picture drawn here.
constexpr std::array<std::string_view, 8> kIgnored = {"AMUL", "MAXS", "TSMP", "CMMR",
                                                      "CLMM", "CLRM", "SAVD", "SAVM"};

}  // namespace

std::size_t Capture::kept_samples() const {
  return std::accumulate(runs.begin(), runs.end(), std::size_t{0},
                         [](std::size_t n, const Run& r) { return n + r.samples.size(); });
}

std::string printable(std::string_view line) {
  std::string out;
  for (const char ch : line) {
    // Where char is signed, bytes from 0x80 up are negative; as unsigned, 0xB0 compares as 176 and
    // prints as \xB0.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02X", c);
      out += hex.data();
    }
  }
  return out;
}

// Checks the width and shape of the text before converting it. "  5.00" and "-12.34" are six
// characters wide and pass, "5.00" lacks its padding and fails, and "1234.56" passes because a
// wider number has no padding.
std::optional<double> parse_data_line(std::string_view line) {
  const std::size_t blanks = line.find_first_not_of(' ');
  if (blanks == std::string_view::npos) return std::nullopt;
  const std::string_view num = line.substr(blanks);
  // Padding only ever fills the field to six characters.
  if (line.size() != std::max<std::size_t>(6, num.size())) return std::nullopt;
  std::size_t i = num.front() == '-' ? 1 : 0;
  const std::size_t int_start = i;
  while (i < num.size() && num[i] >= '0' && num[i] <= '9') ++i;
  // Exactly the point and two decimals must be left after the whole part: for "25.00", i stops at
  // 2, and 2 + 3 is the size 5. The size test comes first and keeps the indexing within num.
  if (i == int_start || i + 3 != num.size() || num[i] != '.') return std::nullopt;
  if (num[i + 1] < '0' || num[i + 1] > '9' || num[i + 2] < '0' || num[i + 2] > '9') {
    return std::nullopt;
  }
  double v = 0;
  std::from_chars(num.data(), num.data() + num.size(), v);
  return v;
}

// after_cr_ and partial_ live across calls, so "\r" at the end of one chunk and "\n" at the start
// of the next still end one line.
void StreamParser::feed(std::string_view bytes, double arrival_s) {
  last_arrival_ = arrival_s;
  for (const char c : bytes) {
    if (c == '\n' && after_cr_) {  // "\r\n": one terminator
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      ++cap_.lines;
      end_line(arrival_s);
    } else if (partial_.size() < kMaxLine) {
      partial_ += c;
    } else {
      // A line of exactly kMaxLine characters still fits; further bytes only set the mark, and the
      // start stays for the report.
      overlong_ = true;
    }
  }
}

void StreamParser::finish() {
  if (partial_.empty() && !overlong_) return;
  ++cap_.lines;
  end_line(last_arrival_);
}

void StreamParser::end_line(double arrival_s) {
  if (overlong_) {
    bad(partial_, "line longer than " + std::to_string(kMaxLine) + " characters");
  } else {
    handle(partial_, arrival_s);
  }
  // Cleared only now, because the view given to bad() or handle() points into partial_.
  partial_.clear();
  overlong_ = false;
}

void StreamParser::handle(std::string_view line, double arrival_s) {
  if (line.empty()) return;
  const bool clean = std::all_of(line.begin(), line.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7f;
  });
  if (!clean) return bad(line, "control or non-ASCII byte");
  if (line.front() == '!') {
    const std::string_view word = line.substr(1, 4);
    if (word.size() != 4 || !is_upper_word(word) || (line.size() > 5 && line[5] != ' ')) {
      return bad(line, "not a command: '!' and four upper-case letters expected");
    }
    std::optional<std::string_view> arg;
    // "!TITL" has no argument, while "!TITL " has an empty one; RSET refuses even the empty one.
    if (line.size() > 5) arg = line.substr(6);
    return command(word, arg, arrival_s);
  }
  if (const auto v = parse_data_line(line)) return data(*v, arrival_s);
  bad(line, "not a temperature in %6.2f form");
}

void StreamParser::command(std::string_view word, std::optional<std::string_view> arg,
                           double arrival_s) {
  Settings& s = cap_.settings;
  const std::string line = "!" + std::string(word) + (arg ? " " + std::string(*arg) : "");
  const auto number = [&]() -> std::optional<double> {
    if (const auto v = arg ? parse_number(*arg) : std::nullopt) return v;
    bad(line, std::string(word) + " needs a number");
    return std::nullopt;
  };
  const auto on_off = [&]() -> std::optional<bool> {
    if (const auto v = arg ? parse_on_off(*arg) : std::nullopt) return v;
    bad(line, std::string(word) + " needs ON or OFF");
    return std::nullopt;
  };

  if (word == "TITL") {
    s.title = arg.value_or("");
  } else if (word == "USRS") {
    s.status = arg.value_or("");
  } else if (word == "AMAX") {
    if (const auto v = number()) s.analog_max = v;
  } else if (word == "AMIN") {
    if (const auto v = number()) s.analog_min = v;
  } else if (word == "TMAX") {
    if (const auto v = number()) s.time_max = v;
  } else if (word == "TMIN") {
    if (const auto v = number()) s.time_min = v;
  } else if (word == "SPAN") {
    const std::size_t comma = arg ? arg->find(',') : std::string_view::npos;
    const auto lo =
        comma != std::string_view::npos ? parse_number(arg->substr(0, comma)) : std::nullopt;
    const auto hi =
        comma != std::string_view::npos ? parse_number(arg->substr(comma + 1)) : std::nullopt;
    if (!lo || !hi) return bad(line, "SPAN needs two numbers: min, max");
    if (*lo >= *hi) return bad(line, "SPAN min is not below max");
    s.analog_min = lo;
    s.analog_max = hi;
  } else if (word == "PNTS") {
    const auto v = number();
    if (!v) return;
    // Checked while still a double: a value too large must not reach the cast, and 2.5 is refused,
    // not rounded.
    if (*v < 1 || *v != std::floor(*v) || *v > 1e9) {
      return bad(line, "PNTS needs a whole number of points, at least 1");
    }
    s.max_points = static_cast<std::size_t>(*v);
    trim_to_max_points();
  } else if (word == "SHFT") {
    if (const auto v = on_off()) s.shift = *v;
  } else if (word == "PLOT") {
    if (const auto v = on_off()) s.plotting = *v;
  } else if (word == "RSET") {
    if (arg) return bad(line, "RSET takes no argument");
    // Resets with no sample between them make one run.
    if (!cap_.runs.back().samples.empty()) cap_.runs.emplace_back();
    // Either the new run or the old empty one, whose start is then overwritten: of two resets in a
    // row, the second one's line and time count.
    Run& r = cap_.runs.back();
    r.first_index = cap_.data_lines;
    r.start_arrival = arrival_s;
    r.reset_line = cap_.lines;
  } else if (std::find(kIgnored.begin(), kIgnored.end(), word) == kIgnored.end()) {
    return bad(line, "unknown command " + std::string(word));
  }
  ++cap_.commands;
}

void StreamParser::data(double celsius, double arrival_s) {
  // Taken even while plotting is off, so the indexes of kept samples show a gap where lines were
  // not plotted.
  const std::size_t index = cap_.data_lines++;
  if (!cap_.settings.plotting) {
    ++cap_.not_plotted;
    return;
  }
  cap_.runs.back().samples.push_back(Sample{index, arrival_s, celsius, cap_.lines});
  trim_to_max_points();
}

void StreamParser::trim_to_max_points() {
  if (!cap_.settings.max_points) return;
  std::size_t kept = cap_.kept_samples();
  while (kept > *cap_.settings.max_points) {
    // Oldest first: with a limit of 3 and runs of 2 and 2 samples, the first run gives up one.
    // While kept is above the limit some run has a sample, so the search finds one.
    auto it = std::find_if(cap_.runs.begin(), cap_.runs.end(),
                           [](const Run& r) { return !r.samples.empty(); });
    it->samples.pop_front();
    --kept;
    ++cap_.dropped;
    // A run emptied by the limit leaves no trace; the last run always stays.
    if (it->samples.empty() && std::next(it) != cap_.runs.end()) cap_.runs.erase(it);
  }
}

void StreamParser::bad(std::string_view line, std::string reason) {
  ++cap_.bad_count;
  if (cap_.bad.size() < Capture::kMaxBadKept) {
    cap_.bad.push_back(BadLine{cap_.lines, printable(line), std::move(reason)});
  }
}

}  // namespace tplot
