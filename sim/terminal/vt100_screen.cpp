#include "vt100_screen.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace sim {

Vt100Screen::Vt100Screen() {
  clear();
}

void Vt100Screen::clear() {
  cells_.assign(kRows, std::string(kCols, ' '));
}

void Vt100Screen::feed(const std::string& bytes) {
  for (char c : bytes) feed(static_cast<uint8_t>(c));
}

int Vt100Screen::param(size_t i, int dflt) const {
  size_t start = 0;
  for (size_t k = 0; k < i; ++k) {
    start = params_.find(';', start);
    if (start == std::string::npos) return dflt;
    ++start;
  }
  const size_t end = params_.find(';', start);
  const std::string p =
      params_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (p.empty()) return dflt;
  return std::atoi(p.c_str());
}

void Vt100Screen::escape_final(char final) {
  switch (final) {
    case 'H':
    case 'f': {
      const int r = param(0, 1);
      const int c = param(1, 1);
      row_ = std::min(std::max(r, 1), kRows) - 1;
      col_ = std::min(std::max(c, 1), kCols) - 1;
      break;
    }
    case 'J':
      if (param(0, 0) == 2) {
        clear();
      } else if (param(0, 0) == 0) {
        cells_[row_].replace(col_, kCols - col_, kCols - col_, ' ');
        for (int r = row_ + 1; r < kRows; ++r) cells_[r].assign(kCols, ' ');
      } else {
        ++unhandled_;
      }
      break;
    case 'K':
      if (param(0, 0) == 0) {
        cells_[row_].replace(col_, kCols - col_, kCols - col_, ' ');
      } else if (param(0, 0) == 2) {
        cells_[row_].assign(kCols, ' ');
      } else {
        ++unhandled_;
      }
      break;
    case 'A':
      row_ = std::max(0, row_ - param(0, 1));
      break;
    case 'B':
      row_ = std::min(kRows - 1, row_ + param(0, 1));
      break;
    case 'C':
      col_ = std::min(kCols - 1, col_ + param(0, 1));
      break;
    case 'D':
      col_ = std::max(0, col_ - param(0, 1));
      break;
    case 'm':  // attributes do not change the characters shown
      break;
    default:
      ++unhandled_;
      break;
  }
}

void Vt100Screen::put(char c) {
  if (col_ >= kCols) {  // a full line wraps before the next character
    col_ = 0;
    if (row_ < kRows - 1) {
      ++row_;
    } else {
      cells_.erase(cells_.begin());
      cells_.emplace_back(kCols, ' ');
    }
  }
  cells_[row_][col_++] = c;
}

void Vt100Screen::feed(uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (state_) {
    case State::kEsc:
      if (c == '[') {
        state_ = State::kCsi;
        params_.clear();
      } else {
        state_ = State::kText;
        ++unhandled_;
      }
      return;
    case State::kCsi:
      if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
        params_ += c;
      } else {
        state_ = State::kText;
        escape_final(c);
      }
      return;
    case State::kText:
      break;
  }
  switch (c) {
    case '\x1b':
      state_ = State::kEsc;
      break;
    case '\r':
      col_ = 0;
      break;
    case '\n':
      if (row_ < kRows - 1) {
        ++row_;
      } else {
        cells_.erase(cells_.begin());
        cells_.emplace_back(kCols, ' ');
      }
      break;
    case '\b':
      if (col_ > 0) --col_;
      break;
    case '\a':
      break;
    default:
      if (byte >= 0x20) put(c);
      break;
  }
}

std::string Vt100Screen::row(int r) const {
  return cells_.at(static_cast<size_t>(r - 1));
}

std::string Vt100Screen::text(int r, int c, int len) const {
  return cells_.at(static_cast<size_t>(r - 1))
      .substr(static_cast<size_t>(c - 1), static_cast<size_t>(len));
}

bool Vt100Screen::contains(const std::string& s) const {
  for (const std::string& line : cells_) {
    if (line.find(s) != std::string::npos) return true;
  }
  return false;
}

std::string Vt100Screen::dump() const {
  std::string out;
  char num[8];
  for (int r = 0; r < kRows; ++r) {
    std::string line = cells_[static_cast<size_t>(r)];
    line.erase(line.find_last_not_of(' ') + 1);
    std::snprintf(num, sizeof num, "%2d|", r + 1);
    out += num + line + "\n";
  }
  return out;
}

std::string Vt100Screen::repaint() const {
  std::string out = "\x1b[0m\x1b[2J";
  char at[32];
  for (int r = 0; r < kRows; ++r) {
    std::string line = cells_[static_cast<size_t>(r)];
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    std::snprintf(at, sizeof at, "\x1b[%d;1H", r + 1);
    out += at + line;
  }
  std::snprintf(at, sizeof at, "\x1b[%d;%dH", row_ + 1, col_ + 1);
  return out + at;
}

}  // namespace sim
