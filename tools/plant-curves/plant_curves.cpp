// Writes the plant's curves under the station's modes, from the thermal model
// alone, as CSV files into a directory, and prints how well each mode holds
// its setpoint over the last ten minutes of each run:
//   tavrel-plant-curves DIR [key=value ...]
// Plant settings may be overridden as key=value (see --help).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mode_emulation.h"

namespace {

void usage(std::FILE* f) {
  std::fputs("usage: tavrel-plant-curves DIR [key=value ...]\nplant settings:\n", f);
  for (const auto& field : sim::PlantSettings::fields()) {
    std::fprintf(f, "  %-22s %s\n", field.key, field.help);
  }
}

// Answers false, with the path printed, when the file cannot be opened; main then ends with status
// 1.
bool write(const std::string& path, const std::vector<sim::ModeSample>& s, double sp) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "tavrel-plant-curves: cannot write %s\n", path.c_str());
    return false;
  }
  sim::write_mode_csv(f, s, sp);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // A missing DIR is an error, so the text goes to stderr with status 2; when asked for, it goes
    // to stdout with status 0.
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string dir = argv[1];
  sim::PlantSettings plant;
  // The settings apply to every run below; the first one refused ends the program before a file is
  // written.
  for (int i = 2; i < argc; ++i) {
    std::string error;
    if (!plant.set(argv[i], &error)) {
      std::fprintf(stderr, "tavrel-plant-curves: %s\n", error.c_str());
      return 2;
    }
  }

  sim::ModeRunOptions o;
  o.duration_s = 1200.0;
  const auto heat = sim::run_mode(sim::Mode::kFullHeat, plant, o);
  const auto reached =
      std::find_if(heat.begin(), heat.end(), [](const auto& s) { return s.plant_c >= 60.0; });
  // -1 is printed when no sample reached 60 degrees within the 1200 s.
  const double t60 = reached == heat.end() ? -1.0 : reached->time_s;
  // Full heat ignores the setpoint; 60 just fills the CSV's setpoint column.
  if (!write(dir + "/full_heat.csv", heat, 60.0)) return 1;
  std::printf("full heat: plant at 60 C after %.0f s, %.1f C after %.0f s\n", t60,
              heat.back().plant_c, heat.back().time_s);

  struct Named {
    sim::Mode mode;
    const char* name;
  };
  const Named modes[] = {
      {sim::Mode::kOnOff, "onoff"}, {sim::Mode::kBands, "bands"}, {sim::Mode::kPid, "pid"}};
  o.duration_s = 2400.0;
  std::printf("%-6s %5s %8s %8s %8s\n", "mode", "sp", "min", "max", "mean");
  for (const Named& m : modes) {
    for (double sp : {30.0, 45.0, 60.0}) {
      o.setpoint_c = sp;
      const auto run = sim::run_mode(m.mode, plant, o);
      char path[64];
      // PID at 45 degrees gives "/pid_45.csv", so each mode and setpoint has a file of its own.
      std::snprintf(path, sizeof path, "/%s_%.0f.csv", m.name, sp);
      if (!write(dir + path, run, sp)) return 1;
      // Limits far outside the plant's temperatures, so the first counted sample replaces both.
      double lo = 1e9, hi = -1e9, sum = 0.0;
      int n = 0;
      for (const auto& s : run) {
        // The first 1800 of the 2400 s hold the approach to the setpoint and stay out of the
        // figures. About 600 samples remain, one a second, so n is not zero in the mean.
        if (s.time_s < o.duration_s - 600.0) continue;
        lo = std::min(lo, s.plant_c);
        hi = std::max(hi, s.plant_c);
        sum += s.plant_c;
        ++n;
      }
      std::printf("%-6s %5.0f %8.2f %8.2f %8.2f\n", m.name, sp, lo, hi, sum / n);
    }
  }
  return 0;
}
