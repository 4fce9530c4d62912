/*
 * Checks that a byte stream from the station becomes the right runs, settings and error list. A
 * table of cases is parsed under three chunk sizes: block_with builds the longer inputs, parse
 * drives a fresh parser through feed and finish, and runs_of reduces the capture to plain values
 * for comparison. The standalone tests cover what the table leaves out: the settings a block
 * produces, sample indexes and arrival times, and the cap on stored bad lines.
 */
#include <gtest/gtest.h>

#include "heating_sample.h"

#include <string>
#include <utility>
#include <vector>

#include "stream_parser.h"

namespace {

using tplot::Capture;
using tplot::StreamParser;

// The block the station sends at start-up and on the S key.
const std::vector<std::string> kBlock = plot_sample::setup_block("ZEB KVRM VEK - bench 3");

// The number in an insert counts block lines from 1, so {7, text} lands after the seventh line.
// The text must bring its own line ending. A number of 0 or beyond the block matches nothing and
// its text is left out.
std::string block_with(const std::vector<std::pair<std::size_t, std::string>>& inserts = {}) {
  std::string out;
  for (std::size_t i = 0; i < kBlock.size(); ++i) {
    out += kBlock[i] + "\r";
    for (const auto& [after, text] : inserts) {
      if (after == i + 1) out += text;
    }
  }
  return out;
}

// The chunk size must not be 0, or the loop would not advance. The capture is returned by value
// because the parser ends with this function.
Capture parse(const std::string& input, std::size_t chunk) {
  StreamParser p;
  for (std::size_t i = 0; i < input.size(); i += chunk) p.feed(input.substr(i, chunk));
  // Hands over a last line that has no ending; the input "  1.00\r  2.00" depends on this for its
  // second sample.
  p.finish();
  return p.capture();
}

// A reset can open a run that gets no samples, as the setup block alone does. Such runs are
// skipped here, so an index into the result may differ from the index into the capture's runs.
std::vector<std::vector<double>> runs_of(const Capture& c) {
  std::vector<std::vector<double>> out;
  for (const auto& r : c.runs) {
    if (r.samples.empty()) continue;
    out.emplace_back();
    for (const auto& s : r.samples) out.back().push_back(s.celsius);
  }
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::vector<double>> runs;                 // values of the runs that hold samples
  std::vector<std::pair<std::size_t, std::string>> bad;  // line and a word of the reason
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"setup_block_then_data", block_with() + " 21.50\r 21.56\r", {{21.5, 21.56}}, {}},
      {"negative_and_wide_values",
       "-10.13\r  0.00\r -0.06\r-100.00\r100.00\r1234.50\r",
       {{-10.13, 0.0, -0.06, -100.0, 100.0, 1234.5}},
       {}},
      {"resent_block_with_data_between_its_lines",
       " 20.00\r" + block_with({{7, " 20.50\r"}, {19, " 21.00\r"}, {20, " 21.50\r"}}) + " 22.00\r",
       {{20.0, 20.5, 21.0}, {21.5, 22.0}},
       {}},
      {"resets_without_data_between_make_one_run",
       "!RSET\r!RSET\r 30.00\r!RSET\r!RSET\r 31.00\r",
       {{30.0}, {31.0}},
       {}},
      {"plot_off_drops_data_lines",
       "  1.00\r!PLOT OFF\r  2.00\r  3.00\r!PLOT ON\r  4.00\r",
       {{1.0, 4.0}},
       {}},
      {"cr_crlf_and_lf_endings_and_blank_lines",
       "  1.00\r\n  2.00\n\r\r  3.00\r",
       {{1.0, 2.0, 3.0}},
       {}},
      {"pnts_keeps_the_newest_points_across_runs",
       "!PNTS 3\r  1.00\r  2.00\r!RSET\r  3.00\r  4.00\r  5.00\r",
       {{3.0, 4.0, 5.0}},
       {}},
      {"unterminated_last_line_is_parsed", "  1.00\r  2.00", {{1.0, 2.0}}, {}},
      {"bad_lines_keep_their_line_numbers",
       "  1.00\r21.5\r21.50\r  21.50\r!TIT\r!titl x\r!TITLE\r!AMAX x\r!SPAN 10\r!SPAN 50, 10\r"
       "!PNTS 0\r!SHFT maybe\r!RSET now\r!XYZW 1\r 2\x01.00\r\xff\xfe\rnan\r  1.5e1\r  3.00\r",
       {{1.0, 3.0}},
       {{2, "%6.2f"},
        {3, "%6.2f"},
        {4, "%6.2f"},
        {5, "not a command"},
        {6, "not a command"},
        {7, "not a command"},
        {8, "number"},
        {9, "two numbers"},
        {10, "not below"},
        {11, "whole"},
        {12, "ON or OFF"},
        {13, "no argument"},
        {14, "unknown command XYZW"},
        {15, "control"},
        {16, "non-ASCII"},
        {17, "%6.2f"},
        {18, "%6.2f"}}},
      {"overlong_line_is_reported_once_and_skipped",
       std::string(1000, '7') + "\r  5.00\r",
       {{5.0}},
       {{1, "longer than 256"}}},
  };
  return kCases;
}

