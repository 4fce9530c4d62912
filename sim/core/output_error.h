// What became of one of the board's outputs (a port's file, the console, a
// trace): the first write or flush that failed, with the system's reason.
// Writers note failures as they happen and keep going; the program asks at
// each flush and at exit, says which output lost data and why, and ends
// with a failure status.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace sim {

class OutputStatus {
 public:
  OutputStatus() = default;
  // `output` names it in the message: "UART2's file log.txt".
  explicit OutputStatus(std::string output) : output_(std::move(output)) {}

  // A write or flush failed with errno's value `err`; the first one stays.
  void fail(int err) {
    if (err_ == 0) err_ = err != 0 ? err : EIO;
  }
  bool failed() const { return err_ != 0; }
  int error() const { return err_; }
  const std::string& output() const { return output_; }
  // "cannot write UART2's file log.txt: No space left on device"
  std::string message() const { return "cannot write " + output_ + ": " + std::strerror(err_); }

 private:
  std::string output_;
  int err_ = 0;
};

}  // namespace sim
