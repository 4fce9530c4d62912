/*
 * Holds the simulation back to the wall clock before virtual time advances, and runs the service
 * callback while it waits. Changing speed or pause only clears started_, so the next real-time
 * call anchors wall0_ and virt0_ afresh. A set quit flag ends both waiting loops, and the call
 * then returns as usual.
 */
#include "pacer.h"

#include <time.h>

#include <cmath>

namespace bench {

namespace {

void sleep_until(double wall) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(std::floor(wall));
  ts.tv_nsec = static_cast<long>((wall - std::floor(wall)) * 1e9);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

constexpr double kServiceRealTime = 0.001;  // keys and terminal output every millisecond
constexpr double kServiceFast = 0.010;
constexpr double kSleepSlice = 0.002;  // a key typed while asleep waits at most this long

}  // namespace

double Pacer::wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Pacer::Pacer(double speed, const volatile sig_atomic_t* quit, std::function<void()> service)
    : speed_(speed), quit_(quit), service_(std::move(service)) {}

void Pacer::maybe_service(double wall_now, double every) {
  if (wall_now - last_service_ < every) return;
  last_service_ = wall_now;
  service_();
}

void Pacer::set_speed(double speed) {
  speed_ = speed;
  started_ = false;
}

void Pacer::set_paused(bool paused) {
  paused_ = paused;
  started_ = false;
}

void Pacer::operator()(sim::Cycles now, sim::Cycles next) {
  while (paused_ && *quit_ == 0) {
    const double w = wall_seconds();
    sleep_until(w + kSleepSlice);
    maybe_service(wall_seconds(), kServiceRealTime);
  }
  if (speed_ <= 0) {
    // As fast as possible: look at the clock only now and then.
    if ((++calls_ & 0xFFU) != 0) return;
    // Reached on one call in 256, and even then the service runs only if 10 ms have passed since
    // the last time.
    maybe_service(wall_seconds(), kServiceFast);
    return;
  }
  double w = wall_seconds();
  const auto deadline = [this](sim::Cycles v) {
    return wall0_ + sim::to_seconds(v - virt0_) / speed_;
  };
  // At 0.05 s late the reference stays and the sleep is skipped until the run catches up; at 0.15
  // s late it moves and counts as a resync.
  if (!started_ || w > deadline(now) + kMaxLagSeconds) {
    if (started_) ++resyncs_;
    started_ = true;
    wall0_ = w;
    virt0_ = now;
  }
  const double until = deadline(next);
  if (until - w > kSlackSeconds) {
    while (w < until && *quit_ == 0) {
      // Short slices let the loop see *quit and run the service during a long idle jump.
      sleep_until(std::fmin(until, w + kSleepSlice));
      w = wall_seconds();
      maybe_service(w, kServiceRealTime);
    }
  }
  maybe_service(w, kServiceRealTime);
}

}  // namespace bench
