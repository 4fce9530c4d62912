/*
 * Formats the numbers and flags in a bounded stack buffer, then appends the fault text, whose
 * length varies, to a growing string.
 */
#include "status_json.h"

#include <cstdio>

namespace web {

std::string status_json(sim::Station& st, const RunState& run, const std::string& faults) {
  const sim::PlantModel& p = st.plant();
  char buf[384];
  // Stops inside the open "faults" string, which the code below fills and closes; a duty of 0.5
  // prints as 50.0.
  std::snprintf(buf, sizeof buf,
                "{\"t\":%.3f,\"speed\":%g,\"paused\":%s,\"power\":%d,\"control\":%d,\"hot\":%d,"
                "\"cold\":%d,\"pwm\":%.1f,\"dac\":%u,\"plant\":%.2f,\"block\":%.2f,\"faults\":\"",
                sim::to_seconds(st.board().now()), run.speed, run.paused ? "true" : "false",
                p.power() ? 1 : 0, p.control() ? 1 : 0, p.hot() ? 1 : 0, p.cold() ? 1 : 0,
                p.heater_duty() * 100.0, static_cast<unsigned>(st.dac().code()), p.peek_plant_c(),
                p.peek_block_c());
  std::string out = buf;
  // The fault words are the bench's own; quotes and controls are kept out
  // all the same.
  for (const char c : faults) {
    // Without the cast, a signed char holding UTF-8 byte 0xC3 would compare as -61 and be dropped.
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  out += "\"}";
  return out;
}

}  // namespace web
