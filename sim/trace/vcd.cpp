/*
 * Turns signal changes into VCD text, one time step at a time. Callbacks from nets and pins reach
 * Impl::set and serial taps reach Impl::frame; both call begin, which writes the header once, and
 * advance_to, which plays queued serial edges that are due. From there change collects new values
 * in memory and write_open_step puts them in the file when time enters another step, or on a flush
 * or close. Signals must be declared before the first recording or flush, because begin fixes the
 * header. The first error stops further output but leaves the simulation running.
 */
#include "vcd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "../core/board.h"
#include "../models/pins.h"
#include "../serial/serial_wire.h"

namespace sim {

// The writer owns this state, and listeners hold weak pointers that they lock for one call. Once
// the writer is gone, the destructor has closed the file and later callbacks do nothing.
struct VcdWriter::Impl {
  // A level a serial line takes later, at `ps`.
  struct Edge {
    uint64_t ps;
    bool high;
  };
  struct Signal {
    std::string name;
    int width;
    std::string code;
    uint64_t value;          // now
    uint64_t written;        // as the file has it
    bool dirty = false;      // changed in the step not yet written
    std::deque<Edge> ahead;  // serial lines: the rest of the frame under way
  };

  Board* board = nullptr;
  std::FILE* file = nullptr;
  std::string path;
  std::string error;
  uint64_t step_ps = kDefaultStepPs;
  OutputStatus status;  // the first failed write, for the program's report
  std::vector<Signal> signals;
  // Indices into signals, each at most once per step; Signal::dirty guards against a second entry.
  std::vector<size_t> dirty;
  std::vector<size_t> serial;  // signals with edges ahead
  bool started = false;
  uint64_t start_ps = 0;
  uint64_t open_step = 0;     // the step that changes are collected for
  uint64_t written_step = 0;  // the last step whose time stamp is in the file
  uint64_t changes = 0;
  // Handed to setvbuf, so it must live as long as the open file. ~Impl closes the file before the
  // members are destroyed.
  std::vector<char> buffer = std::vector<char>(1 << 16);

  // The lowest digit comes first: index 0 gives "!", 93 gives "~" and 94 gives "!" followed by a
  // double quote. The loop body runs before its test so that index 0 still gets a character.
  static std::string code_for(size_t index) {
    // Identifiers from the printable characters '!'..'~', base 94.
    std::string code;
    do {
      code.push_back(static_cast<char>('!' + index % 94));
      index /= 94;
    } while (index > 0);
    return code;
  }

  bool writing() const { return file != nullptr && error.empty(); }
  uint64_t now_ps() const { return board->now() * kPicosPerCycle; }

  void failed(const char* what) {
    if (error.empty()) {
      // errno is saved before the message is built, since the string work may change it.
      const int err = errno;
      error = "vcd: cannot " + std::string(what) + " " + path + ": " + std::strerror(err);
      status.fail(err);
    }
  }

  void put(const char* text, size_t n) {
    if (writing() && std::fwrite(text, 1, n, file) != n) failed("write");
  }

  void write_value(const Signal& s) {
    char line[80];
    int n = 0;
    if (s.width == 1) {
      n = std::snprintf(line, sizeof line, "%c%s\n", (s.value & 1U) != 0 ? '1' : '0',
                        s.code.c_str());
    } else {
      char bits[65];
      for (int i = 0; i < s.width; ++i) {
        // Highest bit first: width 4 and value 5 give "0101".
        bits[i] = ((s.value >> (s.width - 1 - i)) & 1U) != 0 ? '1' : '0';
      }
      bits[s.width] = '\0';
      n = std::snprintf(line, sizeof line, "b%s %s\n", bits, s.code.c_str());
    }
    put(line, static_cast<size_t>(n));
  }

  void write_stamp(uint64_t step) {
    char line[32];
    const int n =
        std::snprintf(line, sizeof line, "#%llu\n", static_cast<unsigned long long>(step));
    put(line, static_cast<size_t>(n));
    written_step = step;
  }

  // Runs at the first recording or flush, before a change is applied, so $dumpvars holds the
  // initial values. They are stamped with the writer's creation time, even when the first change
  // comes much later.
  void begin() {
    if (started) return;
    started = true;
    std::string head = "$version tavrel-sim $end\n$timescale " + vcd_timescale(step_ps) +
                       " $end\n$scope module tavrel $end\n";
    for (const Signal& s : signals) {
      head += "$var wire " + std::to_string(s.width) + " " + s.code + " " + s.name + " $end\n";
    }
    head += "$upscope $end\n$enddefinitions $end\n";
    put(head.data(), head.size());
    open_step = start_ps / step_ps;
    write_stamp(open_step);
    put("$dumpvars\n", 10);
    for (Signal& s : signals) {
      write_value(s);
      s.written = s.value;
    }
    put("$end\n", 5);
  }

