/*
 * Turns output endpoints into the words printed when a run ends; where() sends file paths through
 * absolute() and answers the other kinds with fixed phrases.
 */
#include "bench_words.h"

#include <climits>
#include <cstdlib>

namespace bench {

std::string absolute(const std::string& path) {
  char buf[PATH_MAX];
  // When realpath fails, for example because the file does not exist, the path comes back as
  // given.
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Where an output went, for the words at the end.
std::string where(const sim::EndpointSpec& e, const std::string& pty) {
  switch (e.kind) {
    case sim::EndpointSpec::Kind::kFile:
      return absolute(e.path);
    case sim::EndpointSpec::Kind::kStdio:
      return "this terminal";
    case sim::EndpointSpec::Kind::kStderr:
      return "standard error";
    case sim::EndpointSpec::Kind::kPty:
      return pty + " (pseudo-terminal, now closed)";
    case sim::EndpointSpec::Kind::kNull:
      return "nowhere";
    case sim::EndpointSpec::Kind::kBuffer:
      return "memory";
  }
  return "?";
}

}  // namespace bench
