// benchmark image-station: the complete station in PID control as in
// "station", but the target image executed by the image backend.
#include "image_station.h"
#include "pid_session.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "elf_image.h"
#include "image_backend.h"
#include "station.h"

namespace {
// CLOCK_MONOTONIC does not jump when the system time is set, so the difference of two readings is
// a true duration.
double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

// Times a PID session of 600 virtual seconds multiplied by scale. Returns 0 once the figures are
// printed, or 1 with the reason on stderr.
int image_station(double scale) {
  const double kVirtualSeconds = 600 * scale;
  const sim::ElfImage elf(TAVREL_BENCH_IMAGE);
  if (!elf.ok()) {
    std::fprintf(stderr, "image-station: %s (make target builds it)\n", elf.error().c_str());
    return 1;
  }
  sim::Station station(benchmark_station_config());
  if (!station.ok()) {
    std::fprintf(stderr, "image-station: %s\n", station.error().c_str());
    return 1;
  }
  // Declared after elf and station, which it is built on, so it is destroyed before them.
  sim::ImageBackend cpu(station.board(), elf, &station.console());
  std::string why;
  if (!cpu.reset(&why)) {
    std::fprintf(stderr, "image-station: %s\n", why.c_str());
    return 1;
  }
  // Loading and reset are already done here, so the wall time covers the session alone.
  const double w0 = wall_seconds();
  run_pid_session(station, kVirtualSeconds);
  const double wall = wall_seconds() - w0;
  // Checked before the figures are printed, so a run that ended in a fault reports none.
  if (cpu.fault()) {
    std::fprintf(stderr, "image-station: %s\n", cpu.fault()->what.c_str());
    return 1;
  }
  // As virtual seconds: 450 s skipped at scale 1 prints as 75 %.
  const double skipped = sim::to_seconds(cpu.skipped_cycles());
  std::printf(
      "benchmark image-station: %.1f sim-s/wall-s (%.3f wall-s for %.0f sim-s of PID control; "
      "%.0f M instructions/wall-s counted, %.0f %% of the virtual time in summarised waits; "
      "plant at %.2f degrees, duty %.0f %%)\n",
      kVirtualSeconds / wall, wall, kVirtualSeconds,
      static_cast<double>(cpu.instructions_estimate()) / wall / 1e6,
      100.0 * skipped / kVirtualSeconds, station.plant().plant_c(),
      station.pwm().pin_duty(1) * 100);
  return 0;
}