  // Writes the values of the signals changed in the open step.
  void write_open_step() {
    // True after begin or a flush in the middle of this step: its stamp is already in the file and
    // later values go under it without a second one.
    bool stamped = written_step == open_step;
    for (size_t id : dirty) {
      Signal& s = signals[id];
      s.dirty = false;
      if (s.value == s.written) continue;  // back where it was: a pulse within the step
      if (!stamped) write_stamp(open_step);
      stamped = true;
      write_value(s);
      s.written = s.value;
    }
    dirty.clear();
  }

  // Calls must come in time order. With a 1000 ps step, changes at 1200 and 1900 share step 1, and
  // one at 2000 closes it. The old step has to be written before the value is replaced, because
  // write_open_step reads the current values.
  void change(size_t id, uint64_t value, uint64_t ps) {
    Signal& s = signals[id];
    if (s.value == value) return;
    const uint64_t step = ps / step_ps;
    if (step != open_step) {
      write_open_step();
      open_step = step;
    }
    s.value = value;
    if (!s.dirty) dirty.push_back(id);
    s.dirty = true;
    ++changes;
  }

  // Serial edges up to `ps`, in time order across the lines.
  void advance_to(uint64_t ps) {
    // Each pass applies the earliest due edge among the serial lines. At equal times the line
    // registered first goes first.
    for (;;) {
      Signal* first = nullptr;
      size_t first_id = 0;
      for (size_t id : serial) {
        Signal& s = signals[id];
        if (!s.ahead.empty() && s.ahead.front().ps <= ps &&
            (first == nullptr || s.ahead.front().ps < first->ahead.front().ps)) {
          first = &s;
          first_id = id;
        }
      }
      if (first == nullptr) return;
      // Copied, because pop_front destroys the edge that front refers to.
      const Edge e = first->ahead.front();
      first->ahead.pop_front();
      change(first_id, e.high ? 1 : 0, e.ps);
    }
  }

  void set(size_t id, uint64_t value) {
    const Signal& s = signals.at(id);
    // A 64-bit signal skips the mask, as shifting by 64 is undefined.
    if (s.width < 64) value &= (uint64_t{1} << s.width) - 1;
    if (!writing()) return;
    begin();
    if (s.value == value) return;
    const uint64_t ps = now_ps();
    // Serial edges up to now go in first; otherwise a later call would add them behind this change
    // and the stamps would run backwards.
    advance_to(ps);
    change(id, value, ps);
  }

  // The level a serial line has once the edges ahead of it have passed.
  static bool level_after(const Signal& s) {
    return s.ahead.empty() ? s.value != 0 : s.ahead.back().high;
  }

  void schedule(Signal& s, uint64_t ps, bool high) {
    // An edge at the time of the last one ahead replaces it (a break's end
    // at the next frame's start).
    if (!s.ahead.empty() && s.ahead.back().ps == ps) s.ahead.pop_back();
    // Equal neighbouring bits make a single edge. After a replacement the comparison is with the
    // level before the dropped edge: a line low in a break, a rise due at T and a start bit at T
    // leave no edge at all.
    if (level_after(s) != high) s.ahead.push_back(Edge{ps, high});
  }

  // Receives a whole frame at once and queues its edges for later, bit 0 of `levels` being the
  // first slot. Slot times are computed from the start, so rounding does not build up: start 100
  // and a bit of 868.5 cycles put slot 2 at 1837 cycles, or 18,370,000 ps.
  void frame(size_t id, Cycles start, double bit, uint16_t levels) {
    if (!writing()) return;
    begin();
    advance_to(now_ps());
    Signal& s = signals[id];
    const auto at = [&](int slot) {
      return static_cast<uint64_t>(
          std::llround((static_cast<double>(start) + slot * bit) * kPicosPerCycle));
    };
    for (int slot = 0; slot < SerialWire::kFrameBits; ++slot) {
      schedule(s, at(slot), ((levels >> slot) & 1U) != 0);
    }
    schedule(s, at(SerialWire::kFrameBits), true);  // idle after the frame (a break's end)
  }

  bool flush_to(uint64_t ps) {
    if (!writing()) return error.empty();
    begin();
    advance_to(ps);
    write_open_step();
    // Output is buffered, so a failed write may first show up here.
    if (std::fflush(file) != 0) failed("write");
    return error.empty();
  }

