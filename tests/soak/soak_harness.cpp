#include "soak_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace soak {

namespace {

constexpr double kTickWrapS = 4294967.296;  // 2^32 ticks as the log prints them (ms)

// The spacing of single-precision floats around `seconds`.
double sys_time_ulp(double seconds) {
  return std::ldexp(1.0, std::ilogb(std::max(seconds, 1.0)) - 23);
}

sim::StationConfig config() {
  sim::StationConfig cfg;
  cfg.serial.console.kind = sim::EndpointSpec::Kind::kNull;
  return cfg;
}

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Soak::Soak() : st_(config()) {
  st_.console().tap([this](std::string_view s) { on_console(s); });
}

void Soak::run(double s) {
  const double end = now() + s;
  while (now() < end - 1e-9) {
    st_.run_for(sim::seconds(std::min(0.1, end - now())));
    consume();
  }
}

void Soak::key(const char* k, double settle) {
  st_.port(0).send(k);
  run(settle);
}

bool Soak::wait_screen(const char* text, double limit) {
  // The title row tells the menu and the modes apart.
  for (int tenths = 0; tenths < limit * 10; ++tenths) {
    if (screen_.row(6).rfind(text, 0) == 0) return true;
    run(0.1);
  }
  return screen_.row(6).rfind(text, 0) == 0;
}

bool Soak::at_rest() {
  auto& pins = st_.board().pins();
  return !pins.level(0, 22) && !pins.level(2, 11) && !pins.level(2, 12) && !pins.level(2, 13) &&
         st_.dac().code() == 0 && st_.pwm().pin_duty(1) == 0.0;
}

void Soak::round() {
  auto expect = [this](bool ok, const char* what) {
    if (!ok) {
      ++faults;
      if (fault_notes.size() < 10) {
        fault_notes.push_back(std::string(what) + " at " + std::to_string(now()) + " s" +
                              (fault_notes.empty() ? "\n" + screen_.dump() : ""));
      }
    }
  };
  auto leave = [&](const char* what) {
    key("x", 1.0);
    expect(at_rest(), what);
    expect(wait_screen("Menu principal", 4), "menu after a mode");
  };
  key("m", 1.0);
  expect(wait_screen("Menu control manual", 3), "manual mode");
  for (const char* k : {"p", "o", "h", "L", "L", "M", "M", "c", "n", "k", "b", "J", "h"}) key(k);
  expect(st_.board().pins().level(2, 11), "manual: Control on");
  leave("manual: outputs at rest after x");

  for (const char* mode : {"o", "b"}) {
    key(mode, 1.0);
    expect(wait_screen(mode[0] == 'o' ? "Menu control On / Off" : "Menu control Bandas", 3),
           "on/off or band mode");
    key("L");
    key(" ", 3.0);
    expect(st_.board().pins().level(0, 22), "closed loop: Power on after start");
    key("l");
    key("J", 2.0);
    key(" ", 1.0);
    expect(at_rest(), "closed loop: outputs at rest after stop");
    leave("closed loop: outputs at rest after x");
  }

  key("p", 1.0);
  expect(wait_screen("Menu control PID", 3), "PID mode");
  for (int i = 0; i < 2; ++i) {
    key("L");
    key(" ", 4.0);
    key(" ", 1.0);
    expect(at_rest(), "PID: outputs at rest after stop");
  }
  leave("PID: outputs at rest after x");
  ++rounds;
}

void Soak::on_console(std::string_view s) {
  console_.append(s);
  size_t nl;
  while ((nl = console_.find('\n')) != std::string::npos) {
    const std::string line = console_.substr(0, nl);
    console_.erase(0, nl + 1);
    if (line.rfind("Error Sensor", 0) == 0) {
      if (sensor_errors++ < 5) error_notes.push_back(line + " at " + std::to_string(now()) + " s");
      if (line == last_error_) ++repeated_errors;
      cycle_errors_.push_back(line);
    }
    if (line.rfind("Temperature #1:", 0) == 0 && line.find('.') != std::string::npos) {
      cycle_times.push_back(now());
      // The same failure in two cycles running: the sensor did not recover.
      last_error_ = cycle_errors_.size() == 1 ? cycle_errors_.front() : std::string();
      cycle_errors_.clear();
    }
  }
}

void Soak::consume() {
  sim::BufferEndpoint* term = st_.buffer(0);
  for (const auto& r : term->received()) screen_.feed(r.byte);
  term->clear();
  st_.buffer(3)->clear();

  sim::BufferEndpoint* lp = st_.buffer(2);
  for (const auto& r : lp->received()) {
    log_text_.push_back(static_cast<char>(r.byte));
    log_times_.push_back(sim::to_seconds(r.start));
  }
  lp->clear();
  // Entries complete up to the start of the last header seen.
  static const std::string kHead = "\r\nLog Uart";
  size_t last = log_text_.rfind(kHead);
  if (last == std::string::npos || last == 0) return;
  size_t pos = log_text_.find(kHead);
  while (pos != std::string::npos && pos < last) {
    const size_t next = log_text_.find(kHead, pos + 1);
    parse_entry(pos, next);
    pos = next;
  }
  log_text_.erase(0, last);
  log_times_.erase(log_times_.begin(), log_times_.begin() + static_cast<long>(last));
}

void Soak::parse_entry(size_t pos, size_t next) {
  Entry e{log_times_[pos], 0, 0, 0, false};
  int port = 0;
  int baud = 0;
  unsigned number = 0;
  int used = 0;
  const std::string text = log_text_.substr(pos, next - pos);
  if (std::sscanf(text.c_str(), "\r\nLog Uart%d @%d #: %u, SysTime: %lfs, LastCall: %lfs\r\n%n",
                  &port, &baud, &number, &e.sys_time, &e.last_call, &used) != 5 ||
      used == 0) {
    if (bad_log.empty()) bad_log = text;
    return;
  }
  e.number = number;
  e.heartbeat = static_cast<size_t>(used) == text.size();
  log.push_back(e);
}

double run_script(Soak& s, double seconds, const std::function<void()>& sample) {
  const double wall0 = wall_seconds();
  s.run(3.0);
  double last_sample = -1.0;
  while (s.now() < seconds) {
    s.round();
    if (s.now() >= 60.0 && (last_sample < 0 || s.now() - last_sample >= 60.0)) {
      last_sample = s.now();
      sample();
    }
  }
  s.run(2.0);
  sample();
  return wall_seconds() - wall0;
}

void check_outside(Soak& s, double wall) {
  for (const std::string& n : s.fault_notes) std::printf("soak: script: %s\n", n.c_str());
  // The script.
  EXPECT_EQ(s.faults, 0U) << (s.fault_notes.empty() ? "" : s.fault_notes.front());
  EXPECT_GT(s.rounds, 0U);

  // The log: numbered without gaps, LastCall the step of SysTime.
  EXPECT_EQ(s.bad_log, "");
  ASSERT_GT(s.log.size(), 10U);
  size_t wraps = 0;
  double worst_last_call = 0;
  for (size_t i = 0; i < s.log.size(); ++i) {
    EXPECT_EQ(s.log[i].number, s.log.front().number + i) << "entry at " << s.log[i].t << " s";
    if (i == 0) continue;
    double step = s.log[i].sys_time - s.log[i - 1].sys_time;
    if (step < 0) {
      step += kTickWrapS;
      ++wraps;
    }
    // SysTime is a float of seconds: near 2^32 ticks it counts in steps of
    // up to 0.5 s, while LastCall stays exact to 0.01 s. Either end of the
    // step may carry that rounding (across the wrap, the one before it).
    const double ulp = sys_time_ulp(std::max(s.log[i].sys_time, s.log[i - 1].sys_time));
    const double miss = std::fabs(step - s.log[i].last_call) - 2 * ulp;
    if (miss >= 0.0151) {
      EXPECT_LT(miss, 0.0151) << "entry " << s.log[i].number << " SysTime " << s.log[i].sys_time
                              << " LastCall " << s.log[i].last_call << " after SysTime "
                              << s.log[i - 1].sys_time;
    }
    worst_last_call = std::max(worst_last_call, miss);
  }
  EXPECT_LT(worst_last_call, 0.0151);  // both printed to 0.01 s
  EXPECT_EQ(s.log.front().number, 1U);

  // The heartbeat: after the first minute its entries come 899 ticks and the
  // header's sending apart (SysTime steps), and the period seen on the wire
  // does not drift.
  std::vector<double> steps;
  std::vector<double> periods;
  double worst_ulp = 0;
  const Entry* prev = nullptr;
  for (const Entry& e : s.log) {
    if (!e.heartbeat) continue;
    if (prev != nullptr && prev->t >= 60.0) {
      // SysTime steps only where the float resolves them to a few ms; the
      // period on the wire is measured everywhere.
      const double ulp = sys_time_ulp(std::max(e.sys_time, prev->sys_time));
      if (ulp < 0.004) {
        worst_ulp = std::max(worst_ulp, ulp);
        steps.push_back(std::fmod(e.sys_time - prev->sys_time + kTickWrapS, kTickWrapS));
      }
      periods.push_back(e.t - prev->t);
    }
    prev = &e;
  }
  ASSERT_GT(periods.size(), 10U);
  ASSERT_FALSE(steps.empty());
  const auto [smin, smax] = std::minmax_element(steps.begin(), steps.end());
  const auto [pmin, pmax] = std::minmax_element(periods.begin(), periods.end());
  const size_t q = periods.size() / 4;
  double first = 0;
  double last = 0;
  for (size_t i = 0; i < q; ++i) {
    first += periods[i] / static_cast<double>(q);
    last += periods[periods.size() - 1 - i] / static_cast<double>(q);
  }
  // Both ends of a step are rounded to the float's spacing there (up to
  // 4 ms in the steps kept), then printed to 0.01 s.
  EXPECT_GE(*smin, 0.899 - 0.0051 - 2 * worst_ulp);
  EXPECT_LE(*smax, 0.899 + 0.12 + 2 * worst_ulp +
                       0.01);  // the header at 19200 bit/s, a menu entry, the other tasks
  // No drift: the heartbeat's period (899 ticks plus its header and the
  // other tasks' turns) averages the same at the start and at the end, to
  // within what the script's mix of screen traffic moves it (a few ms).
  EXPECT_LT(std::fabs(last - first), 0.005);

  // Acquisition: no cycle longer than 2 s; a failed reading is rare and the
  // next cycle reads that sensor again.
  EXPECT_LT(s.sensor_errors * 20, s.cycle_times.size())
      << (s.error_notes.empty() ? "" : s.error_notes.front());
  EXPECT_EQ(s.repeated_errors, 0U);
  for (const std::string& n : s.error_notes) std::printf("soak: %s\n", n.c_str());
  double worst_cycle = 0;
  for (size_t i = 1; i < s.cycle_times.size(); ++i) {
    worst_cycle = std::max(worst_cycle, s.cycle_times[i] - s.cycle_times[i - 1]);
  }
  EXPECT_LT(worst_cycle, 2.0);

  std::printf(
      "soak: %.0f virtual s in %.1f wall s (%.0fx), %llu rounds, %zu log entries, "
      "%zu tick wraps, %zu cycles (longest %.3f s)\n",
      s.now(), wall, s.now() / wall, static_cast<unsigned long long>(s.rounds), s.log.size(), wraps,
      s.cycle_times.size(), worst_cycle);
  std::printf(
      "soak: heartbeat SysTime step %.3f..%.3f s, on the wire %.4f..%.4f s (mean of "
      "the first quarter %.5f, of the last %.5f), worst LastCall error %.4f s, "
      "%llu sensor errors\n",
      *smin, *smax, *pmin, *pmax, first, last, worst_last_call,
      static_cast<unsigned long long>(s.sensor_errors));
  const sim::OneWireViolations v = s.station().onewire().violations();
  std::printf(
      "soak: 1-Wire timing violations seen by the sensors: %llu (reset %llu, slot %llu, "
      "recovery %llu, write pulse %llu)\n",
      static_cast<unsigned long long>(v.total()),
      static_cast<unsigned long long>(v.reset_too_short),
      static_cast<unsigned long long>(v.slot_too_short),
      static_cast<unsigned long long>(v.recovery_too_short),
      static_cast<unsigned long long>(v.bad_write_pulse));
}

}  // namespace soak
