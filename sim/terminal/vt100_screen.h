// A small VT100 screen: what an operator's terminal shows after a stream of
// bytes (cursor moves, erase, text, CR/LF) on a 24 x 80 grid. Tests and
// bench scripts read the screen a person would see instead of raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Vt100Screen {
 public:
  static constexpr int kRows = 24;
  static constexpr int kCols = 80;

  Vt100Screen();
  void feed(uint8_t byte);
  void feed(const std::string& bytes);

  // Row and column count from 1, as in the escape sequences.
  std::string row(int r) const;                   // the whole row, trailing blanks kept
  std::string text(int r, int c, int len) const;  // `len` characters from (r, c)
  bool contains(const std::string& s) const;      // anywhere on one row
  int cursor_row() const { return row_ + 1; }
  int cursor_col() const { return col_ + 1; }
  std::string dump() const;  // all rows, trailing blanks trimmed, with row numbers
  // The bytes that draw this screen on a VT100 from any state: attributes
  // off, cleared, the rows' text, the cursor where it is here.
  std::string repaint() const;
  uint64_t unhandled() const { return unhandled_; }  // escape sequences not understood

 private:
  void put(char c);
  void escape_final(char final);
  void clear();
  int param(size_t i, int dflt) const;

  std::vector<std::string> cells_;
  int row_ = 0;
  int col_ = 0;
  enum class State { kText, kEsc, kCsi } state_ = State::kText;
  std::string params_;
  uint64_t unhandled_ = 0;
};

}  // namespace sim
