// The complete simulated station: the board, its peripheral models, the
// devices and far ends wired to them, and the firmware booted from reset.
//
// Each family of models has a section in StationConfig and a build step in
// the constructor (build_serial(), ...); a new family adds its section, its
// members and its step, and leaves the others alone.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "console.h"
#include "csv_trace.h"
#include "dac_model.h"
#include "endpoint.h"
#include "native_backend.h"
#include "onewire_setup.h"
#include "plant_model.h"
#include "pwm_model.h"
#include "timer.h"
#include "uart_model.h"
#include "vcd.h"

namespace sim {

struct StationConfig {
  // ---- Serial ports and the debug console ----
  struct Serial {
    // Far ends of UART0..UART3: test buffers at 19200 bit/s unless set.
    std::array<EndpointSpec, 4> ports{};
    // The firmware's standard output.
    EndpointSpec console{};
  } serial;

  // ---- 1-Wire bus: the sensors on P0.21 and the faults planned for it ----
  OneWireConfig onewire = default_onewire();

  // ---- Thermal plant: heater and cooler on the control block, the plant ----
  PlantSettings plant{};

  // ---- Kernel ----
  struct Kernel {
    // Bytes of the kernel heap the firmware may use, set before its first
    // allocation; unset: the whole configTOTAL_HEAP_SIZE. A small heap shows
    // the start-up's failure paths (no mutex, no PWM, no scheduler).
    std::optional<size_t> heap_bytes;
  } kernel;

  // ---- Traces ----
  struct Trace {
    // Value-change dump of the board's 1-bit signals, which every VCD
    // reader opens: the 1-Wire net "onewire", the outputs' pins, and both
    // lines of each UART ("uart0_tx", "uart0_rx", ...); empty: none.
    std::string vcd_path;
    // A second dump with the analogue values (heater duty, DAC code) as
    // vectors, for GTKWave; empty: none.
    std::string vcd_analog_path;
    // Time step of both dumps in picoseconds (a power of ten up to 1 s);
    // 1 us keeps every edge of the 1-Wire and serial lines.
    uint64_t vcd_step_ps = VcdWriter::kDefaultStepPs;
    // CSV of the plant, the outputs and the sensors' readings, one row every
    // csv_interval of virtual time; empty: none.
    std::string csv_path;
    Cycles csv_interval = CsvTrace::kDefaultInterval;
  } trace;
};

class Station {
 public:
  explicit Station(const StationConfig& config = {});
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // False when an endpoint could not be opened (it is then a null endpoint).
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const StationConfig& config() const { return config_; }

  Board& board() { return board_; }
  // Boots the firmware built into this program from reset (vectors,
  // SystemInit, main), on the native CPU backend. A target image runs
  // instead through an image backend set on board() (no boot()).
  void boot();
  void run_until(Cycles t) { board_.run_until(t); }
  void run_for(Cycles dt) { board_.run_for(dt); }

  // ---- Serial ----
  UartModel& uart(int n) { return *uarts_.at(static_cast<size_t>(n)); }
  SerialEndpoint& port(int n) { return *ports_.at(static_cast<size_t>(n)); }
  // The port's test buffer, or nullptr when its far end is something else.
  BufferEndpoint* buffer(int n) { return buffers_.at(static_cast<size_t>(n)); }
  // Path of the port's pseudo-terminal, empty unless it has one.
  const std::string& pty_path(int n) const { return pty_paths_.at(static_cast<size_t>(n)); }
  Console& console() { return *console_; }
  // Sends what was typed on terminal and pseudo-terminal ends, now.
  void poll_inputs();
  // Writes out what file and terminal ends and the traces have buffered.
  void flush();
  // The outputs whose writes failed so far, each saying which and why.
  std::vector<std::string> output_failures() const;
  // Kernel heap allocations the firmware built into the program was refused
  // (0 when an image runs instead: its kernel is not this process's).
  size_t kernel_heap_failures() const;

  // ---- TIMER1 (the 1-Wire bit engine's slot timer) ----
  TimerModel& timer1() { return *timer1_; }

  // ---- 1-Wire bus ----
  OneWireBus& onewire() { return *onewire_; }

  // ---- Traces ----
  // The VCD traces, or nullptr when none was asked for.
  VcdWriter* vcd() { return vcd_.get(); }
  VcdWriter* vcd_analog() { return vcd_analog_.get(); }

  // ---- Actuators ----
  PwmModel& pwm() { return *pwm_; }
  DacModel& dac() { return *dac_; }
  PlantModel& plant() { return *plant_; }
  // The CSV trace, or nullptr when none was asked for.
  CsvTrace* csv() { return csv_.get(); }

 private:
  void build_serial();
  void build_timers();
  void build_actuators();
  void build_onewire();
  void build_trace();
  void build_vcd();
  void build_vcd_analog();
  void build_csv();

  StationConfig config_;
  std::string error_;
  Board board_;
  NativeBackend native_{board_};
  bool booted_native_ = false;  // the built-in firmware runs (boot())
  // ---- Serial ----
  std::array<std::unique_ptr<UartModel>, 4> uarts_;
  std::array<std::unique_ptr<SerialEndpoint>, 4> ports_;
  std::array<BufferEndpoint*, 4> buffers_{};
  std::array<std::string, 4> pty_paths_;
  std::unique_ptr<Console> console_;
  // ---- TIMER1 ----
  std::unique_ptr<TimerModel> timer1_;
  // ---- Actuators ----
  std::unique_ptr<PwmModel> pwm_;
  std::unique_ptr<DacModel> dac_;
  std::unique_ptr<PlantModel> plant_;
  // ---- 1-Wire bus ----
  std::unique_ptr<OneWireBus> onewire_;
  // ---- Traces ----
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<VcdWriter> vcd_analog_;
  std::unique_ptr<CsvTrace> csv_;
};

}  // namespace sim
