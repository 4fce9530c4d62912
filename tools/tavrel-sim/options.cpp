/*
 * Turns the command line into an Options record and holds the help text. The table kOptions ties
 * each option name to a function that checks its value and stores it; parse_options registers the
 * table with CLI11, which calls these functions in the order of the words, so a later option
 * overrides an earlier one. Rules that concern several options wait for check_options, after the
 * whole line is read, and relative output paths are moved under the --out folder last. Failures
 * come back as false with a message in `error`, at which point `out` may already hold some of the
 * options.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include <CLI/CLI.hpp>

#include "FreeRTOSConfig.h"
#include "bench_file.h"
#include "onewire_options.h"
#include "vcd_step.h"
#include "time_limit.h"

namespace bench {

namespace {

using sim::EndpointSpec;

// The kernel's configured heap size, which is both the upper limit of --heap and the figure shown
// in the help text.
constexpr size_t kHeapBytes = configTOTAL_HEAP_SIZE;

// 19456 as "19,456".
std::string grouped(size_t n) {
  std::string s = std::to_string(n);
  // Works from the right, so the positions still to come are not shifted by the commas already put
  // in. For 1234567 it inserts at 4 and then at 1, giving "1,234,567"; a number of three digits or
  // fewer is left alone.
  for (size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
  return s;
}

// Accepts the text only as a whole. NaN is refused here because every comparison with it is false,
// so it would slip through range tests such as `s < 0`. Infinity is let through, and each caller's
// upper limit has to catch it.
bool parse_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // 1e400 overflows to infinity: a number, too large for every option.
  if (end == nullptr || *end != 0 || std::isnan(v)) return false;
  *out = v;
  return true;
}

// "N=VALUE" with N a port number 0..3.
bool parse_port_assignment(const std::string& text, int* port, std::string* value) {
  // The port is exactly one digit with '=' right behind it, so "10=pty" fails. The value may be
  // empty, as in "2=", and is left for the caller to judge.
  if (text.size() < 2 || text[1] != '=' || text[0] < '0' || text[0] > '3') return false;
  *port = text[0] - '0';
  *value = text.substr(2);
  return true;
}

// Relative output paths under `dir`.
void place_in(const std::string& dir, std::string* path) {
  // An empty path means that the output is not wanted and must stay empty; an absolute path is
  // kept as it is.
  if (!path->empty() && path->front() != '/') *path = dir + "/" + *path;
}

// Has to run once, after all options are read: then --out works wherever it stands on the line,
// and also for paths that were set before it. A second run would put the folder in front of
// relative paths twice. Input files, such as the script or the image, are not moved.
void place_outputs(Options* o) {
  if (o->out_dir.empty()) return;
  for (EndpointSpec& e : o->uart) {
    if (e.kind == EndpointSpec::Kind::kFile) place_in(o->out_dir, &e.path);
  }
  if (o->console.kind == EndpointSpec::Kind::kFile) place_in(o->out_dir, &o->console.path);
  for (std::string* p :
       {&o->csv_path, &o->vcd_path, &o->vcd_analog_path, &o->record_file, &o->junit_file}) {
    place_in(o->out_dir, p);
  }
}

// One row of the option table. `apply` gets the value, or an empty string for an option that takes
// none, and on a bad value returns false with a full message in `error`.
struct Option {
  const char* name;
  bool takes_value;
  std::function<bool(const std::string& value, Options* o, std::string* error)> apply;
};

// The callbacks made in parse_options keep references to these rows, which static storage keeps
// valid. The order of the rows does not decide which option wins; the order on the command line
// does.
const Option kOptions[] = {
    {"--help", false,
     [](const std::string&, Options* o, std::string*) {
       // Only notes the wish: the rest of the line is still read and checked, so a bad option next
       // to --help is reported in place of the help text.
       o->help = true;
       return true;
     }},
    {"--version", false,
     [](const std::string&, Options* o, std::string*) {
       o->version = true;
       return true;
     }},
    {"--for", true,
     [](const std::string& v, Options* o, std::string* error) {
       double s = 0;
       if (!parse_number(v, &s) || s < 0) {
         *error = "--for needs a number of seconds (0 or more), not '" + v + "'";
         return false;
       }
       // An overflowed value such as 1e400 is infinite by now and is refused here as too long.
       if (s > kMaxSeconds) {
         *error = "--for " + v + " is too long: a run lasts " + time_limit_text();
         return false;
       }
       // A flag of its own, because 0 is a valid length: --for 0 ends the run at its start, while
       // without --for there is no limit.
       o->has_for = true;
       o->for_seconds = s;
       return true;
     }},
    {"--fast", false,
     [](const std::string&, Options* o, std::string*) {
       // Speed 0 stands for no pacing. --speed accepts nothing below 0.01, so 0 comes from this
       // option alone, and the later of the two on the line counts.
       o->speed = 0;
       return true;
     }},
    {"--speed", true,
     [](const std::string& v, Options* o, std::string* error) {
       double f = 0;
       if (!parse_number(v, &f) || f < 0.01 || f > 1e6) {
         *error = "--speed needs a factor from 0.01 to 1000000, not '" + v + "'";
         return false;
       }
       o->speed = f;
       return true;
     }},
    {"--uart", true,
     [](const std::string& v, Options* o, std::string* error) {
       int port = 0;
       std::string spec;
       if (!parse_port_assignment(v, &port, &spec)) {
         *error = "--uart needs N=ENDPOINT with N from 0 to 3, not '" + v + "'";
         return false;
       }
       EndpointSpec e;
       if (!parse_endpoint(spec, false, &e, error)) return false;
       // The new endpoint replaces the old one except for its bit rate, so "--baud 2=9600 --uart
       // 2=pty" and the reverse order give the same result.
       e.bit_rate = o->uart[static_cast<size_t>(port)].bit_rate;
       o->uart[static_cast<size_t>(port)] = e;
       return true;
     }},
    {"--baud", true,
     [](const std::string& v, Options* o, std::string* error) {
       int port = 0;
       std::string rate;
       double r = 0;
       // The limits come before the conversion below: a whole number from 50 to 10 million fits in
       // 32 bits.
       if (!parse_port_assignment(v, &port, &rate) || !parse_number(rate, &r) || r < 50 ||
           r > 10e6 || r != std::floor(r)) {
         *error = "--baud needs N=RATE with N from 0 to 3 and a whole bit rate, not '" + v + "'";
         return false;
       }
       o->uart[static_cast<size_t>(port)].bit_rate = static_cast<uint32_t>(r);
       return true;
     }},
    {"--console", true,
     [](const std::string& v, Options* o, std::string* error) {
       // `true` marks the console, for which a pseudo-terminal is not offered.
       return parse_endpoint(v, true, &o->console, error);
     }},
    {"--input", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--input needs a file name";
         return false;
       }
       o->input_file = v;
       return true;
     }},
    {"--sensors", true,
     [](const std::string& v, Options* o, std::string* error) {
       // Replaces the sensor list made so far, which is why --sensor settings belong after it.
       return parse_sensor_count(v, &o->onewire, error);
     }},
    {"--sensor", true,
     [](const std::string& v, Options* o, std::string* error) {
       return parse_sensor_setting(v, &o->onewire, error);
     }},
    {"--fault", true,
     [](const std::string& v, Options* o, std::string* error) {
       return parse_fault(v, &o->onewire, error);
     }},
    {"--vcd", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--vcd needs a file name";
         return false;
       }
       o->vcd_path = v;
       return true;
     }},
    {"--vcd-analog", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--vcd-analog needs a file name";
         return false;
       }
       o->vcd_analog_path = v;
       return true;
     }},
    {"--vcd-step", true,
     [](const std::string& v, Options* o, std::string* error) {
       // The result is empty when the text is not one of the accepted steps, and the stored step
       // then stays as it was.
       const std::optional<uint64_t> step = sim::parse_vcd_step(v);
       if (!step) {
         *error = "--vcd-step needs 1, 10 or 100 with ps, ns, us or ms, or 1s, not '" + v + "'";
         return false;
       }
       o->vcd_step_ps = *step;
       return true;
     }},
    {"--out", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--out needs a folder";
         return false;
       }
       o->out_dir = v;
       return true;
     }},
    {"--csv", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--csv needs a file name";
         return false;
       }
       o->csv_path = v;
       return true;
     }},
    {"--csv-interval", true,
     [](const std::string& v, Options* o, std::string* error) {
       double s = 0;
       if (!parse_number(v, &s) || s < 0.001 || s > 3600) {
         *error = "--csv-interval needs seconds from 0.001 to 3600, not '" + v + "'";
         return false;
       }
       o->csv_interval_s = s;
       return true;
     }},
    {"--heap", true,
     [](const std::string& v, Options* o, std::string* error) {
       double bytes = 0;
       // The range is tested on the double before the cast, since converting a negative or too
       // large value to size_t would not give a usable number. The fraction test refuses "100.5"
       // instead of rounding it.
       if (!parse_number(v, &bytes) || bytes < 0 || bytes > static_cast<double>(kHeapBytes) ||
           bytes != std::floor(bytes)) {
         *error = "--heap needs a whole number of bytes from 0 to " + std::to_string(kHeapBytes) +
                  ", not '" + v + "'";
         return false;
       }
       o->heap_bytes = static_cast<size_t>(bytes);
       return true;
     }},
    {"--image", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--image needs the file name of an ELF image";
         return false;
       }
       o->image_path = v;
       return true;
     }},
    {"--no-debugger", false,
     [](const std::string&, Options* o, std::string*) {
       o->debugger = false;
       return true;
     }},
    {"--pty", false,
     [](const std::string&, Options* o, std::string*) {
       // Changes the kind of all the ports and clears their file names but keeps their bit rates.
       // A --uart after it can still take a single port elsewhere, and one before it is
       // overridden.
       for (EndpointSpec& e : o->uart) {
         e.kind = EndpointSpec::Kind::kPty;
         e.path.clear();
       }
       return true;
     }},
    {"--bench", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--bench needs a file name";
         return false;
       }
       // The file is loaded into the same record at the moment the option is met, so options
       // before it can be overridden by the file and options after it override the file.
       return load_bench_file(v, o, error);
     }},
    {"--record", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--record needs a file name";
         return false;
       }
       o->record_file = v;
       return true;
     }},
    {"--junit", true,
     [](const std::string& v, Options* o, std::string* error) {
       if (v.empty()) {
         *error = "--junit needs a file name";
         return false;
       }
       o->junit_file = v;
       return true;
     }},
    {"--no-status", false,
     [](const std::string&, Options* o, std::string*) {
       o->status_line = false;
       return true;
     }},
    {"--plant", true,
     [](const std::string& v, Options* o, std::string* error) {
       std::string why;
       // The settings object knows its own keys and ranges; its reason is only given the option's
       // name in front.
       if (!o->plant.set(v, &why)) {
         *error = "--plant: " + why;
         return false;
       }
       return true;
     }},
};

// The plant's settings, one a line, in the layout of the usage text.
std::string plant_settings_help() {
  // Builds the lines from the plant's own list of fields, so a new field shows up in the help
  // without a change here. Keys are padded so that the explanations start in column 45; a longer
  // key still gets one blank. The last newline is removed because the text that follows in usage()
  // begins with one, and this needs at least one field in the list.
  std::string text;
  for (const auto& f : sim::PlantSettings::fields()) {
    std::string line = "                       " + std::string(f.key);
    line.resize(std::max<size_t>(line.size() + 1, 45), ' ');
    text += line + f.help + "\n";
  }
  text.pop_back();
  return text;
}

}  // namespace

Options default_options() {
  // UART0 and UART1 keep the bit rate an EndpointSpec starts with, while the file outputs state
  // theirs. The file names are relative, so they land in the current folder or in the one --out
  // names.
  Options o;
  o.uart[0].kind = EndpointSpec::Kind::kStdio;
  o.uart[1].kind = EndpointSpec::Kind::kNull;
  o.uart[2] = EndpointSpec{EndpointSpec::Kind::kFile, "log.txt", 19200};
  o.uart[3] = EndpointSpec{EndpointSpec::Kind::kFile, "plot.txt", 19200};
  o.console = EndpointSpec{EndpointSpec::Kind::kFile, "console.txt", 19200};
  return o;
}

// The bit rate already in `out` is carried over, so it has to be set before the call; the text
// itself has no place for a rate. `out` is written on success alone, and "file:" without a path is
// refused by the length test.
bool parse_endpoint(const std::string& text, bool console, EndpointSpec* out, std::string* error) {
  EndpointSpec e;
  e.bit_rate = out->bit_rate;
  if (text == "stdio") {
    e.kind = EndpointSpec::Kind::kStdio;
  } else if (text == "stderr") {
    e.kind = EndpointSpec::Kind::kStderr;
  } else if (text == "null") {
    e.kind = EndpointSpec::Kind::kNull;
  } else if (text == "pty" && !console) {
    e.kind = EndpointSpec::Kind::kPty;
  } else if (text.rfind("file:", 0) == 0 && text.size() > 5) {
    e.kind = EndpointSpec::Kind::kFile;
    e.path = text.substr(5);
  } else {
    *error =
        "'" + text + "' is not an endpoint: use " +
        (console ? "stdio, stderr, file:PATH or null" : "stdio, stderr, pty, file:PATH or null");
    return false;
  }
  *out = e;
  return true;
}

namespace {

// A value an option's own check refused, with its one-line reason.
struct Refused {
  // Thrown out of CLI11's callbacks and caught in parse_options. It is not derived from CLI11's
  // own error types, so the handlers for those do not pick it up and the reason reaches the user
  // unchanged.
  std::string why;
};

// CLI11 names the option first: "--for: 1 required TEXT missing", "fast
// was given a disallowed flag override".
std::string option_named_in(const std::string& what) {
  // Takes the text up to the first colon or blank and puts the dashes back when CLI11 left them
  // out, so the result can be compared with the names in kOptions.
  const std::string name = what.substr(0, what.find_first_of(": "));
  return name.starts_with("--") ? name : "--" + name;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options* out, std::string* error) {
  // CLI11 splits the words ("--for=5", "--for 5") and finds the options;
  // each option's own check runs as it is met, so that later options
  // override earlier ones and a settings file (--bench) in between.
  CLI::App app;
  // Called without a name this removes CLI11's built-in help option, which would otherwise clash
  // with the --help of the table.
  app.set_help_flag();
  // Words that CLI11 does not know are collected instead of ending the parse, and are reported
  // below in this program's own words. A refused value anywhere on the line is therefore reported
  // ahead of an unknown option.
  app.allow_extras();
  for (const Option& opt : kOptions) {
    const std::string names = std::string(opt.name) == "--help" ? "-h,--help" : opt.name;
    if (opt.takes_value) {
      // trigger_on_parse is what keeps the order of the line: by default CLI11 calls back only
      // after it has read everything. TakeLast allows an option to be repeated, as --sensor and
      // --fault need, and without extra arguments each occurrence takes exactly one value.
      app.add_option_function<std::string>(
             names,
             [&opt, out](const std::string& v) {
               // "--for --fast": the value was left out.
               if (v.starts_with("--")) {
                 // Because of this test no value can begin with two dashes; a file of such a name
                 // has to be written as "./--name".
                 throw Refused{std::string(opt.name) + " needs a value"};
               }
               std::string why;
               if (!opt.apply(v, out, &why)) throw Refused{why};
             })
          ->trigger_on_parse()
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->allow_extra_args(false);
    } else {
      // With the override disabled CLI11 refuses a value on a flag, as in "--fast=1", and the
      // ArgumentMismatch handler below turns that into "takes no value".
      app.add_flag_callback(names,
                            [&opt, out] {
                              std::string why;
                              if (!opt.apply("", out, &why)) throw Refused{why};
                            })
          ->trigger_on_parse()
          ->disable_flag_override();
    }
  }
  // ArgumentMismatch is a kind of ParseError, so its handler has to stand before the general one
  // or it would not be reached.
  try {
    app.parse(argc, argv);
  } catch (const Refused& r) {
    *error = r.why;
    return false;
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string name = option_named_in(e.what());
    const auto opt = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const Option& o) { return name == o.name; });
    *error = name + (opt != std::end(kOptions) && !opt->takes_value ? " takes no value"
                                                                    : " needs a value");
    // "--vcd=": an empty value, which the option's own check explains.
    const bool empty_given = std::any_of(
        argv + 1, argv + argc, [&](const char* a) { return std::string_view(a) == name + "="; });
    // The option's own check runs on a copy, for its message alone, so the caller's options do not
    // change. "--vcd=" thus gives "--vcd needs a file name" in place of the general "--vcd needs a
    // value".
    Options scratch = *out;
    if (empty_given && opt != std::end(kOptions) && opt->takes_value) {
      opt->apply("", &scratch, error);
    }
    return false;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  if (!app.remaining().empty()) {
    // Only the first unknown word is reported. One that starts with a dash is taken for a misspelt
    // option, anything else for a stray argument.
    const std::string extra = app.remaining().front();
    *error = extra.starts_with("-") ? "unknown option '" + extra + "'"
                                    : "'" + extra + "' is not an option (they start with --)";
    return false;
  }
  // Runs after the whole line is read, since these rules compare options that may come in any
  // order.
  const std::string why = check_options(*out);
  if (!why.empty()) {
    *error = why;
    return false;
  }
  place_outputs(out);
  return true;
}

// Returns the reason as text, empty when the options fit together. Sensor numbers of faults were
// tested when each fault was read, but a --sensors after it can shorten the bus: with "--fault
// unplug:2@5 --sensors 1" the fault holds index 1 while one sensor is left, so it is refused here.
std::string check_options(const Options& o) {
  if (!o.junit_file.empty() && o.input_file.empty()) {
    return "--junit reports the checks of an --input script, and there is none";
  }
  using Kind = sim::OneWireFault::Kind;
  const size_t n = o.onewire.sensors.size();
  for (const sim::OneWireFault& f : o.onewire.faults) {
    // These two act on the whole line and name no sensor, so there is no number to test.
    if (f.kind == Kind::kHoldLow || f.kind == Kind::kRelease) continue;
    if (f.sensor < 0 || static_cast<size_t>(f.sensor) >= n) {
      char at[32];
      // %g writes the time without trailing zeros, so 5 s reads "5" and not "5.000000".
      std::snprintf(at, sizeof at, "%g", f.at_s);
      return std::string("a fault at ") + at + " s names sensor " + std::to_string(f.sensor + 1) +
             ", but the bus has " + std::to_string(n) + " (a --sensors after it?)";
    }
  }
  return "";
}

std::string usage(const std::string& program) {
  // The text is raw string pieces joined around the parts that are computed: the program name, the
  // plant's settings and the heap size. The option descriptions are written by hand, so a new row
  // in kOptions needs its lines here as well.
  return "Usage: " + program + R"( [OPTION]...
Runs the station firmware on a simulated LPC1769 board in virtual time: the
operator terminal (UART0, VT100) on this terminal, paced to the wall clock,
with a status line below the firmware's 24-row screen. Ctrl-] quits (Ctrl-C
too); every other key goes to the station.

Running:
  --for SECONDS      run SECONDS of virtual time, then exit
                     (default: run until quit)
  --fast             run as fast as possible instead of in real time
  --speed FACTOR     run FACTOR virtual seconds per wall second (default 1)
  --no-status        no status line
Ports:
  --uart N=ENDPOINT  far end of UARTN (N from 0 to 3); ENDPOINT is
                       stdio       this terminal (keys typed go to the port)
                       stderr      this program's standard error
                       pty         a pseudo-terminal, whose path is printed;
                                   open it with any terminal program
                       file:PATH   a file, written from the start
                       null        nothing connected
  --pty              every UART on a pseudo-terminal of its own (the same as
                     --uart N=pty for N from 0 to 3): use minicom, picocom
                     or screen at 19200 8N1 for the operator terminal, the
                     log and the plot; this terminal keeps the status line
                     and the quit key
  --baud N=RATE      bit rate of UARTN's far end (default 19200); a rate more
                     than 3 % off the port's own garbles bytes, as on a cable
  --console ENDPOINT the firmware's debug console (standard output): stdio,
                     stderr, file:PATH or null
Sessions:
  --input FILE       a script of keys and checks; one entry a line, # for
                     comments:
                       SECONDS BYTES   keys on UART0 at SECONDS since reset
                                       (one blank, then the bytes, with C
                                       escapes such as \r, \e and \x20),
                                       sent at the line's byte rate
                       +SECONDS BYTES  SECONDS after the previous line
                       SECONDS@uartN BYTES  the same on UARTN
                       wait SECONDS
                       break [@uartN] [FRAMES]  the line held low for FRAMES
                                       character times (default 1) at the
                                       line's moment, after the keys before
                       expect screen "TEXT" [within SECONDS]
                       expect log|plot|console|uartN "TEXT" [within SECONDS]
                                       the text in that output since its
                                       last match
                       expect pin power|control|hot|cold = 0|1 [within S]
                       expect pwm|dac|plant|block OP NUMBER [within S]
                                       heater duty in %, DAC code, deg C;
                                       OP one of = != < <= > >=
                       quit            end the run here
                     A check that fails ends the run with status 1 and says
                     what was there instead.
  --junit FILE       the checks of the --input script as a JUnit XML report:
                     a test case per check, named by its line, failed with
                     what was there instead, skipped when not reached
  --record FILE      every key typed here or on a pseudo-terminal, with its
                     virtual time, as an --input script: replayed with the
                     same settings, every port sends the same bytes
Bench:
  --bench FILE       a settings file: sensors, plant, ambient and a time-line
                     of faults (README: "The virtual bench"); options after
                     it override it
  --sensors N        N DS18B20 sensors on the 1-Wire bus, 0 to 8 (default 2:
                     sensor 1 on the plant, sensor 2 on the control block,
                     12 bits); give it before any --sensor
  --sensor I:SETTINGS  sensor I (from 1), SETTINGS a comma-separated list of
                       rom=HEX     its ROM code, 16 hexadecimal digits as the
                                   firmware prints them after "found:",
                                   with a valid CRC byte
                       bits=B      resolution, 9 to 12
                       at=PLACE    plant, block, or a fixed temperature in
                                   degrees C (-55 to 125)
                       conv=F      conversion time as a fraction of the
                                   data sheet's longest (default 0.8)
  --fault KIND@SECONDS  a 1-Wire fault at a virtual time; KIND is
                       unplug:I, plug:I    sensor I leaves or rejoins the bus
                       no-presence:I, presence:I  its presence pulse stops
                                   or comes back
                       bit-errors:I=RATE   each bit it sends is flipped with
                                   probability RATE (0 to 1)
                       hold-low, release   the line is held low, or let go
  --plant KEY=VALUE  a setting of the thermal plant, repeatable: the heater
                     and the cooler (a fan, its conductance to the air in
                     proportion to the DAC level) sit on the control block,
                     which passes heat to the plant; both lose heat to the air
)" + plant_settings_help() +
         R"(
Traces:
  --vcd PATH         value-change dump of the board's 1-bit signals, for
                     PulseView, sigrok-cli or GTKWave: the 1-Wire line
                     "onewire", the outputs power, control, hot and cold, and
                     both lines of each UART (uart0_tx, uart0_rx, ... uart3_rx)
                     bit by bit at their bit times, for sigrok's uart decoder
  --vcd-analog PATH  a second dump with the heater duty in percent
                     (pwm1_1_duty) and the DAC code (dac_code) as vectors, for
                     GTKWave (sigrok's VCD import stops at vectors)
  --vcd-step TIME    time step of the dumps: 1us (default: keeps every edge
                     of the 1-Wire and serial lines, and sigrok decodes it a
                     hundred times faster than at 1ns), 1ns, 10ns, 100us, ...
  --csv PATH         CSV of the plant over virtual time, the columns
                     time_s,plant_c,block_c,power,control,hot,cold,pwm_duty,
                     dac_code,plant_sensor_c,block_sensor_c (outputs as pin
                     levels 0/1, the heater duty on P2.0 in percent, the
                     sensors' last conversions in degrees C)
  --csv-interval S   seconds of virtual time between CSV rows (default 0.5)
  --heap BYTES       make only BYTES of the kernel's )" +
         grouped(kHeapBytes) + R"(-byte heap usable,
                     to watch the firmware run out of it (no mutexes, no PWM,
                     no scheduler)
  --out DIR          put every output given a relative path (the log, plot
                     and console files, the CSV, the traces and the key
                     record) in the folder DIR, made when missing
  --image FILE       run the target image FILE (an ELF file such as
                     build/target/app/tavrel.elf) instruction by instruction
                     instead of the firmware built into the bench; at the end
                     the bench reports each task's stack high-water mark and
                     the C heap, and a HardFault ends the run (status 1)
  --no-debugger      the board has no debugger attached (DHCSR C_DEBUGEN
                     clear): the image's debug console stays silent
  --help             show this help and exit
  --version          show the version and exit

Defaults, in the current folder:
  UART0 operator terminal  stdio (a pseudo-terminal when standard input is
                           not a terminal and there is no --input)
  UART1 (unused)           null
  UART2 system log         file:log.txt
  UART3 StampPlot stream   file:plot.txt
  debug console            file:console.txt

Exit status: 0 when the run ends (--for, quit, Ctrl-]), 1 when a check of
the --input script fails, 2 for a bad command line, settings file or script,
or an output that could not be written (a full disk: which one and why is
said).

Examples:
  )" + program +
         R"( --bench tools/tavrel-sim/examples/classroom.bench --csv bench.csv
  )" + program +
         R"( --pty --record session.keys
  )" + program +
         R"( --fast --for 120 --input session.keys --uart 0=null
)";
}

}  // namespace bench
