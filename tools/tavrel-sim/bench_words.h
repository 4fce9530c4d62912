// The bench's words for its outputs: its name in messages, the roles of
// the four ports, and where an output went, for the words at the end.
#pragma once

#include <string>

#include "endpoint.h"

namespace bench {

inline constexpr const char* kProgram = "tavrel-sim";
inline constexpr const char* kPortRoles[] = {"operator terminal", "unused", "system log",
                                             "StampPlot stream"};

// The absolute path, as far as it exists.
std::string absolute(const std::string& path);
// "this terminal", "/work/log.txt", "/dev/pts/5 (pseudo-terminal, now closed)".
std::string where(const sim::EndpointSpec& e, const std::string& pty);

}  // namespace bench
