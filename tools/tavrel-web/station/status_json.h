// The station's periodic status for the page, as one JSON object.
#pragma once

#include <string>

#include "station.h"

namespace web {

struct RunState {
  double speed = 1;  // virtual seconds per wall second
  bool paused = false;
};

// {"t","speed","paused","power","control","hot","cold","pwm","dac","plant",
//  "block","faults"}: virtual seconds, the output pins 0/1, the heater duty
// in percent, the DAC code, the plant model's temperatures, the faults.
std::string status_json(sim::Station& st, const RunState& run, const std::string& faults);

}  // namespace web
