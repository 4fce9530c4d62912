#pragma once

#include "station.h"

// The benchmarks' operator session: the PID screen, the setpoint ten steps
// up, control started, then the station left to run until `end_s` virtual
// seconds.
inline void run_pid_session(sim::Station& station, double end_s) {
  station.run_until(sim::seconds(3));
  station.port(0).send("p");
  station.run_until(sim::seconds(5));
  for (int i = 0; i < 10; ++i) {
    station.port(0).send("L");
    station.run_until(station.board().now() + sim::ms(150));
  }
  station.port(0).send(" ");
  station.run_until(sim::seconds(end_s));
}
