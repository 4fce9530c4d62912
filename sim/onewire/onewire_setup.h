// The 1-Wire part of a simulated station as settings: the sensors on the
// bus (ROM code, resolution, where each one sits) and the faults planned at
// virtual times; build_onewire() makes the bus from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "onewire_bus.h"

namespace sim {

struct SensorSetup {
  enum class Place { kFixed, kPlant, kBlock };
  uint64_t rom = 0;
  int resolution = 12;
  Place place = Place::kFixed;
  double celsius = 25.0;             // kFixed; also the reading where no plant is modelled
  double conversion_fraction = 0.8;  // of the data sheet's maximum conversion time
  Ds18b20Timing timing{};            // the sensor's own slot timing
};

struct OneWireFault {
  enum class Kind { kUnplug, kPlug, kHoldLow, kRelease, kNoPresence, kPresence, kBitErrors };
  Kind kind = Kind::kUnplug;
  double at_s = 0;    // virtual seconds since reset
  int sensor = 0;     // index into the sensors, for the sensor faults
  double rate = 0;    // kBitErrors: probability that a reply bit is flipped
  uint64_t seed = 1;  // kBitErrors
};

struct OneWireConfig {
  std::vector<SensorSetup> sensors;
  std::vector<OneWireFault> faults;
};

// The station's bench: two 12-bit sensors of family 0x28 with distinct ROM
// codes, the first on the plant and the second on the control block.
std::vector<SensorSetup> default_sensors();
OneWireConfig default_onewire();
// The ROM code of an extra sensor number `index` (family 0x28, valid CRC).
uint64_t extra_sensor_rom(int index);

// The bus on P0.21 with its sensors and planned faults. `plant_c` and
// `block_c` give the temperatures of the sensors placed on the plant and on
// the block; where one is empty those sensors read their fixed value.
std::unique_ptr<OneWireBus> build_onewire(Board& b, const OneWireConfig& config,
                                          std::function<double()> plant_c = nullptr,
                                          std::function<double()> block_c = nullptr);

}  // namespace sim
