/*
 * Reads an input script, one entry a line, into timed keys, waits, breaks, checks and quit.
 * parse_input_script() takes the first word of a line, hands the rest to parse_expect(),
 * parse_break() or unescape(), and puts the line number before whatever error they return. It also
 * keeps a running time, so that absolute times cannot go backwards and no time passes the limit.
 * escape() writes bytes in the notation that unescape() reads back.
 */
#include "input_script.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "time_limit.h"

namespace bench {

namespace {
// The -1 for anything else also tells unescape() where the digits of a \x escape end.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool unescape(std::string_view text, std::string* out, std::string* error) {
  // The output is cleared before the text is read, so `text` must not view the string in `out`.
  // After a failure `out` holds the bytes decoded up to the bad escape.
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // Each branch leaves i on the last character it used, and the loop's own increment steps past
    // it.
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
        // At most two digits are taken, so \x1b5 is the byte 0x1b followed by the character 5.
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
          // The first digit is already in v, so up to two more follow: \101 gives 65, the letter
          // A. Three digits can reach 511, hence the check below: \400 would be 256 and is
          // refused. \0 comes through here too.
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

// Double quotes pass unchanged, so the result suits the bytes of a key line but not the quoted
// text of an expect line.
std::string escape(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0x1b:
        out += "\\e";
        break;
      default:
        // A blank at the very end is written as \x20, where it stays visible; blanks elsewhere
        // stay as they are.
        if (c >= 0x20 && c < 0x7f && !(c == ' ' && i + 1 == bytes.size())) {
          out.push_back(static_cast<char>(c));
        } else {
          char hex[8];
          // Two digits every time, because unescape() would take a following hex character into a
          // shorter escape: byte 1 and then "2" become \x012, which reads back as the same two
          // bytes.
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        }
    }
  }
  return out;
}

std::string script_time(sim::Cycles t) {
  char buf[48];
  // The remainder is padded to eight digits and placed after the point, which is a true decimal
  // fraction only for a clock of 100,000,000 Hz. At that rate 150,000,000 cycles print as
  // 1.50000000.
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%08" PRIu64, t / sim::kCpuHz, t % sim::kCpuHz);
  return buf;
}

const char* output_name(const Expect& e) {
  // These tables are indexed by the numbers parse_expect() stores, so their order must match the
  // tables there. A check written for uart2 is named "log" here, and one for uart3 "plot".
  static const char* const kPins[] = {"power", "control", "hot", "cold"};
  static const char* const kPorts[] = {"uart0", "uart1", "log", "plot", "console"};
  switch (e.what) {
    case Expect::What::kScreen:
      return "screen";
    case Expect::What::kText:
      return kPorts[e.port];
    case Expect::What::kPin:
      return kPins[e.pin];
    case Expect::What::kPwm:
      return "pwm";
    case Expect::What::kDac:
      return "dac";
    case Expect::What::kPlant:
      return "plant";
    case Expect::What::kBlock:
      return "block";
  }
  return "?";
}

namespace {

bool parse_seconds(const std::string& text, double* out) {
  // The caller has already removed the plus of a relative time, so a second one is an error.
  // Testing for the minus here also refuses "-0", which would pass the t < 0 test below.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  char* stop = nullptr;
  const double t = std::strtod(text.c_str(), &stop);
  // strtod's ERANGE for 1e400 is an infinity, refused below as too long.
  if (stop == nullptr || *stop != 0 || std::isnan(t) || t < 0) return false;
  *out = t;
  return true;
}

// A time the script reaches, past what virtual time holds: the reason.
std::string too_long(const std::string& what) {
  return what + " is too far: a script's times reach " + time_limit_text();
}

// Splits the rest of an expect line into words; a word in double quotes is
// one word, its escapes undone.
struct Word {
  std::string text;
  // Keeps a quoted "within" or an empty quoted text apart from a bare keyword.
  bool quoted;
};

bool split_words(std::string_view s, std::vector<Word>* words, std::string* error) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      // A backslash is skipped together with the character after it, so \" does not close the
      // text. With a backslash as the last character j ends one past the size, which is why the
      // check below uses >=.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) {
        *error = "a text in double quotes has no closing quote";
        return false;
      }
      Word w{{}, true};
      if (!unescape(s.substr(i + 1, j - i - 1), &w.text, error)) return false;
      words->push_back(std::move(w));
      i = j + 1;
      continue;
    }
    // A quote inside a bare word is an ordinary character: log"ok" without a blank stays one
    // unquoted word.
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    words->push_back(Word{std::string(s.substr(i, j - i)), false});
    i = j;
  }
  return true;
}

bool parse_op(const std::string& w, Expect::Op* op) {
  static const std::pair<const char*, Expect::Op> kOps[] = {
      {"=", Expect::Op::kEq}, {"==", Expect::Op::kEq}, {"!=", Expect::Op::kNe},
      {"<", Expect::Op::kLt}, {"<=", Expect::Op::kLe}, {">", Expect::Op::kGt},
      {">=", Expect::Op::kGe}};
  const auto found =
      std::find_if(std::begin(kOps), std::end(kOps), [&w](const auto& n) { return w == n.first; });
  if (found == std::end(kOps)) return false;
  *op = found->second;
  return true;
}

