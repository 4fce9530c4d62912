// The time step of a VCD trace: a power of ten of picoseconds, from 1 ps to
// 1 s, as the format's $timescale allows ("1ns", "10us", "100ms", "1s").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

inline constexpr uint64_t kPicosPerCycle = 10'000;  // 100 MHz core clock
inline constexpr uint64_t kMaxVcdStepPs = 1'000'000'000'000;

// "1ns" for 1000; empty when `step_ps` is not a valid step.
std::string vcd_timescale(uint64_t step_ps);
// The step in picoseconds of "1ns", "10 us", "1s", ...; nullopt otherwise.
std::optional<uint64_t> parse_vcd_step(std::string_view text);

}  // namespace sim
