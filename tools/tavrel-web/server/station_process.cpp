/*
 * Launches a child process joined to the server by two pipes, and takes it down again. start()
 * makes the folder, the pipes and the child in that order, and holds the parent's pipe ends until
 * the caller takes them. stop() closes just the ends still held, signals the child and deletes the
 * folder. It does not wait for the child: reap_stations() collects the exit status.
 */
#include "station_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace web {

bool StationProcess::start(const std::string& program, double speed, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrel-web-XXXXXX";
  // mkdtemp() replaces the X's in place, so templ then holds the real name.
  if (::mkdtemp(templ.data()) == nullptr) {
    *error = "cannot make a session folder: " + std::string(std::strerror(errno));
    return false;
  }
  dir_ = templ;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = "pipe: " + std::string(std::strerror(errno));
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe: " + std::string(std::strerror(errno));
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  // The server's sockets stay with the server.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // A speed other than exactly 10 starts the station at 1.
  const std::string speed_text = speed == 10 ? "10" : "1";
  std::vector<std::string> args = {program, "--dir", dir_, "--speed", speed_text};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn() returns the error number, hence strerror(rc) and not errno.
  if (rc != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    *error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  to_fd_ = in[1];
  from_fd_ = out[0];
  return true;
}

void StationProcess::stop() {
  if (to_fd_ >= 0) ::close(take(&to_fd_));
  if (from_fd_ >= 0) ::close(take(&from_fd_));
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

void reap_stations() {
  int status = 0;
  // One SIGCHLD can stand for several ended children, so loop until none is left to collect.
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

}  // namespace web
