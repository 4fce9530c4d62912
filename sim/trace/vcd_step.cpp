/*
 * Converts a step between picoseconds and text by trying the factors 1, 10 and 100 on one unit
 * table, so both directions accept the same thirteen steps.
 */
#include "vcd_step.h"

#include <array>
#include <cctype>

namespace sim {

namespace {

struct Unit {
  const char* name;
  uint64_t ps;
};
constexpr std::array<Unit, 5> kUnits = {
    {{"s", 1'000'000'000'000}, {"ms", 1'000'000'000}, {"us", 1'000'000}, {"ns", 1000}, {"ps", 1}}};

}  // namespace

std::string vcd_timescale(uint64_t step_ps) {
  for (const Unit& u : kUnits) {
    for (uint64_t factor : {uint64_t{1}, uint64_t{10}, uint64_t{100}}) {
      // The limit rules out 10 s and 100 s, which the table alone would allow.
      if (u.ps * factor == step_ps && step_ps <= kMaxVcdStepPs) {
        return std::to_string(factor) + u.name;
      }
    }
  }
  return "";
}

// The digits are compared as text, so "010us" and "1000ns" are refused, while "10 us" gives
// 10,000,000. One space may precede the unit.
std::optional<uint64_t> parse_vcd_step(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
    ++digits;
  }
  const std::string_view number = text.substr(0, digits);
  std::string_view unit = text.substr(digits);
  if (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  uint64_t factor = 0;
  if (number == "1") factor = 1;
  if (number == "10") factor = 10;
  if (number == "100") factor = 100;
  for (const Unit& u : kUnits) {
    if (factor != 0 && unit == u.name && u.ps * factor <= kMaxVcdStepPs) return u.ps * factor;
  }
  return std::nullopt;
}

}  // namespace sim
