/*
 * Turns the text of the --sensors, --sensor and --fault options into entries of a OneWireConfig.
 * The three parsers share that configuration, and order counts: parse_sensor_count replaces the
 * whole sensor list, while the other two check their sensor number against the list as it stands
 * at that moment. Each returns false with a message in `error` and leaves the configuration
 * unchanged when the text is bad.
 */
#include "onewire_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

constexpr int kMaxSensors = 8;

// Accepts the text only as a whole: strtod stops at the first character it cannot use, so "12x"
// leaves `end` on the x and fails. errno catches values out of range, and isfinite the words "inf"
// and "nan", which strtod accepts. `out` is written on success alone.
bool number(const std::string& text, double* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A sensor number counted from 1, as the debug console shows it.
bool sensor_index(const std::string& text, const sim::OneWireConfig& c, int* index,
                  std::string* error) {
  // Read as a double and then tested for being whole, so "1.5" is refused instead of being cut to
  // 1. "2" gives index 1; on a bus without sensors every number is refused.
  double v = 0;
  if (!number(text, &v) || v != std::floor(v) || v < 1 ||
      v > static_cast<double>(c.sensors.size())) {
    *error = "no sensor '" + text + "': the bus has " + std::to_string(c.sensors.size()) +
             " (numbered from 1)";
    return false;
  }
  *index = static_cast<int>(v) - 1;
  return true;
}

// Reads up to 16 hexadecimal digits, with or without "0x" in front. The length is checked after
// the prefix is removed, so "0x" alone counts as empty, and 16 digits fill exactly the 64 bits of
// the code.
bool rom_code(const std::string& text, uint64_t* rom, std::string* error) {
  std::string digits = text;
  if (digits.rfind("0x", 0) == 0) digits = digits.substr(2);
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), &end, 16);
  if (digits.empty() || digits.size() > 16 || errno != 0 || *end != 0) {
    *error = "rom needs up to 16 hexadecimal digits, not '" + text + "'";
    return false;
  }
  if (!sim::rom_valid(v)) {
    char want[24];
    // The family is the lowest byte and the serial the 48 bits above it; the top byte, the CRC, is
    // left out and computed anew by make_rom, so the message can show the complete code that would
    // fit.
    std::snprintf(want, sizeof want, "%016llx",
                  static_cast<unsigned long long>(
                      sim::make_rom(static_cast<uint8_t>(v & 0xFF), (v >> 8) & 0xFFFFFFFFFFFFULL)));
    *error = "rom " + text + " has a wrong CRC byte (with that family and serial: " + want + ")";
    return false;
  }
  *rom = v;
  return true;
}

}  // namespace

bool parse_sensor_count(const std::string& text, sim::OneWireConfig* c, std::string* error) {
  double v = 0;
  if (!number(text, &v) || v != std::floor(v) || v < 0 || v > kMaxSensors) {
    *error =
        "--sensors needs a count from 0 to " + std::to_string(kMaxSensors) + ", not '" + text + "'";
    return false;
  }
  const auto n = static_cast<size_t>(v);
  // Starts from the default sensors again, so settings made earlier with --sensor are lost. The
  // resize can only shorten the list; the loop adds what is missing, and each extra sensor gets
  // its ROM code from its position. With two default sensors, N=3 keeps both and adds one with
  // index 2; N=0 empties the bus.
  std::vector<sim::SensorSetup> sensors = sim::default_sensors();
  sensors.resize(n > sensors.size() ? sensors.size() : n);
  while (sensors.size() < n) {
    sim::SensorSetup extra;
    extra.rom = sim::extra_sensor_rom(static_cast<int>(sensors.size()));
    sensors.push_back(extra);
  }
  c->sensors = sensors;
  return true;
}

