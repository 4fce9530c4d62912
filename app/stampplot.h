// StampPlot stream: the set-up block of plotter commands on the plot port.
#pragma once

#include <cstdint>

void StampPlot_init(uint8_t uCom);
