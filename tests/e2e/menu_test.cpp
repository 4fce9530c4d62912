// The main menu on the operator terminal: its texts on their rows, the key
// rule (first character, signed), the echo, the idle redraw and its log line.
#include <gtest/gtest.h>

#include <cstring>

#include "station_run.h"

namespace {

std::string trimmed(const std::string& row) {
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

TEST(MainMenu, NineTextsOnTheirRowsAndTheCursorAfterThePrompt) {
  StationRun s;
  s.boot();
  ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
  s.run(0.5);
  const sim::Vt100Screen& scr = s.screen();
  const struct {
    int row;
    const char* text;
  } rows[] = {
      {1, "VT100 Emulacion basica..."},
      {2, ""},
      {3, "Estacion de temperatura LPC1769 - contacto: taller de control"},
      {4, "Gestion autonoma de temperatura"},
      {5, ""},
      {6, "Menu principal"},
      {7, ""},
      {8, "Control Manual ....... M"},
      {9, "Control On/Off ....... O"},
      {10, "Control Bandas ....... B"},
      {11, "Control P.I.D......... P"},
      {12, ""},
      {13, "Seleccione una opcion:"},
  };
  for (const auto& r : rows) EXPECT_EQ(trimmed(scr.row(r.row)), r.text) << "row " << r.row;
  EXPECT_EQ(scr.cursor_row(), 13);
  EXPECT_EQ(scr.cursor_col(), 24);
}

// What the first character of a poll does, typed as one burst.
struct KeyCase {
  const char* keys;
  const char* title;  // the mode screen it opens, or nullptr for none
  const char* echo;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << "keys " << ::testing::PrintToString(std::string(c.keys));
}

class MenuKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MenuKeys, OnlyTheFirstCharacterOfAPollCounts) {
  const KeyCase& c = GetParam();
  StationRun s;
  s.boot();
  ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
  s.run(0.5);
  const size_t before = s.terminal_text().size();
  s.press(c.keys, 3.0);
  if (c.title != nullptr) {
    EXPECT_EQ(s.field(6, 1, static_cast<int>(strlen(c.title))), c.title) << s.screen().dump();
    // The upper-case letter is written right after the prompt, before the mode draws.
    EXPECT_EQ(s.terminal_text().substr(before, 2), std::string(c.echo) + "\x1b");
  } else {
    EXPECT_EQ(trimmed(s.screen().row(6)), "Menu principal") << s.screen().dump();
    EXPECT_EQ(s.field(13, 24, 1), " ");
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeys,
                         ::testing::Values(KeyCase{"m", "Menu control manual", "M"},
                                           KeyCase{"M\r", "Menu control manual", "M"},
                                           KeyCase{"o", "Menu control On / Off", "O"},
                                           KeyCase{"b", "Menu control Bandas ", "B"},
                                           KeyCase{"P", "Menu control PID", "P"},
                                           KeyCase{"xm", nullptr, ""},
                                           KeyCase{"\x1b[A", nullptr, ""},
                                           KeyCase{"\xcd"
                                                   "m",
                                                   nullptr, ""},
                                           KeyCase{"\r", nullptr, ""}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(MainMenu, IdleRedrawAfter501EmptyPollsLogsMenuPrincipalAndIgnoredKeysDoNotDelayIt) {
  StationRun s;
  s.boot();
  ASSERT_TRUE(s.run_until_screen("Seleccione una opcion: ", 5));
  const double drawn = s.now();
  // Three ignored keys spread over the idle period.
  for (int i = 0; i < 3; ++i) {
    s.run(5);
    s.type("z");
  }
  ASSERT_TRUE(s.run_until_log("[log]Menu principal\r\n\n", 200));
  const double redraw = s.now() - drawn;
  // 501 polls of at least 55 ms each, stretched by the other tasks' turns.
  EXPECT_GE(redraw, 27.5);
  EXPECT_LE(redraw, 120.0);
  // The whole menu again, from a cleared screen.
  s.run(1);
  EXPECT_EQ(trimmed(s.screen().row(6)), "Menu principal");
  EXPECT_EQ(s.field(13, 1, 22), "Seleccione una opcion:");
}

}  // namespace
