#include "vcd.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../core/board.h"
#include "../models/pins.h"

namespace sim {

struct VcdWriter::Impl {
  struct Signal {
    std::string name;
    int width;
    std::string code;
    uint64_t value;
  };

  Board* board = nullptr;
  std::FILE* file = nullptr;
  std::string path;
  OutputStatus status;
  std::vector<Signal> signals;
  bool started = false;
  Cycles start_time = 0;
  Cycles last_time = kNever;
  uint64_t changes = 0;
  std::vector<char> buffer = std::vector<char>(1 << 16);

  static std::string code_for(size_t index) {
    // Identifiers from the printable characters '!'..'~', base 94.
    std::string code;
    do {
      code.push_back(static_cast<char>('!' + index % 94));
      index /= 94;
    } while (index > 0);
    return code;
  }

  void write_value(const Signal& s) {
    if (s.width == 1) {
      std::fprintf(file, "%c%s\n", (s.value & 1U) != 0 ? '1' : '0', s.code.c_str());
      return;
    }
    char bits[65];
    for (int i = 0; i < s.width; ++i) {
      bits[i] = ((s.value >> (s.width - 1 - i)) & 1U) != 0 ? '1' : '0';
    }
    bits[s.width] = '\0';
    std::fprintf(file, "b%s %s\n", bits, s.code.c_str());
  }

  void begin() {
    if (started) return;
    started = true;
    std::fprintf(file,
                 "$version tavrel-sim $end\n$timescale 1ns $end\n$scope module tavrel $end\n");
    for (const Signal& s : signals) {
      std::fprintf(file, "$var wire %d %s %s $end\n", s.width, s.code.c_str(), s.name.c_str());
    }
    std::fprintf(file, "$upscope $end\n$enddefinitions $end\n");
    std::fprintf(file, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(start_time * 10));
    for (const Signal& s : signals) write_value(s);
    std::fprintf(file, "$end\n");
    last_time = start_time;
  }

  void set(int id, uint64_t value) {
    Signal& s = signals.at(static_cast<size_t>(id));
    if (s.width < 64) value &= (uint64_t{1} << s.width) - 1;
    if (s.value == value && started) return;
    if (!started) begin();
    if (s.value == value) return;
    s.value = value;
    const Cycles now = board->now();
    if (now != last_time) {
      std::fprintf(file, "#%llu\n", static_cast<unsigned long long>(now * 10));  // 10 ns a cycle
      last_time = now;
    }
    write_value(s);
    ++changes;
  }

  ~Impl() {
    if (file == nullptr) return;
    begin();
    std::fclose(file);
  }
};

VcdWriter::VcdWriter(Board& b, const std::string& path, std::string* error)
    : impl_(std::make_shared<Impl>()) {
  impl_->board = &b;
  impl_->path = path;
  impl_->status = OutputStatus("the VCD trace " + path);
  impl_->start_time = b.now();
  impl_->file = std::fopen(path.c_str(), "w");
  if (impl_->file == nullptr) {
    const std::string why = "vcd: cannot open " + path + " for writing";
    if (error == nullptr) fatal(why);
    *error = why;
    return;
  }
  std::setvbuf(impl_->file, impl_->buffer.data(), _IOFBF, impl_->buffer.size());
}

VcdWriter::~VcdWriter() = default;

int VcdWriter::add(const std::string& name, int width, uint64_t initial) {
  if (impl_->started) fatal("vcd: signal " + name + " declared after the trace began");
  if (width < 1 || width > 64) fatal("vcd: signal " + name + " must be 1 to 64 bits wide");
  std::string clean = name;
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == ' ' || c == '\t'; }, '_');
  if (width < 64) initial &= (uint64_t{1} << width) - 1;
  impl_->signals.push_back(
      Impl::Signal{clean, width, Impl::code_for(impl_->signals.size()), initial});
  return static_cast<int>(impl_->signals.size()) - 1;
}

bool VcdWriter::ok() const {
  return impl_->file != nullptr;
}

void VcdWriter::set(int signal, uint64_t value) {
  if (impl_->file != nullptr) impl_->set(signal, value);
}

uint64_t VcdWriter::value(int signal) const {
  return impl_->signals.at(static_cast<size_t>(signal)).value;
}

int VcdWriter::trace_net(Net& net) {
  const int id = add(net.name(), 1, net.high() ? 1 : 0);
  std::weak_ptr<Impl> weak = impl_;
  net.listen([weak, id](bool high) {
    const auto s = weak.lock();
    if (s && s->file != nullptr) s->set(id, high ? 1 : 0);
  });
  return id;
}

int VcdWriter::trace_pin(PinsModel& pins, int port, int pin, const std::string& name) {
  const int id = add(name, 1, pins.level(port, pin) ? 1 : 0);
  std::weak_ptr<Impl> weak = impl_;
  pins.watch(port, pin, [weak, id](bool high) {
    const auto s = weak.lock();
    if (s && s->file != nullptr) s->set(id, high ? 1 : 0);
  });
  return id;
}

void VcdWriter::flush() {
  if (impl_->file == nullptr) return;
  impl_->begin();
  if (std::fflush(impl_->file) != 0 || std::ferror(impl_->file) != 0) impl_->status.fail(errno);
}

const OutputStatus& VcdWriter::output_status() const {
  return impl_->status;
}

uint64_t VcdWriter::changes() const {
  return impl_->changes;
}

}  // namespace sim
