/*
 * Builds the peripheral models around one board, boots the firmware on it and collects the
 * outputs' buffered data and failures. The build steps depend on earlier ones: the plant takes the
 * PWM and DAC models, the 1-Wire setup is given readings of the plant, and the traces dereference
 * the plant, the actuators and the bus. A step that cannot open its output does not end
 * construction; error_ keeps the first message and ok() turns false. After boot(), the run calls
 * advance virtual time and flush() writes out what is buffered.
 */
#include "station.h"

#include "firmware_seam.h"
#include "output_trace.h"

namespace sim {

Station::Station(const StationConfig& config) : config_(config) {
  build_serial();
  build_timers();
  build_actuators();
  build_onewire();
  build_trace();  // last: every family's signals exist
}

Station::~Station() {
  // The body runs before the members are destroyed, so the ports, console and traces still exist
  // to be flushed.
  flush();
}

void Station::boot() {
  // The heap limit is set in the firmware's context at reset, before main
  // makes its first kernel call.
  const std::optional<size_t> heap = config_.kernel.heap_bytes;
  board_.set_backend(&native_);
  booted_native_ = true;
  // The lambda holds its own copy of the optional, so it does not depend on this frame; an unset
  // value leaves the heap unrestricted.
  board_.boot([heap] {
    if (heap) vPortHeapRestrict(*heap);
    host_reset_entry();
  });
}

// ---- Serial ----

void Station::build_serial() {
  for (int n = 0; n < 4; ++n) {
    const size_t i = static_cast<size_t>(n);
    const EndpointSpec& spec = config_.serial.ports[i];
    uarts_[i] = std::make_unique<UartModel>(board_, n);
    std::string why;
    ports_[i] = make_endpoint(board_, uart_info(n).name, spec, &pty_paths_[i], &why);
    if (!why.empty() && error_.empty()) error_ = why;
    // A failed open leaves a different endpoint in the port, so the cast needs both a buffer spec
    // and an empty message; otherwise buffers_[i] stays null.
    if (why.empty() && spec.kind == EndpointSpec::Kind::kBuffer) {
      buffers_[i] = static_cast<BufferEndpoint*>(ports_[i].get());
    }
    ports_[i]->attach(*uarts_[i]);
  }
  std::string why;
  console_ = std::make_unique<Console>(config_.serial.console, &why);
  if (!why.empty() && error_.empty()) error_ = why;
}

void Station::poll_inputs() {
  for (auto& p : ports_) p->poll_input();
}

void Station::flush() {
  for (auto& p : ports_) p->flush();
  console_->flush();
  if (csv_) csv_->flush();
  if (vcd_) vcd_->flush();
  if (vcd_analog_) vcd_analog_->flush();
}

size_t Station::kernel_heap_failures() const {
  return booted_native_ ? xPortGetFailedAllocationCount() : 0;
}

std::vector<std::string> Station::output_failures() const {
  std::vector<const OutputStatus*> all;
  for (const auto& p : ports_) all.push_back(&p->output_status());
  all.push_back(&console_->output_status());
  if (csv_) all.push_back(&csv_->output_status());
  if (vcd_) all.push_back(&vcd_->output_status());
  if (vcd_analog_) all.push_back(&vcd_analog_->output_status());
  std::vector<std::string> out;
  for (const OutputStatus* s : all) {
    if (s->failed()) out.push_back(s->message());
  }
  return out;
}

}  // namespace sim

// ---- TIMER1 ----

namespace sim {

void Station::build_timers() {
  timer1_ = std::make_unique<TimerModel>(board_, 1);
}

// ---- Actuators ----

void Station::build_actuators() {
  pwm_ = std::make_unique<PwmModel>(board_);
  dac_ = std::make_unique<DacModel>(board_);
  plant_ = std::make_unique<PlantModel>(board_, *pwm_, *dac_, config_.plant);
}

}  // namespace sim

// ---- 1-Wire bus ----

namespace sim {

void Station::build_onewire() {
  // The lambdas go through this at call time, so they yield the plant's current temperatures and
  // need plant_ built before the first call.
  onewire_ = sim::build_onewire(
      board_, config_.onewire, [this] { return plant_->plant_c(); },
      [this] { return plant_->block_c(); });
}

}  // namespace sim

// ---- Traces ----

namespace sim {

void Station::build_trace() {
  build_csv();
  build_vcd();
  build_vcd_analog();
}

void Station::build_vcd() {
  if (config_.trace.vcd_path.empty()) return;
  std::string error;
  vcd_ = std::make_unique<VcdWriter>(board_, config_.trace.vcd_path, &error,
                                     config_.trace.vcd_step_ps);
  // After a failed open the writer stays in place without signals, so vcd() is not null and
  // flush() still reaches it.
  if (!error.empty()) {
    if (error_.empty()) error_ = error;
    return;
  }
  vcd_->trace_net(onewire_->net());
  trace_output_pins(*vcd_, board_);
  for (int n = 0; n < 4; ++n) {
    const std::string line = "uart" + std::to_string(n);
    vcd_->trace_serial(uart(n).tx_wire(), line + "_tx");
    vcd_->trace_serial(uart(n).rx_wire(), line + "_rx");
  }
}

void Station::build_vcd_analog() {
  if (config_.trace.vcd_analog_path.empty()) return;
  std::string error;
  vcd_analog_ = std::make_unique<VcdWriter>(board_, config_.trace.vcd_analog_path, &error,
                                            config_.trace.vcd_step_ps);
  if (!error.empty()) {
    if (error_.empty()) error_ = error;
    return;
  }
  trace_output_values(*vcd_analog_, *pwm_, *dac_);
}

// The CSV's own columns, then the last conversion of the first sensor on the
// plant and of the first on the block, as the firmware reads them.
void Station::build_csv() {
  if (config_.trace.csv_path.empty()) return;
  csv_ = std::make_unique<CsvTrace>(board_, *plant_, *pwm_, *dac_);
  const auto& sensors = config_.onewire.sensors;
  for (SensorSetup::Place place : {SensorSetup::Place::kPlant, SensorSetup::Place::kBlock}) {
    for (size_t i = 0; i < sensors.size(); ++i) {
      if (sensors[i].place != place) continue;
      Ds18b20& sensor = onewire_->sensor(i);
      // The register counts sixteenths of a degree in 16-bit two's complement: 0x0191 is 401, or
      // 25.0625, and 0xFF5E is -162, or -10.125. The captured sensor belongs to the bus, which is
      // declared before csv_ and so destroyed after it.
      csv_->add_column(
          place == SensorSetup::Place::kPlant ? "plant_sensor_c" : "block_sensor_c",
          [&sensor] { return static_cast<int16_t>(sensor.temperature_register()) / 16.0; }, "%.4f");
      break;
    }
  }
  std::string error;
  if (!csv_->open(config_.trace.csv_path, &error)) {
    if (error_.empty()) error_ = error;
    csv_.reset();
    return;
  }
  csv_->start(config_.trace.csv_interval);
}

}  // namespace sim
