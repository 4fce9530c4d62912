/*
 * Turns a line of text into a checked Command, and a Command into words for a person.
 * parse_command() splits the line, then picks a branch by the verb and the number of arguments
 * together, so "speed" alone ends as an unknown command. Each branch checks its ranges before it
 * returns, and fills in only the fields its kind uses.
 */
#include "command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace web {

namespace {

// Splits at spaces only, and a run of them counts as one: "  unplug   2" gives "unplug" and "2". A
// tab stays part of its word.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// A finite number that is the whole word.
std::optional<double> number(const std::string& w) {
  if (w.empty() || w.size() > 16) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  // The parse must end where the word ends, so "3x" is refused, while "1e1" is read as 10.
  if (end != w.c_str() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> sensor_number(const std::string& w) {
  const std::optional<double> v = number(w);
  // "2" and "2.0" both name sensor 2; "2.5", "0" and "9" are refused. Checking the range first
  // keeps the cast below well defined.
  if (!v || *v != std::floor(*v) || *v < 1 || *v > kMaxSensor) return std::nullopt;
  return static_cast<int>(*v);
}

std::string text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::optional<Command> parse_command(std::string_view line, std::string* error) {
  const std::vector<std::string> w = words_of(line);
  // Sets the reason and yields the empty result, so a check can fail in one statement; error must
  // not be null.
  const auto fail = [error](const std::string& why) -> std::optional<Command> {
    *error = why;
    return std::nullopt;
  };
  if (w.empty()) return fail("empty command");
  const std::string& verb = w[0];
  Command c;
  const size_t args = w.size() - 1;
  if (verb == "pause" && args == 0) {
    c.kind = Command::Kind::kPause;
    return c;
  }
  if (verb == "release" && args == 0) {
    c.kind = Command::Kind::kRelease;
    return c;
  }
  if (verb == "speed" && args == 1) {
    const std::optional<double> v = number(w[1]);
    if (!v || (*v != 1 && *v != 10)) return fail("speed is 1 or 10, not '" + w[1] + "'");
    c.kind = Command::Kind::kSpeed;
    c.value = *v;
    return c;
  }
  if ((verb == "unplug" || verb == "plug") && args == 1) {
    const std::optional<int> s = sensor_number(w[1]);
    if (!s) return fail(verb + " needs a sensor number from 1 to 8, not '" + w[1] + "'");
    c.kind = verb == "unplug" ? Command::Kind::kUnplug : Command::Kind::kPlug;
    c.sensor = *s;
    return c;
  }
  if (verb == "hold-low" && args <= 1) {
    c.kind = Command::Kind::kHoldLow;
    if (args == 1) {
      const std::optional<double> v = number(w[1]);
      // Zero is refused because a value of 0 means a hold with no end, which is what "hold-low"
      // without an argument leaves in c.value.
      if (!v || *v <= 0 || *v > 3600) return fail("hold-low lasts 0 to 3600 s, not '" + w[1] + "'");
      c.value = *v;
    }
    return c;
  }
  if (verb == "bit-errors" && args == 2) {
    const std::optional<int> s = sensor_number(w[1]);
    if (!s) return fail("bit-errors needs a sensor number from 1 to 8, not '" + w[1] + "'");
    const std::optional<double> r = number(w[2]);
    // Zero is allowed here: it turns the errors off.
    if (!r || *r < 0 || *r > 1) return fail("a bit error rate is from 0 to 1, not '" + w[2] + "'");
    c.kind = Command::Kind::kBitErrors;
    c.sensor = *s;
    c.value = *r;
    return c;
  }
  if (verb == "ambient" && args == 1) {
    const std::optional<double> v = number(w[1]);
    if (!v || *v < -40 || *v > 125) {
      return fail("the ambient air is from -40 to 125 degrees, not '" + w[1] + "'");
    }
    c.kind = Command::Kind::kAmbient;
    c.value = *v;
    return c;
  }
  // Quotes at most 40 characters, so a long line does not come back whole.
  return fail("unknown command '" + std::string(line.substr(0, 40)) + "'");
}

std::string describe(const Command& c) {
  // Built for every kind, but used only by those that name a sensor.
  const std::string s = "sensor " + std::to_string(c.sensor);
  switch (c.kind) {
    case Command::Kind::kSpeed:
      return "speed x" + text(c.value);
    case Command::Kind::kPause:
      return "paused";
    case Command::Kind::kUnplug:
      return s + " unplugged";
    case Command::Kind::kPlug:
      return s + " plugged in";
    case Command::Kind::kHoldLow:
      return c.value > 0 ? "line held low for " + text(c.value) + " s" : "line held low";
    case Command::Kind::kRelease:
      return "line released";
    case Command::Kind::kBitErrors:
      return c.value > 0 ? s + " bit errors at rate " + text(c.value) : s + " bit errors off";
    case Command::Kind::kAmbient:
      return "ambient " + text(c.value) + " C";
  }
  // Reached only if kind holds a value outside the enum.
  return "?";
}

}  // namespace web
