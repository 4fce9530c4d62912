// Command line of the virtual bench. Each option is one entry of the table
// in options.cpp; a new option adds its field here and its entry there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"
#include "onewire_setup.h"
#include "thermal.h"

namespace bench {

struct Options {
  bool help = false;
  bool version = false;
  bool has_for = false;
  double for_seconds = 0;  // virtual seconds to run, then exit 0
  double speed = 1.0;      // virtual seconds per wall second; 0: as fast as possible
  // Far ends of UART0..UART3 and the debug console.
  std::array<sim::EndpointSpec, 4> uart;
  sim::EndpointSpec console;
  std::string input_file;  // keys typed on UART0 at virtual times
  // Sensors on the 1-Wire bus and the faults planned for it.
  sim::OneWireConfig onewire = sim::default_onewire();
  std::string vcd_path;         // value-change dump of the board's signals
  uint64_t vcd_step_ps = 1000'000;  // its time step: 1 us keeps every edge, and decodes fast
  std::string
      vcd_analog_path;  // the multi-bit values (heater duty, DAC code) in a VCD of their own
  // Thermal plant settings, and its CSV trace with the row interval.
  sim::PlantSettings plant;
  std::string csv_path;
  double csv_interval_s = 0.5;
  // Usable bytes of the kernel heap (less than configTOTAL_HEAP_SIZE to show
  // its exhaustion).
  std::optional<size_t> heap_bytes;
  // Changes of the ambient air planned at virtual times (settings file).
  struct AmbientChange {
    double at_s;
    double celsius;
  };
  std::vector<AmbientChange> ambient_changes;
  std::vector<std::string> bench_files;  // settings files read, in order
  std::string record_file;               // every key typed, as an input script
  std::string junit_file;                // the script's checks as a JUnit XML report
  bool status_line = true;               // the status line below the screen
  // The folder that holds every output written to a relative path (the
  // log, plot, console, CSV, traces and key record); empty: the current one.
  std::string out_dir;
  // A target image to run instead of the firmware built into the bench, and
  // whether the board presents an attached debugger (DHCSR C_DEBUGEN).
  std::string image_path;
  bool debugger = true;
};

// The defaults: operator terminal (UART0) on the invoking terminal, UART1
// nothing, the log (UART2) to log.txt, the plot (UART3) to plot.txt and the
// console to console.txt, in the current folder; real time.
Options default_options();

// Parses argv[1..argc-1] over the defaults. On a bad command line returns
// false and sets `error` to a one-line reason. With --out, the outputs'
// relative paths are placed in its folder.
bool parse_options(int argc, const char* const* argv, Options* out, std::string* error);

// Whether the options fit together once all are read (a planned fault names
// a sensor the bus has); empty when they do, else the reason.
std::string check_options(const Options& o);

// Parses an endpoint: stdio, stderr, pty, null or file:PATH (buffer is for
// tests and not accepted here).
bool parse_endpoint(const std::string& text, bool console, sim::EndpointSpec* out,
                    std::string* error);

std::string usage(const std::string& program);

}  // namespace bench
