// tavrel-benchmark: how fast the simulated board runs, one line a benchmark:
//   benchmark NAME: X sim-s/wall-s (what else it measured)
// Each benchmark boots its own board in a child process (a process boots
// firmware once). Names on the command line pick benchmarks; none runs all.
// --scale F runs F times the virtual time (for a profiler: --scale 0.05).
// Each line also gives the wall time per simulated event and per register
// access over the timed stretch, so that the cost structure stays visible.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "board.h"
#include "cpu.h"
#include "firmware_seam.h"
#include "image_station.h"
#include "pid_session.h"
#include "station.h"
#include "task.h"

namespace {

double g_scale = 1.0;

// Events fired and register accesses made so far.
struct Counts {
  uint64_t events;
  uint64_t accesses;
};

Counts counts(sim::Board& b) {
  return Counts{b.events().fired(), b.bus().accesses()};
}

// "N wall-ns/event, M wall-ns/access" between two counts `wall` seconds apart.
std::string costs(double wall, Counts from, Counts to) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f wall-ns/event, %.1f wall-ns/access",
                wall * 1e9 / static_cast<double>(to.events - from.events),
                wall * 1e9 / static_cast<double>(to.accesses - from.accesses));
  return text;
}

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- idle-spin: three spinning tasks of one priority and the tick ----

uint64_t g_switches = 0;
volatile uint32_t g_loops[3];

void counting_pendsv() {
  ++g_switches;
  xPortPendSVHandler();
}

void spinner(void* arg) {
  const auto i = reinterpret_cast<uintptr_t>(arg);
  for (;;) {
    HAL_BUSY_PASSES(7140);  // one millisecond of active waiting, as Uart_actDelayMs(1)
    g_loops[i] = g_loops[i] + 1;
  }
}

int idle_spin() {
  const double kVirtualSeconds = 60 * g_scale;
  sim::Board b;
  b.cpu().set_handler(sim::kExcSVCall, vPortSVCHandler);
  b.cpu().set_handler(sim::kExcPendSV, counting_pendsv);
  b.cpu().set_handler(sim::kExcSysTick, xPortSysTickHandler);
  b.boot([] {
    SystemInit();
    for (uintptr_t i = 0; i < 3; ++i) {
      xTaskCreate(spinner, "spin", 256, reinterpret_cast<void*>(i), 1, nullptr);
    }
    vTaskStartScheduler();
  });
  const Counts c0 = counts(b);
  const double w0 = wall_seconds();
  b.run_until(sim::seconds(kVirtualSeconds));
  const double wall = wall_seconds() - w0;
  const std::string cost = costs(wall, c0, counts(b));
  const uint64_t loops = uint64_t{g_loops[0]} + g_loops[1] + g_loops[2];
  std::printf(
      "benchmark idle-spin: %.0f sim-s/wall-s, %s (%.3f wall-s for %.0f sim-s; %.0f context "
      "switches/wall-s, %.0f events/wall-s; %llu switches, %llu events, %llu busy loops)\n",
      kVirtualSeconds / wall, cost.c_str(), wall, kVirtualSeconds,
      static_cast<double>(g_switches) / wall, static_cast<double>(b.events().fired()) / wall,
      static_cast<unsigned long long>(g_switches),
      static_cast<unsigned long long>(b.events().fired()), static_cast<unsigned long long>(loops));
  return 0;
}

// ---- heartbeat: the firmware as it stands, the log on a file ----

int heartbeat() {
  const double kVirtualSeconds = 600 * g_scale;
  char dir[] = "/tmp/tavrel-benchmark-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string log_path = std::string(dir) + "/log.txt";
  sim::StationConfig config;
  using Kind = sim::EndpointSpec::Kind;
  for (auto& p : config.serial.ports) p.kind = Kind::kNull;
  config.serial.ports[2] = sim::EndpointSpec{Kind::kFile, log_path, 19200};
  config.serial.console.kind = Kind::kNull;
  double wall = 0;
  uint64_t events = 0;
  std::string cost;
  {
    sim::Station station(config);
    if (!station.ok()) {
      std::fprintf(stderr, "heartbeat: %s\n", station.error().c_str());
      return 1;
    }
    station.boot();
    const Counts c0 = counts(station.board());
    const double w0 = wall_seconds();
    station.run_until(sim::seconds(kVirtualSeconds));
    wall = wall_seconds() - w0;
    events = station.board().events().fired();
    cost = costs(wall, c0, counts(station.board()));
  }
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  size_t entries = 0;
  for (size_t p = text.find("\r\nLog Uart"); p != std::string::npos;
       p = text.find("\r\nLog Uart", p + 1)) {
    ++entries;
  }
  std::remove(log_path.c_str());
  rmdir(dir);
  std::printf(
      "benchmark heartbeat: %.0f sim-s/wall-s, %s (%.3f wall-s for boot and %.0f sim-s; %zu "
      "log entries, %zu log bytes; %.0f events/wall-s)\n",
      kVirtualSeconds / wall, cost.c_str(), wall, kVirtualSeconds, entries, text.size(),
      static_cast<double>(events) / wall);
  return 0;
}

