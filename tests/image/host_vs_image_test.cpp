// One scripted session through the four control modes, with sensor faults,
// on the host build and on the target image: what the operator, the log,
// the plotter and the outputs show must agree.
//
// Tolerances, and why: the host build's code costs only its register
// accesses, the image's code costs its instructions, and its interrupt
// handlers take real time out of the tasks. A task wakes, a conversion
// starts or an output switches a few milliseconds apart on the two, and the
// menu's redraw, paced by a counted wait that the 1-Wire interrupts stretch
// on the image, comes every 1.33 s there against 1.27 s on the host. So:
// - the operator's screen: at each quiet moment (200 ms without a byte) of
//   each run, with its numbers masked, the same states in the same order
//   (layout, rows and columns, mode screens, output states, messages); the
//   numbers shown depend on when the redraw read them;
// - the log: the same entries in the same order with the same texts and
//   counts; SysTime and LastCall within 0.15 s: an entry a key causes comes
//   when the menu's loop takes the key, after the redraw in progress, and
//   the image's redraw is the slower (81 ms apart at most in this session);
// - the plot: the same lines, numbers within 0.13 (two 1/16-degree sensor
//   steps: a reading a few ms apart near a step boundary); where a sensor
//   comes back, its first reading may land one line apart;
// - the outputs: the same sequence of pin changes, each within 0.15 s, for
//   the key latency above (81 ms apart at most here).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_image.h"
#include "image_backend.h"
#include "plant_model.h"
#include "station.h"
#include "vt100_screen.h"

