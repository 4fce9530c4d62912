// A station process for one session: its folder for the downloads, the
// program started with pipes on its standard input and output, and its end.
#pragma once

#include <sys/types.h>

#include <string>

namespace web {

class StationProcess {
 public:
  StationProcess() = default;
  ~StationProcess() { stop(); }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  // Makes the session's folder and starts `program`; false with the reason
  // in *error. The caller takes the two pipe ends (to_station, from_station).
  bool start(const std::string& program, double speed, std::string* error);
  int take_to_station() { return take(&to_fd_); }
  int take_from_station() { return take(&from_fd_); }
  const std::string& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  // Ends the process (SIGTERM; a SIGCHLD handler reaps it) and removes the
  // folder. Safe to call more than once.
  void stop();

 private:
  static int take(int* fd) {
    const int f = *fd;
    *fd = -1;
    return f;
  }
  std::string dir_;
  pid_t pid_ = -1;
  int to_fd_ = -1, from_fd_ = -1;
};

// Reaps every station process that has ended; call on SIGCHLD.
void reap_stations();

}  // namespace web
