/*
 * Reads settings text made of [section] blocks into an Options. parse_bench_settings() first cuts
 * the text into Line records, checking sections, form and repeated keys, then applies them in a
 * fixed order: sensor count, sensor settings, plant, time-line. timeline_entry() rewrites an event
 * as the text that parse_fault() reads, or as an ambient change. The work is done on a copy of the
 * options that replaces the caller's at the very end, so a refused file changes nothing. Parsing
 * errors carry the file name and line number.
 */
#include "bench_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "onewire_options.h"
#include "text_file.h"
#include "time_limit.h"

namespace bench {

namespace {

struct Line {
  int number;
  std::string section;  // as written between the brackets, blanks squeezed
  std::string key;      // [timeline]: the whole entry
  std::string value;
};

std::string trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Words separated by blanks.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Joins the words from `from` up to, but not including, `to`; a `to` past the end is cut to the
// size, so a large number stands for all the rest.
std::string join(const std::vector<std::string>& w, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < w.size(); ++i) s += (s.empty() ? "" : " ") + w[i];
  return s;
}

// The whole text must be one finite number. errno is cleared first because strtod() sets it on
// overflow but does not reset it, and *out is written only on success, so a caller's value
// survives a failure.
bool number(const std::string& text, double* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", s);
  return buf;
}

// "120", "120 s", "2 min", "500 ms", "1.5 h" from w[i] on; advances i.
bool time_words(const std::vector<std::string>& w, size_t* i, double* seconds, std::string* error) {
  const size_t from = *i;
  std::string text = *i < w.size() ? w[*i] : "";
  std::string unit;
  // A unit written against the number: "120s", "2min".
  const size_t digits = text.find_first_not_of("0123456789.+-eE");
  if (digits != std::string::npos && digits > 0) {
    unit = text.substr(digits);
    text.resize(digits);
  }
  double v = 0;
  if (!number(text, &v) || v < 0) {
    *error = "'" + (*i < w.size() ? w[*i] : std::string()) +
             "' is not a time (seconds, or a number with s, ms, min or h)";
    return false;
  }
  ++*i;
  // A following word is taken only if it is a known unit; any other stays for the caller to report
  // as unexpected.
  if (unit.empty() && *i < w.size() &&
      (w[*i] == "s" || w[*i] == "ms" || w[*i] == "min" || w[*i] == "h")) {
    unit = w[(*i)++];
  }
  if (unit.empty() || unit == "s") {
    *seconds = v;
  } else if (unit == "ms") {
    *seconds = v / 1000;
  } else if (unit == "min") {
    *seconds = v * 60;
  } else if (unit == "h") {
    *seconds = v * 3600;
  } else {
    *error = "unknown time unit '" + unit + "' (s, ms, min, h)";
    return false;
  }
  if (*seconds > kMaxSeconds) {
    *error = "'" + join(w, from, *i) + "' is too far: a time-line reaches " + time_limit_text();
    return false;
  }
  return true;
}

// A sensor named "sensor I" at w[i], w[i+1]; gives the --fault form's ":I".
bool sensor_words(const std::vector<std::string>& w, size_t i, std::string* index,
                  std::string* error) {
  if (i + 1 >= w.size() || w[i] != "sensor") {
    *error = "expected 'sensor I' (sensors are numbered from 1)";
    return false;
  }
  *index = w[i + 1];
  return true;
}

// One time-line entry, "at TIME [UNIT]: EVENT", as --fault texts and
// ambient changes.
bool timeline_entry(const std::string& entry, std::vector<std::string>* faults,
                    std::vector<Options::AmbientChange>* air, std::string* error) {
  const size_t colon = entry.find(':');
  const std::vector<std::string> when = words(entry.substr(0, colon));
  if (colon == std::string::npos || when.empty() || when[0] != "at") {
    *error = "a time-line entry is 'at TIME: EVENT', for example 'at 120 s: unplug sensor 1'";
    return false;
  }
  size_t i = 1;
  double t = 0;
  if (!time_words(when, &i, &t, error)) return false;
  if (i != when.size()) {
    *error = "unexpected '" + join(when, i, when.size()) + "' before the ':'";
    return false;
  }
  const std::vector<std::string> w = words(entry.substr(colon + 1));
  const std::string at = "@" + seconds_text(t);
  const std::string event = join(w, 0, w.size());
  std::string index;
  // Called after the fault text is already pushed; that is harmless because parse_bench_settings()
  // drops its lists when an entry fails.
  const auto done = [&](size_t used) {
    if (used == w.size()) return true;
    *error = "unexpected '" + join(w, used, w.size()) + "' after '" + join(w, 0, used) + "'";
    return false;
  };
  if (w.size() >= 1 && (w[0] == "unplug" || w[0] == "plug" || w[0] == "replug")) {
    if (!sensor_words(w, 1, &index, error)) return false;
    // "at 2 min: unplug sensor 1" becomes "unplug:1@120"; plug and replug give the same text.
    faults->push_back((w[0] == "unplug" ? "unplug:" : "plug:") + index + at);
    return done(3);
  }
  if (w.size() >= 2 && w[0] == "no" && w[1] == "presence") {
    if (!sensor_words(w, 2, &index, error)) return false;
    faults->push_back("no-presence:" + index + at);
    return done(4);
  }
  if (w.size() >= 1 && w[0] == "presence") {
    if (!sensor_words(w, 1, &index, error)) return false;
    faults->push_back("presence:" + index + at);
    return done(3);
  }
  if (w.size() >= 2 && w[0] == "bit" && w[1] == "errors") {
    if (!sensor_words(w, 2, &index, error)) return false;
    if (w.size() < 6 || w[4] != "rate") {
      *error = "expected 'bit errors sensor I rate R', R a probability from 0 to 1";
      return false;
    }
    // "bit errors sensor 1 rate 0.01" at 120 s gives "bit-errors:1=0.01@120"; the rate goes on as
    // text for parse_fault() to read.
    faults->push_back("bit-errors:" + index + "=" + w[5] + at);
    return done(6);
  }
  if (w.size() >= 3 && w[0] == "hold" && w[1] == "line" && w[2] == "low") {
    faults->push_back("hold-low" + at);
    if (w.size() == 3) return true;
    size_t j = 4;
    double d = 0;
    // j starts at the word after "for", and time_words() moves it past the unit, so done(j) can
    // spot extra words. A bad time keeps the message time_words() set.
    if (w[3] != "for" || !time_words(w, &j, &d, error)) {
      if (w[3] != "for") *error = "expected 'hold line low' or 'hold line low for TIME'";
      return false;
    }
    // Start and length are each within the limit, but their sum may not be.
    if (t + d > kMaxSeconds) {
      *error = "the line's release is too far: a time-line reaches " + time_limit_text();
      return false;
    }
    faults->push_back("release@" + seconds_text(t + d));
    return done(j);
  }
  if (w.size() >= 2 && w[0] == "release" && w[1] == "line") {
    faults->push_back("release" + at);
    return done(2);
  }
  if (w.size() >= 1 && w[0] == "ambient") {
    double c = 0;
    if (w.size() < 2 || !number(w[1], &c) || c < -50 || c > 150) {
      *error = "ambient needs a temperature from -50 to 150 deg C";
      return false;
    }
    air->push_back(Options::AmbientChange{t, c});
    return done(2);
  }
  *error = "unknown event '" + event +
           "' (unplug, plug, no presence, presence, bit errors, hold line low, release line, "
           "ambient)";
  return false;
}

// The timing keys of [sensor I], each within the data sheet's range.
struct TimingKey {
  const char* key;
  // A pointer to member lets one lookup and one range check serve all the rows of the table.
  double sim::Ds18b20Timing::*member;
  double lo, hi;
};
const TimingKey kTimingKeys[] = {
    {"presence_wait_us", &sim::Ds18b20Timing::presence_wait_us, 15, 60},
    {"presence_low_us", &sim::Ds18b20Timing::presence_low_us, 60, 240},
    {"sample_us", &sim::Ds18b20Timing::sample_us, 15, 60},
    {"reply_hold_us", &sim::Ds18b20Timing::reply_hold_us, 15, 60},
};

}  // namespace

