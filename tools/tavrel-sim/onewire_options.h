// Command-line settings of the 1-Wire bench: the sensors on the bus and the
// faults planned for it.
#pragma once

#include <string>

#include "onewire_setup.h"

namespace bench {

// "N": N sensors (0..8), the two of the default bench first.
bool parse_sensor_count(const std::string& text, sim::OneWireConfig* c, std::string* error);
// "I:KEY=VALUE[,KEY=VALUE]...", sensor I counted from 1; keys rom=HEX (the
// 16 digits the firmware prints after "found:", with a valid CRC byte),
// bits=9..12, at=plant|block|CELSIUS, conv=FRACTION of the longest
// conversion time (0 to 2).
bool parse_sensor_setting(const std::string& text, sim::OneWireConfig* c, std::string* error);
// "KIND[:I][=RATE]@SECONDS": unplug:I, plug:I, no-presence:I, presence:I,
// bit-errors:I=RATE, hold-low, release.
bool parse_fault(const std::string& text, sim::OneWireConfig* c, std::string* error);

}  // namespace bench