bool parse_sensor_setting(const std::string& text, sim::OneWireConfig* c, std::string* error) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "--sensor needs I:KEY=VALUE[,KEY=VALUE]..., not '" + text + "'";
    return false;
  }
  int index = 0;
  if (!sensor_index(text.substr(0, colon), *c, &index, error)) return false;
  // Works on a copy that is stored after the last item, so a bad item late in the list leaves the
  // sensor as it was.
  sim::SensorSetup s = c->sensors[static_cast<size_t>(index)];
  size_t pos = colon + 1;
  // The bound is <= so that a trailing comma is noticed: in "1:bits=9," the second pass starts at
  // the end of the text, finds an empty item and refuses it. After an item without a comma `pos`
  // is size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    double v = 0;
    if (key == "rom") {
      if (!rom_code(value, &s.rom, error)) return false;
    } else if (key == "bits") {
      if (!number(value, &v) || v != std::floor(v) || v < 9 || v > 12) {
        *error = "bits needs a resolution from 9 to 12, not '" + value + "'";
        return false;
      }
      s.resolution = static_cast<int>(v);
    } else if (key == "at") {
      // The two words are tried first; anything else has to be a number in range and makes the
      // sensor show that fixed temperature.
      if (value == "plant") {
        s.place = sim::SensorSetup::Place::kPlant;
      } else if (value == "block") {
        s.place = sim::SensorSetup::Place::kBlock;
      } else if (number(value, &v) && v >= -55 && v <= 125) {
        s.place = sim::SensorSetup::Place::kFixed;
        s.celsius = v;
      } else {
        *error = "at needs plant, block or a temperature from -55 to 125, not '" + value + "'";
        return false;
      }
    } else if (key == "conv") {
      if (!number(value, &v) || v <= 0 || v > 2) {
        *error =
            "conv needs a fraction of the longest conversion, above 0 up to 2, not '" + value + "'";
        return false;
      }
      s.conversion_fraction = v;
    } else {
      *error = "unknown sensor setting '" + item + "' (rom, bits, at, conv)";
      return false;
    }
    pos = comma + 1;
  }
  c->sensors[static_cast<size_t>(index)] = s;
  return true;
}

bool parse_fault(const std::string& text, sim::OneWireConfig* c, std::string* error) {
  using Kind = sim::OneWireFault::Kind;
  const size_t at = text.rfind('@');
  sim::OneWireFault f;
  if (at == std::string::npos || !number(text.substr(at + 1), &f.at_s) || f.at_s < 0) {
    *error = "--fault needs KIND[:I][=RATE]@SECONDS, not '" + text + "'";
    return false;
  }
  // The text is taken apart from its right end: "bit-errors:1=0.01@30" gives the time 30, then the
  // rate "0.01", then the sensor "1", and leaves "bit-errors". The rate has to go before the colon
  // is cut, or it would stay attached to the sensor number.
  std::string head = text.substr(0, at);
  std::string rate;
  const size_t eq = head.find('=');
  if (eq != std::string::npos) {
    rate = head.substr(eq + 1);
    head.resize(eq);
  }
  std::string sensor;
  const size_t colon = head.find(':');
  if (colon != std::string::npos) {
    sensor = head.substr(colon + 1);
    head.resize(colon);
  }
  struct Name {
    const char* name;
    Kind kind;
    bool per_sensor;
  };
  static const Name kNames[] = {
      {"unplug", Kind::kUnplug, true},          {"plug", Kind::kPlug, true},
      {"no-presence", Kind::kNoPresence, true}, {"presence", Kind::kPresence, true},
      {"bit-errors", Kind::kBitErrors, true},   {"hold-low", Kind::kHoldLow, false},
      {"release", Kind::kRelease, false},
  };
  const auto found = std::find_if(std::begin(kNames), std::end(kNames),
                                  [&head](const Name& n) { return head == n.name; });
  const Name* name = found == std::end(kNames) ? nullptr : &*found;
  if (name == nullptr) {
    *error = "unknown fault '" + head +
             "' (unplug, plug, no-presence, presence, bit-errors, hold-low, release)";
    return false;
  }
  f.kind = name->kind;
  if (name->per_sensor) {
    // A missing sensor number arrives as an empty string, which sensor_index refuses like any
    // other bad number.
    if (!sensor_index(sensor, *c, &f.sensor, error)) return false;
  } else if (!sensor.empty()) {
    *error = std::string(name->name) + " is a fault of the line, not of one sensor";
    return false;
  }
  // The rate is required for this one kind and refused for the others, so a misplaced "=RATE" does
  // not pass unnoticed.
  if (f.kind == Kind::kBitErrors) {
    if (!number(rate, &f.rate) || f.rate < 0 || f.rate > 1) {
      *error = "bit-errors needs =RATE, a probability from 0 to 1, not '" + rate + "'";
      return false;
    }
  } else if (!rate.empty()) {
    *error = std::string(name->name) + " takes no rate";
    return false;
  }
  // Faults are kept in the order given, which need not be the order of their times.
  c->faults.push_back(f);
  return true;
}

}  // namespace bench