// ---- acquisition: the firmware measuring two 12-bit sensors ----

int acquisition() {
  const double kVirtualSeconds = 600 * g_scale;
  sim::StationConfig config;  // the default bench: two DS18B20s on the 1-Wire bus
  using Kind = sim::EndpointSpec::Kind;
  for (auto& p : config.serial.ports) p.kind = Kind::kNull;
  config.serial.console.kind = Kind::kNull;
  sim::Station station(config);
  if (!station.ok()) {
    std::fprintf(stderr, "acquisition: %s\n", station.error().c_str());
    return 1;
  }
  station.boot();
  const Counts c0 = counts(station.board());
  const double w0 = wall_seconds();
  station.run_until(sim::seconds(kVirtualSeconds));
  const double wall = wall_seconds() - w0;
  const std::string cost = costs(wall, c0, counts(station.board()));
  const uint64_t irqs = station.timer1().interrupt_requests();
  uint64_t conversions = 0;
  for (size_t i = 0; i < station.onewire().size(); ++i) {
    conversions += station.onewire().sensor(i).conversions();
  }
  std::printf(
      "benchmark acquisition: %.0f sim-s/wall-s, %s (%.3f wall-s for boot and %.0f sim-s; "
      "%.0f TIMER1 interrupts/sim-s; %llu conversions, %llu 1-Wire timing violations)\n",
      kVirtualSeconds / wall, cost.c_str(), wall, kVirtualSeconds,
      static_cast<double>(irqs) / kVirtualSeconds, static_cast<unsigned long long>(conversions),
      static_cast<unsigned long long>(station.onewire().violations().total()));
  return 0;
}

// One virtual hour of the complete station in PID control: the menu, "p",
// the setpoint raised by ten degrees, control started.
int station() {
  const double kVirtualSeconds = 3600 * g_scale;
  sim::Station station(benchmark_station_config());
  if (!station.ok()) {
    std::fprintf(stderr, "station: %s\n", station.error().c_str());
    return 1;
  }
  station.boot();
  const Counts c0 = counts(station.board());
  const double w0 = wall_seconds();
  run_pid_session(station, kVirtualSeconds);
  const double wall = wall_seconds() - w0;
  const uint64_t events = station.board().events().fired();
  const std::string cost = costs(wall, c0, counts(station.board()));
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "benchmark station: %.0f sim-s/wall-s, %s (%.3f wall-s for %.0f sim-s of PID control; "
      "%.0f events/wall-s; peak resident memory %ld KB; plant at %.2f degrees, duty %.0f %%)\n",
      kVirtualSeconds / wall, cost.c_str(), wall, kVirtualSeconds,
      static_cast<double>(events) / wall, ru.ru_maxrss, station.plant().plant_c(),
      station.pwm().pin_duty(1) * 100);
  return 0;
}

struct Benchmark {
  const char* name;
  int (*run)();
};

const Benchmark kBenchmarks[] = {
    {"idle-spin", idle_spin},
    {"heartbeat", heartbeat},
    {"acquisition", acquisition},
    {"station", station},
    {"image-station", [] { return image_station(g_scale); }},
};

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  bool any_named = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      g_scale = std::atof(argv[++i]);
      if (g_scale <= 0) {
        std::fprintf(stderr, "tavrel-benchmark: --scale needs a positive factor\n");
        return 2;
      }
    } else {
      any_named = true;
    }
  }
  for (const Benchmark& bm : kBenchmarks) {
    bool chosen = !any_named;
    for (int i = 1; i < argc; ++i) chosen = chosen || std::strcmp(argv[i], bm.name) == 0;
    if (!chosen) continue;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      const int rc = bm.run();
      std::fflush(stdout);
      _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("benchmark %s: failed\n", bm.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
