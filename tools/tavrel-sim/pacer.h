// Paces virtual time for the bench: in real time (times a speed factor) by
// sleeping to absolute wall-clock deadlines, or as fast as possible. Either
// way it calls the bench's service (keys typed, output written out, the
// status line) every few wall milliseconds.
//
// Real time: virtual time v is due at wall0 + (v - virt0) / speed. The pacer
// sleeps only when the run is more than kSlackSeconds ahead, so a firmware
// that idles in its polls costs a few hundred wake-ups a second. A run that
// falls behind catches up flat out, but by no more than kMaxLagSeconds: a
// host that stalls longer (a stopped process, a loaded machine) takes the
// present as the new reference, so the bench neither races nor freezes.
#pragma once

#include <csignal>
#include <functional>

#include "board.h"

namespace bench {

class Pacer {
 public:
  // `speed` virtual seconds per wall second, 0 for as fast as possible; the
  // pacer stops sleeping once *quit is set.
  Pacer(double speed, const volatile sig_atomic_t* quit, std::function<void()> service);
  // Board::Pacer: virtual time is about to move from `now` to `next`.
  void operator()(sim::Cycles now, sim::Cycles next);

  // Changed while running: the present becomes the new reference.
  void set_speed(double speed);
  double speed() const { return speed_; }
  // While paused virtual time stands still; the service still runs.
  void set_paused(bool paused);
  bool paused() const { return paused_; }

  static constexpr double kMaxLagSeconds = 0.1;
  static constexpr double kSlackSeconds = 0.002;
  // Times the reference was moved because the run fell too far behind.
  unsigned resyncs() const { return resyncs_; }

  static double wall_seconds();

 private:
  void maybe_service(double wall_now, double every);

  double speed_;
  const volatile sig_atomic_t* quit_;
  std::function<void()> service_;
  bool started_ = false;
  bool paused_ = false;
  double wall0_ = 0;
  sim::Cycles virt0_ = 0;
  double last_service_ = 0;
  unsigned calls_ = 0;
  unsigned resyncs_ = 0;
};

}  // namespace bench
