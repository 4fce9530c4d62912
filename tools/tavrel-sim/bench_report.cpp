// The words at the end of a run, the JUnit report and the replay line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FreeRTOSConfig.h"
#include "bench.h"
#include "bench_words.h"
#include "junit.h"

namespace bench {

using sim::EndpointSpec;

int Bench::report() {
  say("stopped at " + time_text(station_->board().now()) + " of virtual time (" + reason_ + ")");
  for (int n = 0; n < 4; ++n) {
    const EndpointSpec& e = opts_.uart[static_cast<size_t>(n)];
    if (e.kind == EndpointSpec::Kind::kNull && n == 1) continue;
    std::fprintf(stderr, "  UART%d %-18s %s\n", n, kPortRoles[n],
                 where(e, station_->pty_path(n)).c_str());
  }
  std::fprintf(stderr, "  %-24s %s\n", "debug console", where(opts_.console, "").c_str());
  if (!opts_.csv_path.empty()) {
    std::fprintf(stderr, "  %-24s %s\n", "CSV trace", absolute(opts_.csv_path).c_str());
  }
  if (!opts_.vcd_path.empty()) {
    std::fprintf(stderr, "  %-24s %s\n", "VCD trace", absolute(opts_.vcd_path).c_str());
  }
  if (!opts_.vcd_analog_path.empty()) {
    std::fprintf(stderr, "  %-24s %s\n", "VCD analogue values",
                 absolute(opts_.vcd_analog_path).c_str());
  }
  if (recorder_.is_open()) {
    std::fprintf(stderr, "  %-24s %s (%llu lines)\n", "keys recorded",
                 absolute(opts_.record_file).c_str(),
                 static_cast<unsigned long long>(recorder_.lines()));
  }
  if (!term_.notes().empty()) std::fputs(term_.notes().c_str(), stderr);

  // The sensors' count of the master's timing faults: quiet when there are none.
  const sim::OneWireViolations v = station_->onewire().violations();
  if (v.total() != 0) {
    // Named after the injected faults that were in force when they came:
    // with none, they are the firmware's own.
    std::string cause;
    bool unexplained = false;
    for (const std::string& f : violation_faults_) {
      if (f.empty()) {
        unexplained = true;
      } else {
        cause += (cause.empty() ? "" : "; ") + f;
      }
    }
    if (!cause.empty()) {
      cause = std::string(unexplained ? "; some" : "; all") +
              " while injected faults were in force: " + cause;
    }
    std::fprintf(stderr,
                 "%s: 1-Wire timing violations seen by the sensors: reset too short %llu, "
                 "slot too short %llu, recovery too short %llu, bad write pulse %llu%s\n",
                 kProgram, static_cast<unsigned long long>(v.reset_too_short),
                 static_cast<unsigned long long>(v.slot_too_short),
                 static_cast<unsigned long long>(v.recovery_too_short),
                 static_cast<unsigned long long>(v.bad_write_pulse), cause.c_str());
  }
  // The start-up takes no notice of a refused allocation (its mutexes, the
  // PWM block or a task are then missing): say so, or nobody would know.
  if (const size_t refused = station_->kernel_heap_failures(); refused != 0) {
    say("the kernel heap ran out: " + std::to_string(refused) + " allocation" +
        (refused == 1 ? " was" : "s were") + " refused (heap of " +
        std::to_string(opts_.heap_bytes ? *opts_.heap_bytes : size_t{configTOTAL_HEAP_SIZE}) +
        " bytes)");
  }
  int status = 0;
  if (image_) {
    std::fputs(image_->report().c_str(), stderr);
    status = image_->exit_status();
  }
  write_junit();
  if (session_ && session_->state() == Session::State::kFailed) {
    std::string failure = session_->failure();
    while (!failure.empty() && failure.back() == '\n') failure.pop_back();
    say("check failed: " + failure);
    if (status == 0) status = kCheckFailed;
  }
  // Lost output outweighs a failed check: the run's record is incomplete.
  for (const std::string& f : failures_said_) say(f + " (output lost)");
  if (!failures_said_.empty()) status = kUsage;
  return status;
}

void Bench::write_junit() {
  if (opts_.junit_file.empty() || !session_) return;
  const std::string xml =
      junit_report(opts_.input_file, session_->checks(), sim::to_seconds(station_->board().now()));
  sim::OutputStatus status("the JUnit report " + opts_.junit_file);
  std::FILE* f = std::fopen(opts_.junit_file.c_str(), "w");
  if (f == nullptr) {
    status.fail(errno);
  } else {
    if (std::fwrite(xml.data(), 1, xml.size(), f) != xml.size()) status.fail(errno);
    if (std::fclose(f) != 0) status.fail(errno);
  }
  if (status.failed()) {
    failures_said_.push_back(status.message());
  } else {
    std::fprintf(stderr, "  %-24s %s\n", "JUnit report", absolute(opts_.junit_file).c_str());
  }
}

// The command line that replays a recorded session: this one without
// --record and --out, the keys from the record, the outputs in a folder of
// their own so that the recorded run's stay as they are.
std::string Bench::replay_command() const {
  std::string s = kProgram;
  for (int i = 1; i < argc_; ++i) {
    const std::string a = argv_[i];
    if (a == "--record" || a == "--out") {
      ++i;
      continue;
    }
    if (a.starts_with("--record=") || a.starts_with("--out=")) continue;
    s += " " + a;
  }
  std::string folder = opts_.record_file;
  const size_t dot = folder.rfind('.');
  if (dot != std::string::npos && dot > folder.rfind('/') + 1) folder.resize(dot);
  return s + " --input " + opts_.record_file + " --out " + folder + "-replay";
}

}  // namespace bench
