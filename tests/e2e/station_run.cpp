/*
 * Steps the simulated station through virtual time in 0.1 s slices and replays its terminal bytes
 * into the screen model that the waits and tests read.
 */
#include "station_run.h"

void StationRun::refresh() {
  const auto& rx = st_.buffer(0)->received();
  // fed_ persists between calls, so no byte is fed to the screen twice.
  for (; fed_ < rx.size(); ++fed_) screen_.feed(rx[fed_].byte);
}

bool StationRun::run_until_screen(const std::string& text, double limit) {
  const double end = now() + limit;
  while (now() < end) {
    if (screen().contains(text)) return true;
    run(0.1);
  }
  // Catches text drawn during the last step; with a limit of 0 this is the only check.
  return screen().contains(text);
}

bool StationRun::run_until_log(const std::string& text, double limit) {
  const double end = now() + limit;
  while (now() < end) {
    // Searches the whole log, so text logged before the call matches at once.
    if (log().find(text) != std::string::npos) return true;
    run(0.1);
  }
  return log().find(text) != std::string::npos;
}

std::string StationRun::console() {
  return st_.console().text();
}

sim::StationConfig fixed_sensors(double plant_c, double block_c) {
  sim::StationConfig cfg;
  cfg.onewire.sensors = sim::default_sensors();
  cfg.onewire.sensors.at(0).place = sim::SensorSetup::Place::kFixed;
  cfg.onewire.sensors.at(0).celsius = plant_c;
  cfg.onewire.sensors.at(1).place = sim::SensorSetup::Place::kFixed;
  cfg.onewire.sensors.at(1).celsius = block_c;
  return cfg;
}
