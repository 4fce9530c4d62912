#include "csv_times.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tplot {
namespace {

// The stream prints a reading with two decimals; the CSV has it exactly
// (sixteenths of a degree), and readings differ by at least 0.0625.
bool same_reading(double printed, double exact) {
  return std::fabs(printed - exact) <= 0.0051;
}

// Rows of the CSV that hold one reading: from the first such row's time to
// the next reading's first row.
struct Span {
  double from, to, celsius;
};

std::vector<Span> reading_spans(const BenchCsv& csv) {
  std::vector<Span> spans;
  for (const auto& row : csv.rows) {
    const double c = row[kPlantSensor];
    if (!spans.empty() && spans.back().celsius == c) continue;
    if (!spans.empty()) spans.back().to = row[kTime];
    spans.push_back(Span{row[kTime], row[kTime], c});
  }
  if (!spans.empty()) spans.back().to = csv.rows.back()[kTime];
  return spans;
}

// How far ahead a run of samples looks for its reading: a reading the CSV
// missed (rows further apart than readings) leaves its samples unplaced
// instead of pulling the rest of the stream out of line.
constexpr std::size_t kLookAhead = 8;

}  // namespace

std::vector<double> csv_sample_times(const BenchCsv& csv, const Capture& cap) {
  if (!csv.present[kPlantSensor] || csv.rows.empty()) return {};
  std::vector<const Sample*> samples;
  for (const Run& r : cap.runs) {
    for (const Sample& s : r.samples) samples.push_back(&s);
  }
  std::vector<double> times(cap.data_lines, NAN);
  const std::vector<Span> spans = reading_spans(csv);
  std::size_t next_span = 0;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t end = i + 1;  // the run of equal samples [i, end)
    while (end < samples.size() && samples[end]->celsius == samples[i]->celsius) ++end;
    for (std::size_t k = next_span; k < spans.size() && k < next_span + kLookAhead; ++k) {
      if (!same_reading(samples[i]->celsius, spans[k].celsius)) continue;
      const double step = (spans[k].to - spans[k].from) / static_cast<double>(end - i);
      for (std::size_t j = i; j < end; ++j) {
        times[samples[j]->index] = spans[k].from + static_cast<double>(j - i) * step;
      }
      matched += end - i;
      next_span = k + 1;
      break;
    }
    i = end;
  }
  if (matched == 0) return {};

  // Samples without a reading of their own: in line between their placed
  // neighbours, or at the mean spacing beyond the first and the last.
  std::vector<std::size_t> placed;
  for (std::size_t n = 0; n < times.size(); ++n) {
    if (!std::isnan(times[n])) placed.push_back(n);
  }
  const std::size_t lo = placed.front();
  const std::size_t hi = placed.back();
  const double mean = hi > lo ? (times[hi] - times[lo]) / static_cast<double>(hi - lo) : 1.0;
  std::size_t p = 0;
  for (std::size_t n = 0; n < times.size(); ++n) {
    if (!std::isnan(times[n])) continue;
    while (p + 1 < placed.size() && placed[p + 1] < n) ++p;
    if (n < lo) {
      times[n] = times[lo] - static_cast<double>(lo - n) * mean;
    } else if (n > hi) {
      times[n] = times[hi] + static_cast<double>(n - hi) * mean;
    } else {
      const std::size_t a = placed[p];
      const std::size_t b = placed[p + 1];
      times[n] = times[a] +
                 (times[b] - times[a]) * static_cast<double>(n - a) / static_cast<double>(b - a);
    }
  }
  return times;
}

}  // namespace tplot
