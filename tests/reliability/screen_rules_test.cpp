// The rules the key stream checks the terminal with must catch what they are
// for: a character out of its place, a field that left its format, an output
// field that disagrees with its pin, a write past the screen's edge.
#include <gtest/gtest.h>

#include "screen_rules.h"

namespace {

using reliability::check_screen;
using reliability::OutputLevels;
using reliability::Screen;

// The manual screen as the firmware draws it on entry, over the main menu.
sim::Vt100Screen manual_screen() {
  sim::Vt100Screen scr;
  scr.feed(
      "\x1b[2J\x1b[HVT100 Emulacion basica...\r\n\nContacto\r\nGestion autonoma de "
      "temperatura\r\n\n\x1b[6;1HMenu control manual\r\n\nI/O Digital        [OUT]       \r\n"
      "Power ....... P    [off]       \r\nControl ..... O    [off]       \r\n"
      "Hot ......... H    [off]       \r\nCold ........ C    [off]       \r\n"
      "                               \r\nComandos\r\nReset Stamp.. S                \r\n"
      "Reset ....... R                \r\nSalir ....... X                \r\n\n"
      "Seleccione una opcion: "
      "\x1b[8;38HOneWire DS18B20  [planta]  [bloque]\r\n"
      "\x1b[9;38HTemperatura oC   [      ]  [      ]\r\n"
      "\x1b[11;38HOut DAC %         [   0 ]     \r\n"
      "\x1b[12;38H              J<< j< K >l >>L \r\n"
      "\x1b[14;38HOut PWM %         [   0 ]     \r\n"
      "\x1b[15;38H              B<< b< N >m >>M \r\n"
      "\x1b[9;56H 22.00\x1b[9;66H 21.50\x1b[19;24H");
  return scr;
}

constexpr OutputLevels kAllOff{false, false, false, false};

TEST(ScreenRules, TheManualScreenAsDrawnPassesAndEachFaultIsNamed) {
  sim::Vt100Screen scr = manual_screen();
  ASSERT_EQ(reliability::classify(scr), Screen::kManual);
  const std::string banner = reliability::banner_of(scr);
  EXPECT_EQ(check_screen(scr, Screen::kManual, banner, kAllOff), "");

  const struct {
    const char* bytes;
    OutputLevels pins;
    const char* fault;
  } cases[] = {
      {"\x1b[20;5Hx", kAllOff, "row 20, column 5: 'x' where ' ' belongs"},
      {"\x1b[11;58H1000", kAllOff, "row 11, column 61: '0' where ' ' belongs"},
      {"\x1b[11;58H 1a", kAllOff, "DAC % field holds \" 1a\""},
      {"\x1b[9;56H  22.0", kAllOff, "plant temperature field holds \"  22.0\""},
      {"", {true, false, false, false}, "Power shows \"off\" while its pin is high"},
      {"\x1b[2;1Hz", kAllOff, "the banner rows 1 to 5 changed"},
  };
  for (const auto& c : cases) {
    sim::Vt100Screen bad = manual_screen();
    bad.feed(c.bytes);
    EXPECT_EQ(check_screen(bad, Screen::kManual, banner, c.pins), c.fault) << c.fault;
  }
}

TEST(ScreenRules, TheStreamRulesCatchWritesBeyondTheScreen) {
  const struct {
    const char* bytes;
    const char* fault;  // start of the fault, "" for none
  } cases[] = {
      {"\x1b[24;80Hx\r", ""},
      {"\x1b[24;80Hxy", "character written past column 80 on row 24"},
      {"\x1b[25;1H", "cursor moved outside the screen: 25;1"},
      {"\x1b[24;1H\n", "line feed past row 24"},
      {"\x1b[1A", "escape sequence \"[1A\""},
      {"a\tb", "control byte 9 sent to the terminal"},
  };
  for (const auto& c : cases) {
    reliability::StreamRules rules;
    for (const char* p = c.bytes; *p != 0; ++p) rules.feed(static_cast<uint8_t>(*p));
    if (c.fault[0] == 0) {
      EXPECT_EQ(rules.fault(), "") << c.bytes;
    } else {
      EXPECT_EQ(rules.fault().substr(0, std::string(c.fault).size()), c.fault) << c.bytes;
    }
  }
}

}  // namespace