namespace {

constexpr double kQuietS = 0.2;
constexpr double kNumberTolerance = 0.13;
constexpr double kTimeTolerance = 0.15;

struct Key {
  double at_s;
  char key;
};

// Manual mode, on/off, bands and PID, each started and stopped, back to the
// menu between them. Setpoints are eight or nine degrees above the plant, so
// no mode reaches a switching threshold within the session: where a reading
// one sensor step apart decides, the two runs would part for good.
std::vector<Key> keys() {
  std::vector<Key> k = {{4.0, 'm'}, {5.0, 'p'}, {5.3, 'o'}, {5.6, 'h'},
                        {5.9, 'L'}, {6.2, 'L'}, {12.0, 'x'}};
  const struct {
    double at_s;
    char mode;
    int steps;
  } modes[] = {{15.0, 'o', 8}, {35.0, 'b', 8}, {55.0, 'p', 9}};
  for (const auto& m : modes) {
    k.push_back({m.at_s, m.mode});
    for (int i = 0; i < m.steps; ++i) k.push_back({m.at_s + 1.0 + 0.3 * i, 'L'});
    k.push_back({m.at_s + 4.0, ' '});
    k.push_back({m.at_s + (m.mode == 'p' ? 25.0 : 16.0), ' '});
    k.push_back({m.at_s + (m.mode == 'p' ? 26.0 : 17.0), 'x'});
  }
  return k;
}
constexpr double kEndS = 86.0;

struct PinChange {
  std::string pin;
  bool high;
  double t;
};

struct Outputs {
  std::vector<sim::SerialWire::Received> screen_bytes;  // what the operator's port received
  std::string log, plot;
  std::vector<PinChange> pins;
};

// The plant sensor (sensor 0) is unplugged at 30 s and comes back after
// kPlugFromS (plug_while_block_converts()); the block sensor (sensor 1) gives
// no presence pulse from 80 s.
constexpr int kPlantSensor = 0;
constexpr int kBlockSensor = 1;
constexpr double kPlugFromS = 40.0;

sim::StationConfig config() {
  sim::StationConfig c;
  using Fault = sim::OneWireFault;
  c.onewire.faults = {Fault{Fault::Kind::kUnplug, 30.0, kPlantSensor, 0, 1},
                      Fault{Fault::Kind::kNoPresence, 80.0, kBlockSensor, 0, 1},
                      Fault{Fault::Kind::kPresence, 86.0, kBlockSensor, 0, 1}};
  return c;
}

// Plugs the plant sensor back in once the block sensor converts: the
// acquisition is then between the plant sensor's transactions on either
// build. At a fixed time it could come back during its own transaction on
// one build and not on the other (their acquisitions run some milliseconds
// apart); a sensor plugged in there missed the conversion command and
// answers its power-on 85.00, as a real part does. False when the block
// sensor has not converted within 5 s.
bool plug_while_block_converts(sim::Station& station) {
  const sim::Cycles give_up = station.board().now() + sim::seconds(5);
  while (!station.onewire().sensor(kBlockSensor).converting()) {
    if (station.board().now() >= give_up) return false;
    station.run_for(sim::ms(1));
  }
  station.onewire().sensor(kPlantSensor).set_unplugged(false);
  return true;
}

Outputs run(bool image) {
  Outputs out;
  sim::Station station(config());
  std::unique_ptr<sim::ElfImage> elf;
  std::unique_ptr<sim::ImageBackend> cpu;
  if (image) {
    elf = std::make_unique<sim::ElfImage>(TAVREL_IMAGE_DIR "/app/tavrel.elf");
    EXPECT_TRUE(elf->ok()) << elf->error() << ": build the target first (make target)";
    if (!elf->ok()) return out;
    cpu = std::make_unique<sim::ImageBackend>(station.board(), *elf, &station.console());
    std::string why;
    EXPECT_TRUE(cpu->reset(&why)) << why;
  } else {
    station.boot();
  }
  station.port(0).tap(
      [&out](const sim::SerialWire::Received& r) { out.screen_bytes.push_back(r); });
  const struct {
    const char* name;
    int port, pin;
  } outputs[] = {{"power", sim::PlantModel::kPowerPort, sim::PlantModel::kPowerPin},
                 {"control", sim::PlantModel::kCtrlPort, sim::PlantModel::kCtrlPin},
                 {"hot", sim::PlantModel::kHotPort, sim::PlantModel::kHotPin},
                 {"cold", sim::PlantModel::kColdPort, sim::PlantModel::kColdPin}};
  for (const auto& o : outputs) {
    sim::Board* b = &station.board();
    station.board().pins().watch(o.port, o.pin, [&out, b, name = o.name](bool high) {
      out.pins.push_back(PinChange{name, high, sim::to_seconds(b->now())});
    });
  }
  bool plugged = false;
  for (const Key& k : keys()) {
    if (!plugged && k.at_s > kPlugFromS) {
      station.run_until(sim::seconds(kPlugFromS));
      EXPECT_TRUE(plug_while_block_converts(station))
          << "the block sensor did not convert within 5 s of " << kPlugFromS << " s";
      plugged = true;
    }
    station.run_until(sim::seconds(k.at_s));
    station.port(0).send(std::string(1, k.key));
  }
  station.run_until(sim::seconds(kEndS));
  if (cpu && cpu->fault()) ADD_FAILURE() << cpu->fault()->what;
  out.log = station.buffer(2)->text();
  out.plot = station.buffer(3)->text();
  return out;
}

// Splits text into numbers and the rest.
struct Tokens {
  std::string words;  // the text with each number replaced by '#'
  std::vector<std::string> numbers;
};

Tokens tokens(const std::string& s) {
  Tokens t;
  for (size_t i = 0; i < s.size();) {
    const bool sign = s[i] == '-' && i + 1 < s.size() && std::isdigit(s[i + 1]) != 0;
    if (std::isdigit(static_cast<unsigned char>(s[i])) != 0 || sign) {
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) != 0 || s[j] == '.')) {
        ++j;
      }
      t.numbers.push_back(s.substr(i, j - i));
      t.words += '#';
      i = j;
    } else {
      t.words += s[i++];
    }
  }
  return t;
}

// Empty when `a` and `b` agree within `tolerance` (whole numbers within 1).
std::string differs(const std::string& a, const std::string& b, double tolerance,
                    double whole_tolerance = 1.0) {
  const Tokens ta = tokens(a), tb = tokens(b);
  if (ta.words != tb.words || ta.numbers.size() != tb.numbers.size()) return "text";
  for (size_t i = 0; i < ta.numbers.size(); ++i) {
    const bool whole = ta.numbers[i].find('.') == std::string::npos;
    const double d = std::fabs(std::atof(ta.numbers[i].c_str()) - std::atof(tb.numbers[i].c_str()));
    if (d > (whole ? whole_tolerance : tolerance) + 1e-9) {
      return ta.numbers[i] + " vs " + tb.numbers[i];
    }
  }
  return "";
}

