/*
 * Runs the simulator as a child process in a given folder and reads back what it wrote there.
 * run_bench starts it, waits for its end and then collects both outputs. To act while it runs, a
 * caller uses spawn_bench, polls an output file with wait_for_text, takes a port's path from the
 * error text with pty_path, and ends with wait_bench. The steps share just the two output files,
 * so runs that overlap need separate folders.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace benchtest {

fs::path temp_dir() {
  // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/tavrel-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

pid_t spawn_bench(const fs::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Comes before the opens, whose relative names must land in dir.
  if (chdir(dir.c_str()) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv;
  std::string program = TAVREL_SIM;
  argv.push_back(program.data());
  // argv holds pointers into these strings, so the copy must stay alive and unchanged until execv.
  std::vector<std::string> copy = args;
  std::transform(copy.begin(), copy.end(), std::back_inserter(argv),
                 [](std::string& a) { return a.data(); });
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails; _exit skips the exit handlers and buffered output inherited
  // from the test process.
  _exit(127);
}

int wait_bench(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An abort, signal 6, gives 134.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

Result run_bench(const fs::path& dir, const std::vector<std::string>& args) {
  Result r;
  r.status = wait_bench(spawn_bench(dir, args));
  r.out = read_file(dir / "stdout.txt");
  r.err = read_file(dir / "stderr.txt");
  return r;
}

std::string wait_for_text(const fs::path& file, const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string s;
  while (std::chrono::steady_clock::now() < until) {
    s = read_file(file);
    if (s.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return s;
}

std::string pty_path(const std::string& err, int uart) {
  const std::string key = "UART" + std::to_string(uart) + " (";
  const size_t at = err.find(key);
  if (at == std::string::npos) return "";
  const size_t on = err.find(" on /dev/", at);
  if (on == std::string::npos) return "";
  // Adding 4 skips " on ", so the path starts at its slash. With no comma or newline after it,
  // substr stops at the end of the text.
  const size_t end = err.find_first_of(",\n", on + 4);
  return err.substr(on + 4, end - on - 4);
}

fs::path source_dir() {
  return TAVREL_SOURCE_DIR;
}

}  // namespace benchtest
