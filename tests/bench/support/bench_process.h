// The virtual bench as a program: run in a folder of its own, its standard
// streams in files, as a person or a script starts it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace benchtest {

namespace fs = std::filesystem;

struct Result {
  int status;  // exit status, or 128 + signal
  std::string out, err;
};

// A new empty folder under /tmp, removed by the caller.
fs::path temp_dir();
std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);

// Starts tavrel-sim with `args` in `dir`, standard input from /dev/null,
// standard output and error into dir/stdout.txt and dir/stderr.txt.
pid_t spawn_bench(const fs::path& dir, const std::vector<std::string>& args);
// Waits for it; its status as Result::status gives it.
int wait_bench(pid_t pid);
// Both, with the two outputs read back.
Result run_bench(const fs::path& dir, const std::vector<std::string>& args);

// Waits up to `seconds` for `file` to contain `text`; returns what it holds.
std::string wait_for_text(const fs::path& file, const std::string& text, double seconds);
// The path after "UARTn (...) on " in the bench's standard error.
std::string pty_path(const std::string& err, int uart);

// Where the sources are: sessions and the example settings.
fs::path source_dir();

}  // namespace benchtest
