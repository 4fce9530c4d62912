#include "station.h"

extern "C" void host_reset_entry(void);

namespace sim {

Station::Station(const StationConfig& config) : config_(config) {
  build_serial();
  build_timers();
  build_actuators();
  build_onewire();
  build_trace();  // last: every family's signals exist
}

Station::~Station() {
  flush();
}

void Station::boot() {
  board_.boot([] { host_reset_entry(); });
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
}

}  // namespace sim

// ---- 1-Wire bus ----

namespace sim {

void Station::build_onewire() {
  // Sensors placed on the plant or the block read their fixed value until
  // the station models the plant and passes its temperatures here.
  onewire_ = sim::build_onewire(board_, config_.onewire);
}

}  // namespace sim

// ---- Traces ----

namespace sim {

void Station::build_trace() {
  if (config_.trace.vcd_path.empty()) return;
  std::string error;
  vcd_ = std::make_unique<VcdWriter>(board_, config_.trace.vcd_path, &error);
  if (!error.empty()) {
    if (error_.empty()) error_ = error;
    return;
  }
  vcd_->trace_net(onewire_->net());
}

}  // namespace sim
