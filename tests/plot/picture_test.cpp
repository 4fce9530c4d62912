/*
 * Checks the stages between a recorded plot stream and its picture: the parser's capture, the time
 * given to each sample, the axis ranges, and the reader of the bench's CSV. Stream text goes
 * through StreamParser into a Capture of runs and samples; a TimeBase places those samples in
 * seconds, and compute_frame turns capture, time base and options into x and y ranges. The frame
 * cases are a table run by one parameterised test, while the other tests use short literal inputs
 * whose results can be worked out by hand. No picture is drawn here.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench_csv.h"
#include "picture.h"
#include "stream_parser.h"
#include "stream_text.h"

namespace {

using plot_text::block;
using plot_text::data;
using tplot::Capture;
using tplot::PictureOptions;
using tplot::TimeBase;

Capture parse(const std::string& text) {
  tplot::StreamParser p;
  p.feed(text);
  p.finish();
  return p.capture();
}

PictureOptions options(bool whole, bool last_run = false, std::optional<double> setpoint = {}) {
  PictureOptions o;
  o.whole = whole;
  o.last_run = last_run;
  o.setpoint = setpoint;
  return o;
}

// x and y are the expected ranges. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct FrameCase {
  const char* name;
  std::string stream;
  PictureOptions opt;
  tplot::Range x;
  tplot::Range y;
};

// The static table is built on the first call and lives to the program's end, so the returned
// reference stays valid. With 100 samples and a 50 s span, the window is 50 to 100 when it shifts
// and 0 to 100 when it stretches. In the last-run cases the second reset falls between samples 20
// and 21, so the run starts at 20.5 and its span ends at 70.5.
const std::vector<FrameCase>& frame_cases() {
  // One sample a second: the n-th data line at n s.
  static const std::vector<FrameCase> kCases = {
      {"whole_record_on_the_stream_axis",
       block() + data(100, 20, 0.2),
       options(true),
       {0, 100},
       {10, 50}},
      {"window_follows_the_data_with_shft_on",
       block() + data(100, 20, 0.2),
       options(false),
       {50, 100},
       {10, 50}},
      {"window_without_shft_stretches",
       block() + "!SHFT OFF\r" + data(100, 20, 0.2),
       options(false),
       {0, 100},
       {10, 50}},
      {"short_record_shows_the_whole_span",
       block() + data(30, 20, 0.2),
       options(false),
       {0, 50},
       {10, 50}},
      {"axis_widened_for_data_and_setpoint",
       block() + data(10, 53, 1),
       options(true, false, 5.0),
       {0, 50},
       {0, 65}},
      {"all_runs_from_the_first",
       block() + data(20, 20, 0.5) + block() + data(10, 30, 0.5),
       options(true),
       {0, 50},
       {10, 50}},
      {"last_run_from_its_reset",
       block() + data(20, 20, 0.5) + block() + data(10, 30, 0.5),
       options(true, true),
       {20.5, 70.5},
       {10, 50}},
      {"last_run_even_when_the_stream_ends_with_a_reset",
       block() + data(20, 20, 0.5) + block() + data(10, 30, 0.5) + block(),
       options(true, true),
       {20.5, 70.5},
       {10, 50}},
      {"no_axis_commands_fit_the_data", data(3, 21, 1), options(true), {0, 3}, {20, 25}},
      {"nothing_yet", block(), options(true), {0, 50}, {10, 50}},
  };
  return kCases;
}

// GoogleTest finds this by argument-dependent lookup and shows the name in a failure instead of
// the struct's raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class FrameCases : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameCases, AxisRanges) {
  const FrameCase& c = GetParam();
  const Capture cap = parse(c.stream);
  // A refused line would change the number of samples, and with it the expected x range, so the
  // case stops here first.
  ASSERT_EQ(cap.bad_count, 0U);
  const tplot::Frame f = tplot::compute_frame(cap, TimeBase::fixed(1.0, true), c.opt, nullptr);
  EXPECT_DOUBLE_EQ(f.x.lo, c.x.lo);
  EXPECT_DOUBLE_EQ(f.x.hi, c.x.hi);
  EXPECT_DOUBLE_EQ(f.y.lo, c.y.lo);
  EXPECT_DOUBLE_EQ(f.y.hi, c.y.hi);
}

INSTANTIATE_TEST_SUITE_P(Picture, FrameCases, testing::ValuesIn(frame_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeBase, PlacesSamplesFromPeriodArrivalOrCsv) {
  tplot::StreamParser p;
  p.feed("  1.00\r  2.00\r!RSET\r", 0.9);
  p.feed("  3.00\r", 2.7);
  const Capture& cap = p.capture();
  ASSERT_EQ(cap.runs.size(), 2U);
  const tplot::Sample& first = cap.runs[0].samples[0];
  const tplot::Sample& third = cap.runs[1].samples[0];

  // Numbering goes on across the reset: the third sample is at 3 * 0.9 = 2.7 s although it is the
  // first of its run.
  const TimeBase fixed = TimeBase::fixed(0.9, true);
  EXPECT_DOUBLE_EQ(fixed.sample_time(first), 0.9);
  EXPECT_DOUBLE_EQ(fixed.sample_time(third), 2.7);
  EXPECT_DOUBLE_EQ(fixed.run_start(cap.runs[0]), 0);
  EXPECT_DOUBLE_EQ(fixed.run_start(cap.runs[1]), 0.9 * 2.5);  // between samples 2 and 3

  // Here a sample has the time passed to feed() with its text, so the reset fed along with the
  // first two samples starts its run at 0.9.
  const TimeBase arrival = TimeBase::arrival();
  EXPECT_DOUBLE_EQ(arrival.sample_time(first), 0.9);
  EXPECT_DOUBLE_EQ(arrival.sample_time(third), 2.7);
  EXPECT_DOUBLE_EQ(arrival.run_start(cap.runs[1]), 0.9);

  // A CSV from 10 s to 16 s without the sensor's readings: three samples
  // spread over it, the last at its end.
  std::istringstream in("time_s,plant_c\n10,20\n13,20\n16,20\n");
  std::string err;
  const auto csv = tplot::read_bench_csv(in, err);
  ASSERT_TRUE(csv) << err;
  // The 6 s span over three samples gives steps of 2 s: 12, 14 and 16.
  const TimeBase spread = TimeBase::csv(*csv, cap, std::nullopt);
  EXPECT_DOUBLE_EQ(spread.sample_time(first), 12);
  EXPECT_DOUBLE_EQ(spread.sample_time(third), 16);
  // A given period replaces the spread: 10 + 3 * 1.0 = 13.
  const TimeBase given = TimeBase::csv(*csv, cap, 1.0);
  EXPECT_DOUBLE_EQ(given.sample_time(third), 13);
}

// Each sample sits at its reading in the CSV, not spread over the CSV's span
// (which would put them 1.6 s apart here): equal readings share their rows,
// a reading the CSV missed sits between its neighbours.
TEST(TimeBase, CsvPlacesSamplesAtThePlantSensorsReadings) {
  tplot::StreamParser p;
  p.feed(" 22.00\r 22.00\r 22.06\r!RSET\r 22.19\r 22.25\r");
  const Capture& cap = p.capture();
  std::string rows = "time_s,plant_c,plant_sensor_c\n0,22,85\n0.5,22,85\n";
  for (const char* row :
       {"1,22,22", "1.5,22,22", "2,22,22", "2.5,22,22", "3,22,22.0625", "3.5,22,22.0625",
        "4,22,22.25", "5,22,22.25", "6,22,22.25", "7,22,22.25", "8,22,22.25"}) {
    rows += std::string(row) + "\n";
  }
  std::istringstream in(rows);
  std::string err;
  const auto csv = tplot::read_bench_csv(in, err);
  ASSERT_TRUE(csv) << err;
  const TimeBase tb = TimeBase::csv(*csv, cap, std::nullopt);
  std::vector<double> times;
  for (const tplot::Run& r : cap.runs) {
    for (const tplot::Sample& s : r.samples) times.push_back(tb.sample_time(s));
  }
  // The two readings of 22.00 share the four rows from 1 to 2.5 s and land on 1 and 2. The
  // stream's 22.06 is 22.0625 cut to two decimals, first seen at 3, and 22.25 is first seen at 4.
  // No row has 22.19, so it goes midway, at 3.5. The rows at 85 take no sample.
  EXPECT_EQ(times, (std::vector<double>{1, 2, 3, 3.5, 4}));
  EXPECT_DOUBLE_EQ(tb.run_start(cap.runs[1]), 3.25);
  EXPECT_EQ(tb.describe(), "time: bench CSV, at the plant sensor's readings");
}

TEST(BenchCsv, ColumnsByNameAndBadRowsByLine) {
  std::istringstream in(
      "\n"
      "plant_c, time_s ,block_c,power,control,hot,cold,pwm_duty,dac_code,extra\r\n"
      "20.5,0.0,21.0,0,0,0,0,0,0,x\r\n"
      "20.6,0.5,21.5,1,1,1,1,40,511,x\n"
      "20.7,0.4,21.5,1,1,1,1,40,511,x\n"  // time goes backwards
      "20.7,1.0,21.5\n"                   // too few fields
      "20.7,1.5,hot,1,1,1,1,40,511,x\n"   // not a number
      "\n"
      "20.8,2.0,22.0,1,1,0,1,35,511,x");
  std::string err;
  const auto csv = tplot::read_bench_csv(in, err);
  ASSERT_TRUE(csv) << err;
  ASSERT_EQ(csv->rows.size(), 3U);
  EXPECT_DOUBLE_EQ(csv->rows[1][tplot::kTime], 0.5);
  EXPECT_DOUBLE_EQ(csv->rows[1][tplot::kPlant], 20.6);
  EXPECT_DOUBLE_EQ(csv->rows[1][tplot::kDac], 511);
  EXPECT_DOUBLE_EQ(csv->rows[2][tplot::kHot], 0);
  EXPECT_TRUE(csv->present[tplot::kPwm]);
  ASSERT_EQ(csv->bad.size(), 3U);
  EXPECT_EQ(csv->bad[0].line, 5U);
  EXPECT_EQ(csv->bad[0].reason, "time goes backwards");
  EXPECT_EQ(csv->bad[1].line, 6U);
  EXPECT_EQ(csv->bad[2].line, 7U);
  EXPECT_EQ(csv->bad[2].reason, "block_c is not a number");
}

TEST(BenchCsv, NeedsAHeaderWithTime) {
  for (const char* text : {"", "\n\n", "plant_c,block_c\n20,21\n"}) {
    std::istringstream in(text);
    std::string err;
    EXPECT_FALSE(tplot::read_bench_csv(in, err)) << text;
    EXPECT_FALSE(err.empty());
  }
  // Columns other than the time may be absent: the read succeeds, and `present` tells which ones
  // the header named.
  std::istringstream partial("time_s,block_c\n0,21\n");
  std::string err;
  const auto csv = tplot::read_bench_csv(partial, err);
  ASSERT_TRUE(csv);
  EXPECT_TRUE(csv->present[tplot::kBlock]);
  EXPECT_FALSE(csv->present[tplot::kPwm]);
}

}  // namespace
