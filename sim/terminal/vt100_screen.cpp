/*
 * Runs a byte stream through libvterm and reads the resulting grid back as plain text. feed()
 * changes the terminal's state, and the queries rebuild their text from the cells at call time, so
 * they show what has been fed so far. Impl owns the libvterm terminal and counts rows and columns
 * from 0; the public calls that take or return a position count from 1 and convert at this
 * boundary.
 */
#include "vt100_screen.h"

#include <vterm.h>

#include <cstdio>

namespace sim {

struct Vt100Screen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  uint64_t unhandled = 0;

  // Sequences the terminal's own state did not take.
  static int count(void* user) {
    ++static_cast<Impl*>(user)->unhandled;
    // 1 tells libvterm that the sequence was dealt with.
    return 1;
  }
  static constexpr VTermParserCallbacks kFallbacks = {
      nullptr,
      [](unsigned char c, void* user) {
        // NUL and DEL are ignored by a terminal: no fault of the stream.
        return c == 0x00 || c == 0x7f ? 1 : count(user);
      },
      [](const char*, size_t, void* user) { return count(user); },
      [](const char*, const long[], int, const char*, char, void* user) { return count(user); },
      [](const char*, size_t, void* user) { return count(user); },
      [](const char*, size_t, void* user) { return count(user); },
      nullptr,
  };

  Impl() {
    vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 0);  // bytes, as the station's terminal takes them
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    vterm_screen_reset(screen, 1);
    // libvterm keeps this pointer for the callbacks. Moving a Vt100Screen moves the unique_ptr and
    // not the Impl, so the address stays valid.
    vterm_screen_set_unrecognised_fallbacks(screen, &kFallbacks, this);
  }
  ~Impl() { vterm_free(vt); }

  char cell(int r, int c) const {
    VTermScreenCell cell{};
    if (vterm_screen_get_cell(screen, VTermPos{r, c}, &cell) == 0) return ' ';
    const uint32_t ch = cell.chars[0];
    if (ch == 0) return ' ';
    // Codes up to 0xFF fit one byte, so 0xE9 is kept, while a box-drawing 0x2500 becomes '?'.
    return ch < 0x100 ? static_cast<char>(ch) : '?';
  }
  std::string line(int r) const {
    std::string s(kCols, ' ');
    for (int c = 0; c < kCols; ++c) s[static_cast<size_t>(c)] = cell(r, c);
    return s;
  }
  VTermPos cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state, &p);
    return p;
  }
};

Vt100Screen::Vt100Screen() : impl_(std::make_unique<Impl>()) {}
Vt100Screen::~Vt100Screen() = default;
Vt100Screen::Vt100Screen(Vt100Screen&&) noexcept = default;
Vt100Screen& Vt100Screen::operator=(Vt100Screen&&) noexcept = default;

void Vt100Screen::feed(uint8_t byte) {
  const char c = static_cast<char>(byte);
  vterm_input_write(impl_->vt, &c, 1);
}

void Vt100Screen::feed(const std::string& bytes) {
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

std::string Vt100Screen::row(int r) const {
  return impl_->line(r - 1);
}

std::string Vt100Screen::text(int r, int c, int len) const {
  // A field past the right edge is cut: text(1, 78, 10) returns the 3 characters of columns 78 to
  // 80. A c of 0 or above 81 makes substr throw.
  return row(r).substr(static_cast<size_t>(c - 1), static_cast<size_t>(len));
}

bool Vt100Screen::contains(const std::string& s) const {
  for (int r = 0; r < kRows; ++r) {
    if (impl_->line(r).find(s) != std::string::npos) return true;
  }
  return false;
}

int Vt100Screen::cursor_row() const {
  return impl_->cursor().row + 1;
}

int Vt100Screen::cursor_col() const {
  return impl_->cursor().col + 1;
}

uint64_t Vt100Screen::unhandled() const {
  return impl_->unhandled;
}

std::string Vt100Screen::dump() const {
  std::string out;
  char num[8];
  for (int r = 0; r < kRows; ++r) {
    std::string line = impl_->line(r);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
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
    std::string line = impl_->line(r);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    std::snprintf(at, sizeof at, "\x1b[%d;1H", r + 1);
    out += at + line;
  }
  // Comes last because drawing the rows moves the cursor.
  std::snprintf(at, sizeof at, "\x1b[%d;%dH", cursor_row(), cursor_col());
  return out + at;
}

}  // namespace sim
