/*
 * Turns CSV text into rows of numbers in a fixed column order, whatever order the header uses. The
 * header tells where each known column sits; each later line that is not blank is split, checked,
 * and either stored or counted as bad with its line number. A bad row costs that row alone, while
 * a missing header or time column fails the whole read.
 */
#include "bench_csv.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tplot {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The fields are views into the line, good until it changes. An empty last field counts: "1,2,"
// gives three.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<BenchCsv> read_bench_csv(std::istream& in, std::string& error) {
  BenchCsv csv;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line) && trim(line).empty()) ++number;
  // The loop counted the blank lines it passed; this counts the header itself.
  ++number;
  if (trim(line).empty()) {
    error = "no header line";
    return std::nullopt;
  }
  // Where each Column sits in a row, or npos.
  std::array<std::size_t, kColumns> at{};
  at.fill(std::string::npos);
  const auto header = split(line);
  for (std::size_t i = 0; i < header.size(); ++i) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      if (header[i] == kColumnNames[c]) at[c] = i;
    }
  }
  if (at[kTime] == std::string::npos) {
    error = "no time_s column in the header";
    return std::nullopt;
  }
  for (std::size_t c = 0; c < kColumns; ++c) csv.present[c] = at[c] != std::string::npos;

  const auto bad = [&](std::string reason) {
    ++csv.bad_count;
    if (csv.bad.size() < Capture::kMaxBadKept) {
      csv.bad.push_back(BadLine{number, printable(trim(line)), std::move(reason)});
    }
  };
  while (std::getline(in, line)) {
    ++number;
    if (trim(line).empty()) continue;
    const auto fields = split(line);
    if (fields.size() != header.size()) {
      bad(std::to_string(fields.size()) + " fields, the header has " +
          std::to_string(header.size()));
      continue;
    }
    std::array<double, kColumns> row{};
    bool ok = true;
    for (std::size_t c = 0; c < kColumns && ok; ++c) {
      row[c] = NAN;
      if (!csv.present[c]) continue;
      const std::string_view f = fields[at[c]];
      const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), row[c]);
      // The whole field must be one finite number: "1.5x" leaves text over, and "nan" parses but
      // is refused here.
      ok = ec == std::errc() && end == f.data() + f.size() && std::isfinite(row[c]);
      if (!ok) bad(std::string(kColumnNames[c]) + " is not a number");
    }
    if (!ok) continue;
    // Equal times pass. The comparison is with the last row kept, so a skipped row does not move
    // the limit.
    if (!csv.rows.empty() && row[kTime] < csv.rows.back()[kTime]) {
      bad("time goes backwards");
      continue;
    }
    csv.rows.push_back(row);
  }
  return csv;
}

}  // namespace tplot