bool parse_bench_settings(std::string_view text, const std::string& name, Options* o,
                          std::string* error) {
  std::vector<Line> lines;
  std::map<std::pair<std::string, std::string>, int> first_line;  // (section, key): its line
  std::string section;
  int number_of_line = 0;
  size_t pos = 0;
  const auto fail_at = [&](int line, const std::string& why) {
    *error = name + ":" + std::to_string(line) + ": " + why;
    return false;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // For a last line with no newline, end is the size, so pos goes one past it and the loop
    // stops.
    pos = end + 1;
    ++number_of_line;
    const size_t hash = raw.find('#');
    if (hash != std::string_view::npos) raw = raw.substr(0, hash);
    // Files with "\r\n" endings leave the "\r" on the line; trim() removes just blanks and tabs,
    // so it is cut here first.
    const std::string line =
        trim(raw.size() > 0 && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail_at(number_of_line, "a section name ends with ']'");
      // A lone "[" has failed the test above, so size() - 2 does not wrap. "[ sensor   1 ]" is
      // stored as "sensor 1", so spacing neither hides a repeated key nor upsets the prefix test
      // further down.
      section = join(words(line.substr(1, line.size() - 2)), 0, 99);
      const std::vector<std::string> w = words(section);
      // The sensor's index is not judged yet, since the count may stand later in the file.
      const bool known = section == "plant" || section == "sensors" || section == "timeline" ||
                         (w.size() == 2 && w[0] == "sensor");
      if (!known) {
        return fail_at(number_of_line,
                       "unknown section [" + section + "] (plant, sensors, sensor I, timeline)");
      }
      continue;
    }
    if (section.empty()) {
      return fail_at(number_of_line, "'" + line + "' comes before any [section]");
    }
    if (section == "timeline") {
      // Kept whole, and stored ahead of the check for repeats: the same event may occur more than
      // once.
      lines.push_back(Line{number_of_line, section, line, ""});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      return fail_at(number_of_line, "in [" + section + "], '" + line + "' is not 'key = value'");
    }
    Line l{number_of_line, section, trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
    if (l.key.empty() || l.value.empty()) {
      return fail_at(number_of_line, "in [" + section + "], '" + line + "' is not 'key = value'");
    }
    // emplace() leaves an existing entry alone and returns it, which gives the line of the first
    // use; a section opened twice still counts as one.
    const auto [first, fresh] = first_line.emplace(std::make_pair(section, l.key), number_of_line);
    if (!fresh) {
      return fail_at(number_of_line, "in [" + section + "], '" + l.key +
                                         "' is given again (first on line " +
                                         std::to_string(first->second) + ")");
    }
    lines.push_back(l);
  }

  Options trial = *o;
  const auto fail = [&](const Line& l, const std::string& why) {
    const std::string what =
        l.section == "timeline" ? "'" + l.key + "'" : "'" + l.key + " = " + l.value + "'";
    return fail_at(l.number, "in [" + l.section + "], " + what + ": " + why);
  };
  // The count first: it sets the sensors the other sections talk about.
  for (const Line& l : lines) {
    if (l.section != "sensors") continue;
    if (l.key != "count") return fail(l, "unknown setting (count)");
    std::string why;
    if (!parse_sensor_count(l.value, &trial.onewire, &why)) return fail(l, why);
  }
  for (const Line& l : lines) {
    // The blank in the prefix keeps [sensors] out; the index is what follows its seven characters.
    if (l.section.rfind("sensor ", 0) != 0) continue;
    const std::string index = l.section.substr(7);
    const auto timing_key = std::find_if(std::begin(kTimingKeys), std::end(kTimingKeys),
                                         [&l](const TimingKey& k) { return l.key == k.key; });
    const TimingKey* timing = timing_key == std::end(kTimingKeys) ? nullptr : &*timing_key;
    std::string why;
    // Other keys go to parse_sensor_setting() in its own form: "bits = 12" under [sensor 1]
    // becomes "1:bits=12".
    if (timing == nullptr) {
      const std::string key = l.key == "conversion" ? "conv" : l.key;
      if (key != "rom" && key != "bits" && key != "at" && key != "conv") {
        return fail(l,
                    "unknown setting (rom, bits, at, conv, presence_wait_us, presence_low_us, "
                    "sample_us, reply_hold_us)");
      }
      if (!parse_sensor_setting(index + ":" + key + "=" + l.value, &trial.onewire, &why)) {
        return fail(l, why);
      }
      continue;
    }
    double v = 0;
    const size_t count = trial.onewire.sensors.size();
    // number() allows fractions, so whole and range are tested here: with two sensors, 0, 1.5 and
    // 3 are refused. After this the subtraction and the index below stay within the vector.
    if (!number(index, &v) || v != std::floor(v) || v < 1 || v > static_cast<double>(count)) {
      return fail(l, "no sensor '" + index + "': the bus has " + std::to_string(count) +
                         " (numbered from 1)");
    }
    const auto i = static_cast<size_t>(v) - 1;
    if (!number(l.value, &v) || v < timing->lo || v > timing->hi) {
      char range[64];
      std::snprintf(range, sizeof range, "%g to %g", timing->lo, timing->hi);
      return fail(l, std::string(timing->key) + " needs microseconds from " + range +
                         " (the data sheet's range)");
    }
    trial.onewire.sensors[i].timing.*(timing->member) = v;
  }
  for (const Line& l : lines) {
    if (l.section != "plant") continue;
    double v = 0;
    std::string why;
    if (!number(l.value, &v)) return fail(l, "'" + l.value + "' is not a number");
    if (!trial.plant.set(l.key, v, &why)) return fail(l, why);
  }
  for (const Line& l : lines) {
    // Comes after the sensor sections so that the faults are read against the final sensor count.
    if (l.section != "timeline") continue;
    std::vector<std::string> faults;
    std::string why;
    if (!timeline_entry(l.key, &faults, &trial.ambient_changes, &why)) {
      return fail(l, why);
    }
    const bool bad = std::any_of(faults.begin(), faults.end(), [&](const std::string& f) {
      return !parse_fault(f, &trial.onewire, &why);
    });
    if (bad) return fail(l, why);
  }
  // Reached only when every line was accepted, so a refused file does not get into the list.
  trial.bench_files.push_back(name);
  *o = trial;
  return true;
}

bool load_bench_file(const std::string& path, Options* o, std::string* error) {
  std::string text;
  if (!read_text_file(path, "the settings file", kSettingsMaxBytes, &text, error)) return false;
  return parse_bench_settings(text, path, o, error);
}

}  // namespace bench
