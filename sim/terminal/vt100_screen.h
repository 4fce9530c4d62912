// A VT100 screen: what an operator's terminal shows after a stream of bytes
// on a 24 x 80 grid, as libvterm (the terminal library of a widely used
// editor) reads it. Tests and bench scripts read the screen a person would
// see instead of raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class Vt100Screen {
 public:
  static constexpr int kRows = 24;
  static constexpr int kCols = 80;

  Vt100Screen();
  ~Vt100Screen();
  Vt100Screen(Vt100Screen&&) noexcept;
  Vt100Screen& operator=(Vt100Screen&&) noexcept;
  Vt100Screen(const Vt100Screen&) = delete;
  Vt100Screen& operator=(const Vt100Screen&) = delete;

  void feed(uint8_t byte);
  void feed(const std::string& bytes);

  // Row and column count from 1, as in the escape sequences.
  std::string row(int r) const;                   // the whole row, trailing blanks kept
  std::string text(int r, int c, int len) const;  // `len` characters from (r, c)
  bool contains(const std::string& s) const;      // anywhere on one row
  int cursor_row() const;
  int cursor_col() const;
  std::string dump() const;  // all rows, trailing blanks trimmed, with row numbers
  // The bytes that draw this screen on a VT100 from any state: attributes
  // off, cleared, the rows' text, the cursor where it is here.
  std::string repaint() const;
  uint64_t unhandled() const;  // escape sequences and controls not understood

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
