// Reader of the virtual bench's CSV trace: a header line naming the columns,
// then one row of numbers per line, time first.
#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "stream_parser.h"

namespace tplot {

// kPlantSensor, the plant sensor's last conversion, places the stream's
// samples in time; the others are drawn.
enum Column : std::size_t {
  kTime,
  kPlant,
  kBlock,
  kPower,
  kControl,
  kHot,
  kCold,
  kPwm,
  kDac,
  kPlantSensor
};
inline constexpr std::size_t kColumns = 10;
// The header names, in the order of Column.
inline constexpr std::array<const char*, kColumns> kColumnNames = {
    "time_s", "plant_c", "block_c",  "power",    "control",
    "hot",    "cold",    "pwm_duty", "dac_code", "plant_sensor_c"};

struct BenchCsv {
  std::vector<std::array<double, kColumns>> rows;  // by Column; absent columns hold NaN
  std::array<bool, kColumns> present{};
  std::size_t bad_count = 0;
  std::vector<BadLine> bad;  // the first Capture::kMaxBadKept of them
};

// Columns are found by their header names, in any order, extra ones ignored.
// Rows that do not parse, or whose time goes backwards, are reported and
// skipped. Fails, with `error` set, without a header or a time_s column.
std::optional<BenchCsv> read_bench_csv(std::istream& in, std::string& error);

}  // namespace tplot
