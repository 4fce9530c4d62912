// Manual mode end to end: the screen after entry, the interlock chain read
// back from the pins, the DAC and PWM steps with their clamps, and "X".
#include <gtest/gtest.h>

#include <cstring>

#include "station_run.h"

namespace {

class ManualMode : public ::testing::Test {
 protected:
  void SetUp() override {
    s.boot();
    ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
    s.press("m", 2.0);
    ASSERT_EQ(s.field(6, 1, 19), "Menu control manual");
  }
  // Runs until the next idle refresh has surely come (11 empty polls).
  void refresh() { s.run(2.5); }
  StationRun s;
};

TEST_F(ManualMode, ScreenAfterEntry) {
  refresh();
  const struct {
    int row, col;
    const char* text;
  } fields[] = {
      {8, 1, "I/O Digital        [OUT]"},
      {9, 1, "Power ....... P    [off]"},
      {10, 1, "Control ..... O    [off]"},
      {11, 1, "Hot ......... H    [off]"},
      {12, 1, "Cold ........ C    [off]"},
      {14, 1, "Comandos"},
      {15, 1, "Reset Stamp.. S"},
      {16, 1, "Reset ....... R"},
      {17, 1, "Salir ....... X"},
      {19, 1, "Seleccione una opcion: "},
      {8, 38, "OneWire DS18B20  [planta]  [bloque]"},
      {9, 38, "Temperatura oC   ["},
      {11, 38, "Out DAC %         [   0 ]"},
      {12, 38, "              J<< j< K >l >>L"},
      {14, 38, "Out PWM %         [   0 ]"},
      {15, 38, "              B<< b< N >m >>M"},
  };
  for (const auto& f : fields) {
    EXPECT_EQ(s.field(f.row, f.col, static_cast<int>(strlen(f.text))), f.text) << s.screen().dump();
  }
  // Both temperatures from the sensors, "%6.2f" at columns 56 and 66.
  EXPECT_EQ(s.field(9, 56, 6), " 22.00");
  EXPECT_EQ(s.field(9, 66, 6), " 22.00");
  EXPECT_EQ(s.screen().cursor_row(), 19);
  EXPECT_EQ(s.screen().cursor_col(), 24);
}

TEST_F(ManualMode, InterlockChainAndPowerOffSwitchesEverythingOffInOrder) {
  // Control, Hot and Cold cannot come on while Power is off: nothing changes
  // and nothing at all is written, not even the cursor park.
  const size_t before = s.terminal_text().size();
  s.press("o");
  s.press("h");
  s.press("C");
  EXPECT_FALSE(s.control() || s.hot() || s.cold());
  EXPECT_EQ(s.terminal_text().substr(before).find("\x1b[10;21H"), std::string::npos);

  s.press("p");
  EXPECT_TRUE(s.power());
  EXPECT_EQ(s.field(9, 21, 3), " on");
  s.press("H");  // Control still off
  EXPECT_FALSE(s.hot());
  s.press("O");
  EXPECT_TRUE(s.control());
  s.press("h");
  s.press("c");
  EXPECT_TRUE(s.hot());
  EXPECT_TRUE(s.cold());  // Hot and Cold may both be on
  for (int row = 9; row <= 12; ++row) EXPECT_EQ(s.field(row, 21, 3), " on") << row;

  const size_t mark = s.terminal_text().size();
  s.press("P");
  EXPECT_FALSE(s.power() || s.control() || s.hot() || s.cold());
  const std::string drawn = s.terminal_text().substr(mark);
  const size_t p = drawn.find("\x1b[9;21Hoff");
  const size_t o = drawn.find("\x1b[10;21Hoff");
  const size_t h = drawn.find("\x1b[11;21Hoff");
  const size_t c = drawn.find("\x1b[12;21Hoff");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(p, o);
  EXPECT_LT(o, h);
  EXPECT_LT(h, c);

  // Power on again brings Power alone.
  s.press("p");
  EXPECT_TRUE(s.power());
  EXPECT_FALSE(s.control() || s.hot() || s.cold());
  // Control off takes Hot and Cold with it.
  s.press("o");
  s.press("h");
  s.press("o");
  EXPECT_FALSE(s.control() || s.hot());
}

TEST_F(ManualMode, DacAndPwmStepsStopAtTheirEndsAndShowAtTheNextRefresh) {
  struct Step {
    const char* keys;
    uint32_t dac;
    double duty;
    const char* dac_shown;
    const char* pwm_shown;
  };
  const Step steps[] = {
      {"L", 51, 0, "  5", "  0"},   {"l", 61, 0, "  5", "  0"},   {"J", 10, 0, "  0", "  0"},
      {"j", 0, 0, "  0", "  0"},    {"j", 0, 0, "  0", "  0"},    {"K", 511, 0, " 50", "  0"},
      {"k", 511, 0, " 50", "  0"},  {"m", 511, 1, " 50", "  1"},  {"b", 511, 0, " 50", "  0"},
      {"b", 511, 0, " 50", "  0"},  {"N", 511, 50, " 50", " 50"}, {"M", 511, 55, " 50", " 55"},
      {"B", 511, 50, " 50", " 50"},
  };
  for (const Step& st : steps) {
    s.press(st.keys, 0.3);
    EXPECT_EQ(s.dac_code(), st.dac) << st.keys;
    EXPECT_DOUBLE_EQ(s.pwm_duty(), st.duty / 100.0) << st.keys;
    refresh();
    EXPECT_EQ(s.field(11, 58, 3), st.dac_shown) << st.keys;
    EXPECT_EQ(s.field(14, 58, 3), st.pwm_shown) << st.keys;
  }
  // Up to the top: the DAC stops at 1023 (shown as 100), the duty at 100.
  for (int i = 0; i < 25; ++i) s.press("L", 0.15);
  for (int i = 0; i < 12; ++i) s.press("M", 0.15);
  EXPECT_EQ(s.dac_code(), 1023U);
  EXPECT_DOUBLE_EQ(s.pwm_duty(), 1.0);
  refresh();
  EXPECT_EQ(s.field(11, 58, 3), "100");
  EXPECT_EQ(s.field(14, 58, 3), "100");
}

TEST_F(ManualMode, ExitPutsEveryOutputAtRestAndTheMenuReturns) {
  s.press("p");
  s.press("o");
  s.press("h");
  s.press("K");
  s.press("N");
  ASSERT_TRUE(s.hot());
  s.press("x", 2.0);
  EXPECT_FALSE(s.power() || s.control() || s.hot() || s.cold());
  EXPECT_EQ(s.dac_code(), 0U);
  EXPECT_DOUBLE_EQ(s.pwm_duty(), 0.0);
  EXPECT_EQ(s.field(6, 1, 14), "Menu principal");
  EXPECT_NE(s.log().find("[log]Menu principal"), std::string::npos);
}

TEST_F(ManualMode, StampPlotKeyResendsTheBlockWithDataLinesOnlyBetweenItsLines) {
  s.run(3);
  const std::string plot_before = s.plot();
  const std::string screen_before = s.screen().dump();
  s.press("s", 3.0);
  EXPECT_EQ(s.screen().dump(), screen_before);  // "S" leaves the terminal as it was
  const std::string all = s.plot();
  const std::string block_start = "!TITL ";
  const size_t first = all.find(block_start);
  const size_t second = all.find(block_start, first + 1);
  ASSERT_NE(second, std::string::npos);
  // The first block, byte for byte, without data lines (sent before the tasks ran).
  const size_t first_end = all.find("!PLOT ON\r", first) + 9;
  const std::string block = all.substr(first, first_end - first);
  // In the re-sent block every line is whole; data lines may only fall between lines.
  std::string resent;
  size_t pos = second;
  int lines = 0;
  while (lines < 21) {
    const size_t end = all.find('\r', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(pos, end + 1 - pos);
    if (line[0] == '!') {
      resent += line;
      ++lines;
    } else {
      EXPECT_EQ(line.size(), 7U) << line;  // a "%6.2f\r" data line
    }
    pos = end + 1;
  }
  EXPECT_EQ(resent, block);
}

}  // namespace
