/*
 * Writes typed keys to a text file as an input script, one line per call with its virtual time.
 * Until open() succeeds, keys() does nothing. Each line is flushed at once, so it reaches the file
 * even if the bench dies later, and a failed flush is noted in status_ instead of being returned.
 */
#include "recorder.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "input_script.h"

namespace bench {

Recorder::~Recorder() {
  if (f_ != nullptr) std::fclose(f_);
}

bool Recorder::open(const std::string& path, const std::string& replay, std::string* error) {
  f_ = std::fopen(path.c_str(), "w");
  if (f_ == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  status_ = sim::OutputStatus("the key record " + path);
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::fprintf(f_,
               "# Keys typed on the virtual bench, %s: virtual seconds since reset,\n"
               "# then the bytes (@uartN: on that port, else UART0). Replay with the same\n"
               "# settings, the keys taken from this file:\n"
               "#   %s\n",
               when, replay.c_str());
  if (std::fflush(f_) != 0) status_.fail(errno);
  return true;
}

void Recorder::keys(int port, sim::Cycles t, std::string_view bytes) {
  if (f_ == nullptr || bytes.empty()) return;
  // Port 0 gets no suffix, while port 2 puts "@uart2" directly after the time, before the space.
  const std::string at = port == 0 ? "" : "@uart" + std::to_string(port);
  std::fprintf(f_, "%s%s %s\n", script_time(t).c_str(), at.c_str(), escape(bytes).c_str());
  if (std::fflush(f_) != 0) status_.fail(errno);
  ++lines_;
}

}  // namespace bench