bool parse_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // refuse a good number. Unlike parse_seconds(), this refuses 1e400 by itself and accepts a sign.
  errno = 0;
  char* stop = nullptr;
  const double v = std::strtod(text.c_str(), &stop);
  if (errno != 0 || *stop != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

const char* const kExpectForms =
    "expect screen|log|plot|console|uartN \"TEXT\", expect pin NAME = 0|1 or expect "
    "pwm|dac|plant|block OP NUMBER, then optionally 'within SECONDS'";

// Fills `e` as it goes, so after a failure some of its fields may already be set.
bool parse_expect(std::string_view rest, Expect* e, std::string* error) {
  std::vector<Word> w;
  if (!split_words(rest, &w, error)) return false;
  // The optional "within SECONDS" at the end.
  if (w.size() >= 2 && !w[w.size() - 2].quoted && w[w.size() - 2].text == "within") {
    if (!parse_seconds(w.back().text, &e->within_s) || w.back().quoted) {
      *error = "'within' needs a number of seconds, not '" + w.back().text + "'";
      return false;
    }
    if (e->within_s > kMaxSeconds) {
      *error = too_long("within " + w.back().text);
      return false;
    }
    // With the pair gone, the word counts below are the same with and without a time limit: screen
    // "OK" within 5 shrinks from four words to two.
    w.resize(w.size() - 2);
  }
  // "expect within 5" also ends up here, since nothing is left once the pair is removed.
  if (w.empty() || w[0].quoted) {
    *error = std::string("expected ") + kExpectForms;
    return false;
  }
  const std::string& what = w[0].text;
  static const char* const kTextPorts[] = {"uart0", "uart1", "uart2", "uart3", "console"};
  // -1 means that the word names no port. log and uart2 both give 2, plot and uart3 both give 3,
  // and console gives 4.
  int port = -1;
  for (int i = 0; i < 5; ++i) {
    if (what == kTextPorts[i]) port = i;
  }
  if (what == "log") port = 2;
  if (what == "plot") port = 3;
  if (what == "screen" || port >= 0) {
    if (w.size() != 2 || !w[1].quoted) {
      *error =
          "expect " + what + " needs one text in double quotes, then optionally 'within SECONDS'";
      return false;
    }
    if (w[1].text.empty()) {
      *error = "expect " + what + " needs a text that is not empty";
      return false;
    }
    e->what = what == "screen" ? Expect::What::kScreen : Expect::What::kText;
    e->port = port < 0 ? 0 : port;
    e->text = w[1].text;
    return true;
  }
  // Index of the operator word: 1 in "pwm >= 0.5", 2 in "pin hot = 1", where the pin's name comes
  // first.
  size_t at = 1;
  if (what == "pin") {
    static const char* const kPins[] = {"power", "control", "hot", "cold"};
    e->pin = -1;
    for (int i = 0; i < 4; ++i) {
      if (w.size() > 1 && w[1].text == kPins[i]) e->pin = i;
    }
    if (e->pin < 0) {
      *error = "expect pin needs power, control, hot or cold, not '" +
               (w.size() > 1 ? w[1].text : std::string()) + "'";
      return false;
    }
    e->what = Expect::What::kPin;
    at = 2;
  } else if (what == "pwm") {
    e->what = Expect::What::kPwm;
  } else if (what == "dac") {
    e->what = Expect::What::kDac;
  } else if (what == "plant") {
    e->what = Expect::What::kPlant;
  } else if (what == "block") {
    e->what = Expect::What::kBlock;
  } else {
    *error = "unknown check '" + what + "': " + kExpectForms;
    return false;
  }
  // The count is tested first, so w[at] and w[at + 1] exist when they are read.
  if (w.size() != at + 2 || !parse_op(w[at].text, &e->op)) {
    *error = "expect " + what + (e->what == Expect::What::kPin ? " " + w[1].text : "") +
             " needs an operator (= != < <= > >=) and a number";
    return false;
  }
  if (!parse_number(w[at + 1].text, &e->value)) {
    *error = "'" + w[at + 1].text + "' is not a number";
    return false;
  }
  if (e->what == Expect::What::kPin && ((e->op != Expect::Op::kEq && e->op != Expect::Op::kNe) ||
                                        (e->value != 0 && e->value != 1))) {
    *error = "a pin is 0 or 1: use = 0, = 1, != 0 or != 1";
    return false;
  }
  return true;
}

// "[@uartN] [FRAMES]" after "break".
bool parse_break(std::string_view rest, InputEntry* e, std::string* error) {
  std::vector<Word> w;
  if (!split_words(rest, &w, error)) return false;
  e->kind = InputEntry::Kind::kBreak;
  e->frames = 1;
  size_t i = 0;
  if (i < w.size() && w[i].text.starts_with("@")) {
    const std::string& port = w[i].text;
    // The length test comes first and makes port[5] valid; exactly one digit may follow "@uart".
    if (port.size() != 6 || port.rfind("@uart", 0) != 0 || port[5] < '0' || port[5] > '3') {
      *error = "'" + port + "' is not a port: use @uart0 to @uart3";
      return false;
    }
    e->port = static_cast<uint8_t>(port[5] - '0');
    ++i;
  }
  if (i < w.size()) {
    double n = 0;
    // The upper limit also keeps the value within the 16 bits of `frames`. Fractions such as 1.5
    // are refused, but 2.0 passes as a whole number.
    if (!parse_number(w[i].text, &n) || n < 1 || n > 1000 || n != std::floor(n)) {
      *error = "break takes [@uartN] and a whole number of character times from 1 to 1000, not '" +
               w[i].text + "'";
      return false;
    }
    e->frames = static_cast<uint16_t>(n);
    ++i;
  }
  // Words left over here mean too many arguments, or a port written after the count.
  if (i != w.size()) {
    *error = "break takes [@uartN] [FRAMES], not '" + std::string(rest) + "'";
    return false;
  }
  return true;
}

}  // namespace

