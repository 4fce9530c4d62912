// The station's outputs in a VCD trace: the four digital outputs as their pin
// levels ("power" P0.22, "control" P2.11, "hot" P2.12, "cold" P2.13), the
// heater output PWM1.1 on P2.0 as its duty in percent ("pwm1_1_duty", 7
// bits; the 250 kHz carrier itself would be half a million changes a
// second) and the DAC code in effect ("dac_code", 10 bits).
#pragma once

namespace sim {

class Board;
class DacModel;
class PwmModel;
class VcdWriter;

void trace_outputs(VcdWriter& vcd, Board& b, PwmModel& pwm, DacModel& dac);

}  // namespace sim
