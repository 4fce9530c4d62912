// The station's outputs in a VCD trace: the four digital outputs as their pin
// levels ("power" P0.22, "control" P2.11, "hot" P2.12, "cold" P2.13), and
// the analogue values: the heater output PWM1.1 on P2.0 as its duty in
// percent ("pwm1_1_duty", 7 bits; the 250 kHz carrier itself would be half a
// million changes a second) and the DAC code in effect ("dac_code", 10 bits).
// The pins suit every VCD reader; the vectors suit GTKWave, and stop the
// VCD import of sigrok and PulseView.
#pragma once

namespace sim {

class Board;
class DacModel;
class PwmModel;
class VcdWriter;

void trace_output_pins(VcdWriter& vcd, Board& b);
void trace_output_values(VcdWriter& vcd, PwmModel& pwm, DacModel& dac);
// Both in one trace.
void trace_outputs(VcdWriter& vcd, Board& b, PwmModel& pwm, DacModel& dac);

}  // namespace sim
