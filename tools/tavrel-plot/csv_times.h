// Times of the plot stream's samples on the bench CSV's clock. Each sample
// is a reading of the plant's sensor, and the CSV's plant_sensor_c column
// shows that sensor's last conversion: a sample sits where the CSV shows
// its value, and a run of equal samples is spread over the rows that hold
// that value.
#pragma once

#include <vector>

#include "bench_csv.h"
#include "stream_parser.h"

namespace tplot {

// The time of each data line by index (Sample::index); empty when the CSV
// has no plant_sensor_c column or none of its readings matches the stream.
std::vector<double> csv_sample_times(const BenchCsv& csv, const Capture& cap);

}  // namespace tplot
