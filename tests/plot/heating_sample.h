// A realistic bench session for the plot tool's tests: the set-up block at
// boot, a plant heated under closed-loop control towards 45 °C along a
// first-order curve, the block re-sent by the operator's S key with data
// lines between its lines, then a stop and the cool-down. The plot stream
// and the bench's CSV describe the same session.
#pragma once

#include <string>
#include <vector>

namespace plot_sample {

// The station's 21-line StampPlot set-up block (without the "\r" ends), with
// `title` after "!TITL ".
std::vector<std::string> setup_block(const std::string& title);

struct Session {
  std::string stream;  // the bytes of the plot port
  std::string csv;     // the bench's CSV
  int data_lines;
  int resends;  // blocks sent after the one at boot
};

Session heating_session(double seconds = 420);

}  // namespace plot_sample
