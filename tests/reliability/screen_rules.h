// What the operator's screen may show: the main menu and the two mode
// layouts as fixed templates with their value fields, and a check of the raw
// byte stream that no character lands outside the 24 x 80 screen.
#pragma once

#include <cstdint>
#include <string>

#include "vt100_screen.h"

namespace reliability {

enum class Screen { kBlank, kMenu, kManual, kOnOff, kBands, kPid, kUnknown };
const char* screen_name(Screen s);
bool closed_loop(Screen s);

// Which screen the terminal shows, from its title row.
Screen classify(const sim::Vt100Screen& scr);

// Checks the whole screen against its template: rows 1 to 5 must be the
// banner the main menu drew, every fixed cell its template character, every
// value field a text of its format. Returns "" or what is wrong.
struct OutputLevels {
  bool power, control, hot, cold;
};
std::string check_screen(const sim::Vt100Screen& scr, Screen kind, const std::string& banner,
                         const OutputLevels& pins);

// The banner rows 1 to 5 as one string, to compare later screens with.
std::string banner_of(const sim::Vt100Screen& scr);

// Follows the bytes sent to the terminal: every printable character must land
// within the screen, every escape sequence be a cursor position inside it or
// the erase of the whole screen, and no other control byte be sent but CR and
// LF. Remembers the first fault.
class StreamRules {
 public:
  void feed(uint8_t byte);
  const std::string& fault() const { return fault_; }

 private:
  void fail(const std::string& what);
  enum class State { kText, kEsc, kCsi } state_ = State::kText;
  std::string params_;
  int row_ = 1, col_ = 1;
  uint64_t offset_ = 0;
  std::string fault_;
};

}  // namespace reliability
