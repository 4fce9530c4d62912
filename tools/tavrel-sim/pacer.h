// Paces virtual time for the bench: in real time (times a speed factor) by
// sleeping to absolute wall-clock deadlines, or as fast as possible. Either
// way it sends what was typed on terminal and pseudo-terminal ends and
// writes out buffered output every few wall milliseconds.
#pragma once

#include <csignal>

#include "station.h"

namespace bench {

class Pacer {
 public:
  // `speed` virtual seconds per wall second, 0 for as fast as possible; the
  // pacer stops sleeping once *quit is set.
  Pacer(sim::Station& station, double speed, const volatile sig_atomic_t* quit);
  // Board::Pacer: virtual time is about to move from `now` to `next`.
  void operator()(sim::Cycles now, sim::Cycles next);

  // Farthest the bench may fall behind the wall clock before it gives up
  // catching up and takes the present as the new reference.
  static constexpr double kMaxLagSeconds = 0.1;

 private:
  void service(double wall_now);

  sim::Station& st_;
  double speed_;
  const volatile sig_atomic_t* quit_;
  bool started_ = false;
  double wall0_ = 0;
  sim::Cycles virt0_ = 0;
  double last_service_ = 0;
  unsigned calls_ = 0;
};

}  // namespace bench
