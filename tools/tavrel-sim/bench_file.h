// Settings files of the virtual bench (--bench FILE): the sensors, the plant
// and a time-line of faults and disturbances, in a format a person edits by
// hand. Sections in brackets hold "key = value" lines; '#' starts a comment.
//
//   [plant]          any key of --plant (ambient_c, start_c, heater_w, ...)
//   [sensors]        count = N (0 to 8)
//   [sensor I]       rom, bits, at, conv as in --sensor, and the sensor's
//                    own timing: presence_wait_us, presence_low_us,
//                    sample_us, reply_hold_us
//   [timeline]       at TIME [s|ms|min|h]: EVENT, EVENT one of
//                      unplug sensor I | plug sensor I
//                      no presence sensor I | presence sensor I
//                      bit errors sensor I rate R
//                      hold line low [for TIME [UNIT]] | release line
//                      ambient CELSIUS
//
// The whole file is read before anything applies: the sensor count first,
// then the sensors, the plant and the time-line. Options after --bench on
// the command line override the file.
#pragma once

#include <string>
#include <string_view>

#include "options.h"

namespace bench {

// Reads `path` into `o`; on a bad file returns false with
// "PATH:LINE: ..." in `error`, naming the setting, and leaves `o` as it was.
bool load_bench_file(const std::string& path, Options* o, std::string* error);
// The same on text already read; `name` stands for the file in messages.
bool parse_bench_settings(std::string_view text, const std::string& name, Options* o,
                          std::string* error);

}  // namespace bench