// GoogleTest finds this by argument lookup and shows the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ParserCases : public testing::TestWithParam<Case> {};

TEST_P(ParserCases, RunsAndBadLinesWhateverTheChunking) {
  const Case& c = GetParam();
  // Bytes arrive from a port in any grouping; the result must not depend on it.
  for (const std::size_t chunk : {c.input.size() + 1, std::size_t{1}, std::size_t{5}}) {
    // The first size passes the whole input in one call, 1 separates each CR from its LF, and 5
    // cuts lines at shifting places. The trace tells which of them failed.
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    const Capture cap = parse(c.input, chunk);
    const auto runs = runs_of(cap);
    // The size checks are fatal because the loops below index both sides with the same counter.
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
      ASSERT_EQ(runs[r].size(), c.runs[r].size()) << "run " << r;
      for (std::size_t i = 0; i < runs[r].size(); ++i) {
        // Half of the last printed digit: neighbouring %6.2f values are 0.01 apart and cannot be
        // confused.
        EXPECT_NEAR(runs[r][i], c.runs[r][i], 0.005) << "run " << r << " sample " << i;
      }
    }
    ASSERT_EQ(cap.bad.size(), c.bad.size());
    EXPECT_EQ(cap.bad_count, c.bad.size());
    for (std::size_t i = 0; i < c.bad.size(); ++i) {
      EXPECT_EQ(cap.bad[i].line, c.bad[i].first) << cap.bad[i].text;
      EXPECT_NE(cap.bad[i].reason.find(c.bad[i].second), std::string::npos)
          << "line " << cap.bad[i].line << ": " << cap.bad[i].reason;
    }
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Stream, ParserCases, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamParser, SetupBlockSetsThePicture) {
  const Capture cap = parse(block_with(), 1000);
  const tplot::Settings& s = cap.settings;
  EXPECT_EQ(s.title, "ZEB KVRM VEK - bench 3");
  EXPECT_EQ(s.status, "Control PID");
  // AMAX/AMIN and the three SPANs set the same axis: the last one wins.
  EXPECT_EQ(s.analog_min, 10.0);
  EXPECT_EQ(s.analog_max, 50.0);
  EXPECT_EQ(s.time_min, 0.0);
  EXPECT_EQ(s.time_max, 50.0);
  EXPECT_TRUE(s.shift);
  EXPECT_EQ(s.max_points, 8000U);
  EXPECT_TRUE(s.plotting);
  EXPECT_EQ(cap.commands, 21U);
  EXPECT_EQ(cap.bad_count, 0U);
  EXPECT_EQ(cap.lines, 21U);
  // The block's reset opens one run even though no data follows it.
  ASSERT_EQ(cap.runs.size(), 1U);
  EXPECT_EQ(cap.runs[0].reset_line, 20U);

  // SPAN sets both ends of the axis and the later AMAX replaces only the upper one, so 0 to 125
  // becomes 0 to 60. TITL without text is a valid command that empties the title.
  const Capture later = parse("!SPAN 0, 125\r!AMAX 60\r!TITL\r", 1000);
  EXPECT_EQ(later.settings.analog_min, 0.0);
  EXPECT_EQ(later.settings.analog_max, 60.0);
  EXPECT_EQ(later.settings.title, "");
}

TEST(StreamParser, SamplesKeepTheirPlaceInTheStream) {
  // Lines dropped while plotting is off still take their turn in time.
  StreamParser p;
  // The second argument is the arrival time given to the lines completed by this call. Each line
  // here ends in CR, so no finish is needed before reading the capture.
  p.feed("  1.00\r!PLOT OFF\r  2.00\r", 0.5);
  p.feed("!PLOT ON\r!RSET\r  3.00\r", 1.5);
  const Capture& cap = p.capture();
  EXPECT_EQ(cap.data_lines, 3U);
  EXPECT_EQ(cap.not_plotted, 1U);
  ASSERT_EQ(cap.runs.size(), 2U);
  EXPECT_EQ(cap.runs[0].samples[0].index, 0U);
  EXPECT_EQ(cap.runs[0].samples[0].arrival_s, 0.5);
  EXPECT_EQ(cap.runs[1].first_index, 2U);
  EXPECT_EQ(cap.runs[1].start_arrival, 1.5);
  EXPECT_EQ(cap.runs[1].samples[0].index, 2U);
  EXPECT_EQ(cap.runs[1].samples[0].line, 6U);
}

TEST(StreamParser, GarbageIsCountedButOnlyTheFirstLinesKept) {
  std::string junk;
  for (int i = 0; i < 1000; ++i) junk += "??\r";
  const Capture cap = parse(junk + "  7.00\r", 4096);
  EXPECT_EQ(cap.bad_count, 1000U);
  // The counter goes on after the list is full, so the two figures differ here, unlike in the
  // table cases.
  EXPECT_EQ(cap.bad.size(), Capture::kMaxBadKept);
  ASSERT_EQ(runs_of(cap).size(), 1U);
  EXPECT_EQ(cap.runs[0].samples[0].line, 1001U);
}

}  // namespace
