#include "input_script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace bench {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool unescape(std::string_view text, std::string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i == text.size()) {
      *error = "a '\\' ends the line";
      return false;
    }
    const char e = text[i];
    switch (e) {
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'e':
        out->push_back('\x1b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case '\\':
      case '\'':
      case '"':
      case '?':
        out->push_back(e);
        break;
      case 'x': {
        int v = 0;
        int digits = 0;
        while (digits < 2 && i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
          v = v * 16 + hex_value(text[++i]);
          ++digits;
        }
        if (digits == 0) {
          *error = "\\x needs one or two hex digits";
          return false;
        }
        out->push_back(static_cast<char>(v));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int digits = 1;
               digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
               ++digits) {
            v = v * 8 + (text[++i] - '0');
          }
          if (v > 0xFF) {
            *error = "octal escape above \\377";
            return false;
          }
          out->push_back(static_cast<char>(v));
          break;
        }
        *error = std::string("unknown escape '\\") + e + "'";
        return false;
    }
  }
  return true;
}

bool parse_input_script(std::string_view text, std::vector<InputEntry>* out, std::string* error) {
  out->clear();
  int line_no = 0;
  double last = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CRLF files
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) {
      return fail("expected 'SECONDS BYTES' (a time, one blank, then the bytes)");
    }
    const std::string time(line.substr(0, blank));
    errno = 0;
    char* stop = nullptr;
    const double t = std::strtod(time.c_str(), &stop);
    if (errno != 0 || stop == nullptr || *stop != 0 || !std::isfinite(t) || t < 0) {
      return fail("'" + time + "' is not a time in seconds");
    }
    if (t < last) return fail("time " + time + " is before the previous entry's");
    InputEntry entry{t, {}, line_no};
    std::string why;
    if (!unescape(line.substr(blank + 1), &entry.bytes, &why)) return fail(why);
    if (entry.bytes.empty()) return fail("no bytes after the time");
    last = t;
    out->push_back(std::move(entry));
  }
  return true;
}

}  // namespace bench
