/*
 * Judges the operator's terminal in two independent ways: a finished screen is compared cell by
 * cell with a fixed template, and the raw byte stream is followed with a separate cursor. For the
 * first, make() turns the text and field tables into templates, classify() picks the kind of
 * screen from its title row, and check_screen() compares the two, together with the pin levels and
 * a banner string taken earlier with banner_of(). For the second, StreamRules keeps its own state
 * across feed() calls and must see the bytes in order from the start. Rows and columns count from
 * 1, as in the terminal's cursor commands; only the template vectors count from 0.
 */
#include "screen_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "string_regex.h"

namespace reliability {

namespace {

constexpr int kRows = sim::Vt100Screen::kRows;
constexpr int kCols = sim::Vt100Screen::kCols;

struct Text {
  int row, col;
  const char* text;
};

// A value field: `len` cells at (row, col) holding a text of `format`.
enum class Format { kTemp, kPercent, kSetpoint, kOnOff };
struct Field {
  int row, col, len;
  Format format;
  const char* name;
};

// Row 3 has no entry because its text is free; check_screen() skips that row, so a text added here
// for row 3 would not be compared.
const Text kMenu[] = {
    {1, 1, "VT100 Emulacion basica..."},
    {4, 1, "Gestion autonoma de temperatura"},
    {6, 1, "Menu principal"},
    {8, 1, "Control Manual ....... M"},
    {9, 1, "Control On/Off ....... O"},
    {10, 1, "Control Bandas ....... B"},
    {11, 1, "Control P.I.D......... P"},
    {13, 1, "Seleccione una opcion: "},
};

const Text kManual[] = {
    {6, 1, "Menu control manual"},
    {8, 1, "I/O Digital        [OUT]       "},
    {9, 1, "Power ....... P    [off]       "},
    {10, 1, "Control ..... O    [off]       "},
    {11, 1, "Hot ......... H    [off]       "},
    {12, 1, "Cold ........ C    [off]       "},
    {13, 1, "                               "},
    {14, 1, "Comandos"},
    {15, 1, "Reset Stamp.. S                "},
    {16, 1, "Reset ....... R                "},
    {17, 1, "Salir ....... X                "},
    {19, 1, "Seleccione una opcion: "},
    {8, 38, "OneWire DS18B20  [planta]  [bloque]"},
    {9, 38, "Temperatura oC   [      ]  [      ]"},
    {11, 38, "Out DAC %         [   0 ]     "},
    {12, 38, "              J<< j< K >l >>L "},
    {14, 38, "Out PWM %         [   0 ]     "},
    {15, 38, "              B<< b< N >m >>M "},
};

// Rows 8 to 19 of the closed-loop layout; the title comes apart.
const Text kClosedLoop[] = {
    {8, 1, "I/O Digital        [OUT]       "},
    {9, 1, "Power .......      [off]       "},
    {10, 1, "Control .....      [off]       "},
    {11, 1, "Hot .........      [off]       "},
    {12, 1, "Cold ........      [off]       "},
    {13, 1, "                               "},
    {14, 1, "Comandos"},
    {15, 1, "Reset Stamp.. S                "},
    {16, 1, "Reset ....... R                "},
    {17, 1, "Salir ....... X    Start / Stop ... <space>"},
    {19, 1, "Seleccione una opcion: "},
    {8, 38, "OneWire DS18B20  [planta]  [bloque]"},
    {9, 38, "Temperatura oC   [      ]  [      ]"},
    {11, 38, "Out DAC %        [    0 ]     "},
    {13, 38, "Out PWM %        [    0 ]     "},
    {15, 38, "Consigna oC      [  0.0 ]     "},
    {16, 38, "             J<< j<    >l >>L "},
};

// The order matters: check_screen() pairs these entries by index with the pin levels power,
// control, hot, cold.
const Field kOutputs[] = {
    {9, 21, 3, Format::kOnOff, "Power"},
    {10, 21, 3, Format::kOnOff, "Control"},
    {11, 21, 3, Format::kOnOff, "Hot"},
    {12, 21, 3, Format::kOnOff, "Cold"},
};
// Each field is narrower than its brackets where the layout leaves blanks around it. DAC % covers
// columns 58 to 60, while the blanks at 57 and 61 stay fixed cells and so catch a number that
// spills out.
const Field kManualFields[] = {
    {9, 56, 6, Format::kTemp, "plant temperature"},
    {9, 66, 6, Format::kTemp, "block temperature"},
    {11, 58, 3, Format::kPercent, "DAC %"},
    {14, 58, 3, Format::kPercent, "PWM %"},
};
const Field kClosedLoopFields[] = {
    {9, 56, 6, Format::kTemp, "plant temperature"}, {9, 66, 6, Format::kTemp, "block temperature"},
    {11, 58, 3, Format::kPercent, "DAC %"},         {13, 58, 3, Format::kPercent, "PWM %"},
    {15, 56, 5, Format::kSetpoint, "setpoint"},
};

// Serves both to recognise a mode in classify() and to fill row 6 of the closed-loop templates, so
// a title has one spelling for both uses. No title is the beginning of another, which keeps the
// prefix search unambiguous.
const char* title_of(Screen s) {
  switch (s) {
    case Screen::kManual:
      return "Menu control manual";
    case Screen::kOnOff:
      return "Menu control On / Off";
    case Screen::kBands:
      return "Menu control Bandas ";
    case Screen::kPid:
      return "Menu control PID";
    default:
      return "";
  }
}

// Matches the whole field, padding included, and allows blanks only in front. For a temperature "
// 22.00" passes, while "  22.0" fails for its single decimal and six blanks fail for having no
// number.
bool format_ok(const std::string& v, Format f) {
  static const std::regex kTemp(R"( *-?\d+\.\d\d)");
  static const std::regex kPercent(R"( *\d+)");
  static const std::regex kSetpoint(R"( *-?\d+\.\d)");
  switch (f) {
    case Format::kTemp:
      return std::regex_match(v, kTemp);
    case Format::kPercent:
      // The pattern has already excluded signs and letters, so atoi only has to settle the range:
      // "100" passes and "101" does not.
      return std::regex_match(v, kPercent) && std::atoi(v.c_str()) <= 100;
    case Format::kSetpoint:
      return std::regex_match(v, kSetpoint);
    case Format::kOnOff:
      return v == " on" || v == "off";
  }
  return false;
}

// The template as 24 rows of 80 cells, and which cells are fields.
struct Template {
  // Each string must stay exactly kCols long, because check_screen() indexes it by screen column.
  std::vector<std::string> cells;
  std::vector<std::string> is_field;
};

// An empty title means that the text table already holds row 6, as for the menu and the manual
// screen; the three closed-loop modes share one table and differ only in this argument.
Template make(const Text* texts, size_t ntexts, const char* title, const Field* fields,
              size_t nfields) {
  Template t{std::vector<std::string>(kRows, std::string(kCols, ' ')),
             std::vector<std::string>(kRows, std::string(kCols, ' '))};
  // Overwrites cells in place. A text running past column 80 would lengthen the row instead of
  // being cut, so table entries have to fit.
  auto put = [&](int row, int col, const std::string& s) {
    t.cells[static_cast<size_t>(row - 1)].replace(static_cast<size_t>(col - 1), s.size(), s);
  };
  auto mark = [&](const Field& f) {
    t.is_field[static_cast<size_t>(f.row - 1)].replace(static_cast<size_t>(f.col - 1),
                                                       static_cast<size_t>(f.len),
                                                       static_cast<size_t>(f.len), 'F');
  };
  for (size_t k = 0; k < ntexts; ++k) put(texts[k].row, texts[k].col, texts[k].text);
  if (title[0] != 0) put(6, 1, title);
  for (size_t k = 0; k < nfields; ++k) mark(fields[k]);
  // Only the mode layouts have value fields, and these also show the four outputs; the menu passes
  // none and so keeps every cell fixed.
  if (nfields > 0) {
    for (const Field& f : kOutputs) mark(f);
  }
  return t;
}

}  // namespace

const char* screen_name(Screen s) {
  switch (s) {
    case Screen::kBlank:
      return "blank";
    case Screen::kMenu:
      return "main menu";
    case Screen::kManual:
      return "manual";
    case Screen::kOnOff:
      return "on/off";
    case Screen::kBands:
      return "bands";
    case Screen::kPid:
      return "PID";
    case Screen::kUnknown:
      break;
  }
  return "unknown";
}

bool closed_loop(Screen s) {
  return s == Screen::kOnOff || s == Screen::kBands || s == Screen::kPid;
}

// A title only has to begin row 6; whatever follows it is left to check_screen(), so a damaged row
// still gets its kind and then a precise fault.
Screen classify(const sim::Vt100Screen& scr) {
  const std::string title = scr.row(6);
  if (title.rfind("Menu principal ", 0) == 0) return Screen::kMenu;
  const Screen modes[] = {Screen::kManual, Screen::kOnOff, Screen::kBands, Screen::kPid};
  const Screen* mode = std::find_if(std::begin(modes), std::end(modes),
                                    [&](Screen s) { return title.rfind(title_of(s), 0) == 0; });
  if (mode != std::end(modes)) return *mode;
  // Without a known title, one character anywhere makes the screen unknown; blank means that all
  // 24 rows are empty.
  for (int r = 1; r <= kRows; ++r) {
    if (scr.row(r) != std::string(kCols, ' ')) return Screen::kUnknown;
  }
  return Screen::kBlank;
}

std::string banner_of(const sim::Vt100Screen& scr) {
  std::string b;
  for (int r = 1; r <= 5; ++r) b += scr.row(r) + "\n";
  return b;
}

// Stops at the first fault, in the order banner, fixed cells, value fields, pins. An empty banner
// skips the comparison with the earlier one.
std::string check_screen(const sim::Vt100Screen& scr, Screen kind, const std::string& banner,
                         const OutputLevels& pins) {
  // The templates are built on the first call and reused, since the tables never change and a long
  // session calls this many times.
  static const Template kMenuT = make(kMenu, std::size(kMenu), "", nullptr, 0);
  static const Template kManualT =
      make(kManual, std::size(kManual), "", kManualFields, std::size(kManualFields));
  static const Template kClosedT[] = {
      make(kClosedLoop, std::size(kClosedLoop), title_of(Screen::kOnOff), kClosedLoopFields,
           std::size(kClosedLoopFields)),
      make(kClosedLoop, std::size(kClosedLoop), title_of(Screen::kBands), kClosedLoopFields,
           std::size(kClosedLoopFields)),
      make(kClosedLoop, std::size(kClosedLoop), title_of(Screen::kPid), kClosedLoopFields,
           std::size(kClosedLoopFields))};
  const Template* t = nullptr;
  const Field* fields = nullptr;
  size_t nfields = 0;
  switch (kind) {
    case Screen::kMenu:
      t = &kMenuT;
      break;
    case Screen::kManual:
      t = &kManualT;
      fields = kManualFields;
      nfields = std::size(kManualFields);
      break;
    case Screen::kOnOff:
    case Screen::kBands:
    case Screen::kPid:
      // Relies on kOnOff, kBands and kPid being consecutive in the enum and in the same order as
      // this array: kPid gives 5 - 3 = 2, the third template.
      t = &kClosedT[static_cast<int>(kind) - static_cast<int>(Screen::kOnOff)];
      fields = kClosedLoopFields;
      nfields = std::size(kClosedLoopFields);
      break;
    // A blank or unknown screen counts as a fault, so a caller that accepts one must not ask for
    // the check.
    default:
      return std::string("no template for a ") + screen_name(kind) + " screen";
  }
  if (!banner.empty() && banner_of(scr) != banner) return "the banner rows 1 to 5 changed";
  for (int r = 1; r <= kRows; ++r) {
    const std::string row = scr.row(r);
    const auto i = static_cast<size_t>(r - 1);
    for (size_t c = 0; c < static_cast<size_t>(kCols); ++c) {
      // The mode templates hold only blanks in rows 1 to 5, so comparing them here would report
      // the banner itself as a fault.
      if (r <= 5 && kind != Screen::kMenu) break;  // the banner, checked above
      if (kind == Screen::kMenu && r == 3) break;  // the contact text is free
      // The cells around a field are still compared. "1000" written at the DAC field leaves a
      // valid "100" inside it, and only the extra '0' in column 61 gives it away.
      if (t->is_field[i][c] == 'F') continue;
      if (row[c] != t->cells[i][c]) {
        char where[64];
        std::snprintf(where, sizeof where, "row %d, column %zu: '%c' where '%c' belongs", r, c + 1,
                      row[c], t->cells[i][c]);
        return where;
      }
    }
  }
  for (size_t k = 0; k < nfields; ++k) {
    const Field& f = fields[k];
    const std::string v = scr.text(f.row, f.col, f.len);
    if (!format_ok(v, f.format)) return std::string(f.name) + " field holds \"" + v + "\"";
  }
  if (kind != Screen::kMenu) {
    const bool levels[] = {pins.power, pins.control, pins.hot, pins.cold};
    for (size_t k = 0; k < std::size(kOutputs); ++k) {
      const Field& f = kOutputs[k];
      const std::string v = scr.text(f.row, f.col, f.len);
      // The text is padded to the three cells of the field, so "on" needs its leading blank to
      // match a high pin.
      if (v != (levels[k] ? " on" : "off")) {
        return std::string(f.name) + " shows \"" + v + "\" while its pin is " +
               (levels[k] ? "high" : "low");
      }
    }
  }
  return "";
}

// Later faults are often consequences of the first, so only that one is kept. The offset counts
// from 1, as feed() advances it before looking at the byte.
void StreamRules::fail(const std::string& what) {
  if (fault_.empty()) fault_ = what + " (terminal byte " + std::to_string(offset_) + ")";
}

void StreamRules::feed(uint8_t byte) {
  ++offset_;
  switch (state_) {
    case State::kText:
      if (byte == 0x1B) {
        state_ = State::kEsc;
      } else if (byte == '\r') {
        col_ = 1;
      } else if (byte == '\n') {
        // A line feed moves down and leaves the column alone; only a carriage return resets it.
        if (++row_ > kRows) fail("line feed past row 24");
      } else if (byte >= 0x20 && byte < 0x7F) {
        // col_ is the column the next character will take. After a write in column 80 it is 81,
        // which is allowed until another character follows: "x" then CR passes at 24;80, "xy"
        // fails at the y.
        if (col_ > kCols) fail("character written past column 80 on row " + std::to_string(row_));
        ++col_;
      } else {
        fail("control byte " + std::to_string(byte) + " sent to the terminal");
      }
      break;
    case State::kEsc:
      if (byte == '[') {
        state_ = State::kCsi;
        params_.clear();
      } else {
        fail("escape sequence other than CSI");
        state_ = State::kText;
      }
      break;
    case State::kCsi:
      // Digits and semicolons are collected until another byte ends the sequence, so a sequence
      // may be split over any number of calls.
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        params_ += static_cast<char>(byte);
        break;
      }
      state_ = State::kText;
      if (byte == 'H') {
        // Missing numbers mean 1: a bare "H" homes the cursor, "12" gives row 12, column 1, and
        // "9;56" gives both.
        int r = 1, c = 1;
        if (!params_.empty() && std::sscanf(params_.c_str(), "%d;%d", &r, &c) < 1) r = 1;
        if (r < 1 || r > kRows || c < 1 || c > kCols) {
          fail("cursor moved outside the screen: " + params_);
        }
        row_ = r;
        col_ = c;
      } else if (byte == 'J' && params_ == "2") {
        // erase the whole screen; the cursor stays
      } else {
        fail("escape sequence \"[" + params_ + static_cast<char>(byte) + "\"");
      }
      break;
  }
}

}  // namespace reliability