  bool close() {
    if (file == nullptr) return error.empty();
    // The largest time releases the queued edges, each still stamped with its own time. A trace
    // without changes gets its header here too. Clearing `file` afterwards makes a second close,
    // such as the destructor's, harmless.
    flush_to(~uint64_t{0});
    if (std::fclose(file) != 0) failed("write");
    file = nullptr;
    return error.empty();
  }

  ~Impl() { close(); }
};

VcdWriter::VcdWriter(Board& b, const std::string& path, std::string* error, uint64_t step_ps)
    : impl_(std::make_shared<Impl>()) {
  impl_->board = &b;
  impl_->path = path;
  impl_->step_ps = step_ps;
  impl_->status = OutputStatus("the VCD trace " + path);
  impl_->start_ps = b.now() * kPicosPerCycle;
  std::string why;
  // Checked before the file is opened, so a bad step creates or truncates nothing, and a step of 0
  // never reaches the divisions by step_ps.
  if (vcd_timescale(step_ps).empty()) {
    why = "vcd: the time step must be 1, 10 or 100 ps, ns, us or ms, or 1 s";
  } else {
    impl_->file = std::fopen(path.c_str(), "w");
    if (impl_->file == nullptr) {
      why = "vcd: cannot open " + path + " for writing: " + std::strerror(errno);
    }
  }
  if (!why.empty()) {
    if (error == nullptr) fatal(why);
    *error = why;
    impl_->error = why;
    return;
  }
  // Must precede the first output on the stream.
  std::setvbuf(impl_->file, impl_->buffer.data(), _IOFBF, impl_->buffer.size());
}

VcdWriter::~VcdWriter() = default;

int VcdWriter::add(const std::string& name, int width, uint64_t initial) {
  if (impl_->started) fatal("vcd: signal " + name + " declared after the trace began");
  if (width < 1 || width > 64) fatal("vcd: signal " + name + " must be 1 to 64 bits wide");
  std::string clean = name;
  // White space separates the fields of a $var line, so "bus a" is declared as "bus_a".
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == ' ' || c == '\t'; }, '_');
  if (width < 64) initial &= (uint64_t{1} << width) - 1;
  impl_->signals.push_back(Impl::Signal{
      clean, width, Impl::code_for(impl_->signals.size()), initial, initial, false, {}});
  return static_cast<int>(impl_->signals.size()) - 1;
}

bool VcdWriter::ok() const {
  return impl_->error.empty();
}

const std::string& VcdWriter::error() const {
  return impl_->error;
}

void VcdWriter::set(int signal, uint64_t value) {
  impl_->set(static_cast<size_t>(signal), value);
}

// For a serial line this is the level at the last edge applied, without those still queued.
uint64_t VcdWriter::value(int signal) const {
  return impl_->signals.at(static_cast<size_t>(signal)).value;
}

int VcdWriter::trace_net(Net& net) {
  const int id = add(net.name(), 1, net.high() ? 1 : 0);
  std::weak_ptr<Impl> weak = impl_;
  net.listen([weak, id](bool high) {
    if (const auto s = weak.lock()) s->set(static_cast<size_t>(id), high ? 1 : 0);
  });
  return id;
}

int VcdWriter::trace_pin(PinsModel& pins, int port, int pin, const std::string& name) {
  const int id = add(name, 1, pins.level(port, pin) ? 1 : 0);
  std::weak_ptr<Impl> weak = impl_;
  pins.watch(port, pin, [weak, id](bool high) {
    if (const auto s = weak.lock()) s->set(static_cast<size_t>(id), high ? 1 : 0);
  });
  return id;
}

int VcdWriter::trace_serial(SerialWire& wire, const std::string& name) {
  const int id = add(name, 1, 1);  // idle high
  impl_->serial.push_back(static_cast<size_t>(id));
  std::weak_ptr<Impl> weak = impl_;
  wire.tap_frames([weak, id](Cycles start, double bit, uint16_t levels) {
    if (const auto s = weak.lock()) s->frame(static_cast<size_t>(id), start, bit, levels);
  });
  return id;
}

bool VcdWriter::flush() {
  return impl_->flush_to(impl_->now_ps());
}

bool VcdWriter::close() {
  return impl_->close();
}

const OutputStatus& VcdWriter::output_status() const {
  return impl_->status;
}

// Counts changes as they are collected, including pulses within a step that the file omits.
uint64_t VcdWriter::changes() const {
  return impl_->changes;
}

}  // namespace sim
