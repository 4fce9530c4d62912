#pragma once

#include "station.h"

// The benchmarks' station: UART0 a test buffer for the keys, the other ports
// and the debug console nowhere.
inline sim::StationConfig benchmark_station_config() {
  sim::StationConfig config;
  using Kind = sim::EndpointSpec::Kind;
  for (size_t i = 1; i < config.serial.ports.size(); ++i) config.serial.ports[i].kind = Kind::kNull;
  config.serial.console.kind = Kind::kNull;
  return config;
}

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
