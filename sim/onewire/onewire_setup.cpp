/*
 * Supplies the default pair of sensors and turns a configuration into a working bus. Sensors are
 * added before the faults are planned, because a fault names its sensor by position in the
 * configured list. The faults then act on their own as virtual time passes.
 */
#include "onewire_setup.h"

#include "../core/board.h"

namespace sim {

std::vector<SensorSetup> default_sensors() {
  // The plant's code has a 0 where the two first differ (bit 0 of byte 1),
  // so the search finds it first and the firmware takes it as sensor 1.
  SensorSetup plant;
  plant.rom = make_rom(kDs18b20Family, 0x0316A2C4E1F6ULL);
  plant.place = SensorSetup::Place::kPlant;
  plant.celsius = 21.5;
  SensorSetup block;
  block.rom = make_rom(kDs18b20Family, 0x0316A2C4E1F7ULL);
  block.place = SensorSetup::Place::kBlock;
  block.celsius = 22.0;
  return {plant, block};
}

OneWireConfig default_onewire() {
  OneWireConfig c;
  c.sensors = default_sensors();
  return c;
}

uint64_t extra_sensor_rom(int index) {
  // The index enters at ROM byte 5: index 1 gives serial 0x0A0100C4E1F7. ROM byte 1 stays 0xF7, as
  // in the block's code, so a search taking 0 first still finds the plant's sensor before it.
  return make_rom(kDs18b20Family, 0x0A0000C4E1F7ULL + (static_cast<uint64_t>(index) << 32));
}

std::unique_ptr<OneWireBus> build_onewire(Board& b, const OneWireConfig& config,
                                          std::function<double()> plant_c,
                                          std::function<double()> block_c) {
  auto bus = std::make_unique<OneWireBus>(b);
  for (const SensorSetup& s : config.sensors) {
    Ds18b20& d = bus->add_sensor(s.rom);
    d.set_resolution(s.resolution);
    d.set_conversion_fraction(s.conversion_fraction);
    d.set_timing(s.timing);
    d.set_temperature(s.celsius);
    // Comes after set_temperature(), which drops any source; an empty function leaves the fixed
    // value in force.
    if (s.place == SensorSetup::Place::kPlant && plant_c) d.set_temperature_source(plant_c);
    if (s.place == SensorSetup::Place::kBlock && block_c) d.set_temperature_source(block_c);
  }
  OneWireBus* const bp = bus.get();
  for (const OneWireFault& f : config.faults) {
    // Holding or releasing the line involves no sensor, so the index is not checked. It counts
    // from 0, the message from 1: index 2 on a bus of two reports sensor 3.
    if (f.kind != OneWireFault::Kind::kHoldLow && f.kind != OneWireFault::Kind::kRelease &&
        (f.sensor < 0 || static_cast<size_t>(f.sensor) >= bp->size())) {
      fatal("1-Wire fault for sensor " + std::to_string(f.sensor + 1) + ", but the bus has " +
            std::to_string(bp->size()));
    }
    // The fault is copied, so the alarm does not depend on the configuration's lifetime; returning
    // the unique_ptr does not move the bus, so the raw pointer holds.
    bus->at(seconds(f.at_s), [bp, f] {
      switch (f.kind) {
        case OneWireFault::Kind::kUnplug:
          bp->sensor(static_cast<size_t>(f.sensor)).set_unplugged(true);
          break;
        case OneWireFault::Kind::kPlug:
          bp->sensor(static_cast<size_t>(f.sensor)).set_unplugged(false);
          break;
        case OneWireFault::Kind::kHoldLow:
          bp->set_held_low(true);
          break;
        case OneWireFault::Kind::kRelease:
          bp->set_held_low(false);
          break;
        case OneWireFault::Kind::kNoPresence:
          bp->sensor(static_cast<size_t>(f.sensor)).set_no_presence(true);
          break;
        case OneWireFault::Kind::kPresence:
          bp->sensor(static_cast<size_t>(f.sensor)).set_no_presence(false);
          break;
        case OneWireFault::Kind::kBitErrors:
          bp->sensor(static_cast<size_t>(f.sensor)).set_bit_error_rate(f.rate, f.seed);
          break;
      }
    });
  }
  return bus;
}

}  // namespace sim