// On failure `out` keeps the entries of the lines before the bad one, so a caller must go by the
// return value.
bool parse_input_script(std::string_view text, std::vector<InputEntry>* out, std::string* error) {
  out->clear();
  // One entry a line at most: no growth by doubling for a long script.
  out->reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  int line_no = 0;
  double reached = 0;  // the earliest moment the script can be at
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // For a last line without a newline this goes one past the end of the text, which still ends
    // the loop.
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CRLF files
    // A '#' counts only in the first column; after a leading blank the line is an error.
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    // Only the first blank separates. Further ones belong to the bytes, so "1  x" sends a blank
    // and then x.
    const size_t blank = line.find(' ');
    const std::string head(line.substr(0, blank));
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    InputEntry entry{0, {}, line_no};
    if (head == "quit") {
      if (!rest.empty()) return fail("quit takes nothing after it");
      entry.kind = InputEntry::Kind::kQuit;
      out->push_back(std::move(entry));
      continue;
    }
    if (head == "wait") {
      if (!parse_seconds(std::string(rest), &entry.seconds)) {
        return fail("wait needs a number of seconds, not '" + std::string(rest) + "'");
      }
      entry.kind = InputEntry::Kind::kWait;
      // After "wait 2" and "+0.5 x" the script is at 2.5 at the earliest, so a following "2 y" is
      // refused. Expect and break lines add nothing to this sum.
      reached += entry.seconds;
      // An infinite time from parse_seconds() is caught here, as it is by the limit checks for
      // keys.
      if (reached > kMaxSeconds) return fail(too_long("wait " + std::string(rest)));
      out->push_back(std::move(entry));
      continue;
    }
    if (head == "break") {
      std::string why;
      if (!parse_break(rest, &entry, &why)) return fail(why);
      out->push_back(std::move(entry));
      continue;
    }
    if (head == "expect") {
      std::string why;
      entry.expect = std::make_unique<Expect>();
      if (!parse_expect(rest, entry.expect.get(), &why)) return fail(why);
      entry.kind = InputEntry::Kind::kExpect;
      entry.expect->source = std::string(line);
      out->push_back(std::move(entry));
      continue;
    }
    // Keys: [+]SECONDS[@uartN] BYTES.
    std::string time = head;
    entry.relative = !time.empty() && time[0] == '+';
    if (entry.relative) time.erase(0, 1);
    const size_t at = time.find('@');
    if (at != std::string::npos) {
      const std::string port = time.substr(at + 1);
      if (port.size() != 5 || port.rfind("uart", 0) != 0 || port[4] < '0' || port[4] > '3') {
        return fail("'@" + port + "' is not a port: use @uart0 to @uart3");
      }
      entry.port = static_cast<uint8_t>(port[4] - '0');
      time.resize(at);
    }
    if (!parse_seconds(time, &entry.seconds)) {
      // A blank at position 0 means that the line is indented and `head` is empty, so quoting it
      // in the message would show nothing.
      if (blank == 0) return fail("expected 'SECONDS BYTES' (a time, one blank, then the bytes)");
      return fail("'" + head + "' is not a time or a command (expect, wait, break, quit)");
    }
    if (blank == std::string_view::npos) {
      return fail("expected 'SECONDS BYTES' (a time, one blank, then the bytes)");
    }
    if (entry.relative) {
      reached += entry.seconds;
      if (reached > kMaxSeconds) return fail(too_long("+" + time));
    } else if (entry.seconds > kMaxSeconds) {
      return fail(too_long("time " + time));
    } else if (entry.seconds < reached) {
      // Equal times are allowed: two lines at 1 are both accepted, in file order.
      return fail("time " + time + " is before the previous entry's");
    } else {
      reached = entry.seconds;
    }
    std::string why;
    if (!unescape(rest, &entry.bytes, &why)) return fail(why);
    // Reached by a time followed by one blank and nothing else; a time with no blank was refused
    // earlier.
    if (entry.bytes.empty()) return fail("no bytes after the time");
    out->push_back(std::move(entry));
  }
  return true;
}

}  // namespace bench