// The operator's screen at every quiet moment (kQuietS without a byte, and
// the end), its numbers masked; a state equal to the one before is left out.
std::vector<std::string> quiet_states(const std::vector<sim::SerialWire::Received>& bytes) {
  std::vector<std::string> out;
  sim::Vt100Screen screen;
  const auto settle = [&] {
    // Numbers masked with the blanks that pad them to their field.
    std::string state;
    for (char c : tokens(screen.dump()).words) {
      if (c == '#') {
        while (!state.empty() && state.back() == ' ') state.pop_back();
      }
      state += c;
    }
    if (out.empty() || out.back() != state) out.push_back(state);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    screen.feed(bytes[i].byte);
    const bool last = i + 1 == bytes.size();
    if (last || sim::to_seconds(bytes[i + 1].t - bytes[i].t) >= kQuietS) settle();
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The log's numbers other than its times must be equal; its times (SysTime,
// LastCall: the numbers with a decimal point) within kTimeTolerance.
std::string log_differs(const std::string& a, const std::string& b) {
  const Tokens ta = tokens(a), tb = tokens(b);
  if (ta.words != tb.words || ta.numbers.size() != tb.numbers.size()) return "text";
  for (size_t i = 0; i < ta.numbers.size(); ++i) {
    const bool time = ta.numbers[i].find('.') != std::string::npos;
    const double d = std::fabs(std::atof(ta.numbers[i].c_str()) - std::atof(tb.numbers[i].c_str()));
    if (time ? d > kTimeTolerance + 1e-9 : ta.numbers[i] != tb.numbers[i]) {
      return ta.numbers[i] + " vs " + tb.numbers[i];
    }
  }
  return "";
}

TEST(HostAgainstImage, TheFourModesWithSensorFaultsLookTheSame) {
  const Outputs host = run(false);
  const Outputs image = run(true);
  // The screens each run showed at its quiet moments, numbers masked, each
  // state once: the same states in the same order.
  const std::vector<std::string> host_states = quiet_states(host.screen_bytes);
  const std::vector<std::string> image_states = quiet_states(image.screen_bytes);
  EXPECT_GE(host_states.size(), 20U);
  EXPECT_EQ(image_states.size(), host_states.size());
  for (size_t i = 0; i < host_states.size() && i < image_states.size(); ++i) {
    ASSERT_EQ(image_states[i], host_states[i]) << "screen state " << i;
  }

  const auto host_log = lines(host.log), image_log = lines(image.log);
  ASSERT_EQ(image_log.size(), host_log.size());
  ASSERT_GT(host_log.size(), 80U);
  for (size_t i = 0; i < host_log.size(); ++i) {
    EXPECT_EQ(log_differs(host_log[i], image_log[i]), "")
        << "log line " << i << "\nhost:  " << host_log[i] << "\nimage: " << image_log[i];
  }

  const auto host_plot = lines(host.plot), image_plot = lines(image.plot);
  ASSERT_EQ(image_plot.size(), host_plot.size());
  for (size_t i = 0; i < host_plot.size(); ++i) {
    // At a sensor's return the first new reading may come one line apart.
    const bool near =
        differs(host_plot[i], image_plot[i], kNumberTolerance).empty() ||
        (i > 0 && differs(host_plot[i], image_plot[i - 1], kNumberTolerance).empty()) ||
        (i + 1 < image_plot.size() &&
         differs(host_plot[i], image_plot[i + 1], kNumberTolerance).empty());
    EXPECT_TRUE(near) << "plot line " << i << "\nhost:  " << host_plot[i]
                      << "\nimage: " << image_plot[i];
  }

  ASSERT_EQ(image.pins.size(), host.pins.size());
  ASSERT_GT(host.pins.size(), 6U);
  for (size_t i = 0; i < host.pins.size(); ++i) {
    EXPECT_EQ(image.pins[i].pin, host.pins[i].pin) << "change " << i;
    EXPECT_EQ(image.pins[i].high, host.pins[i].high) << "change " << i;
    EXPECT_NEAR(image.pins[i].t, host.pins[i].t, kTimeTolerance) << "change " << i;
  }
}

}  // namespace
