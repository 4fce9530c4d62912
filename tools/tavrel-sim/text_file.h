// Reading the bench's text files (input scripts, settings files) whole,
// bounded: a special file such as /dev/zero or a wrong file of gigabytes is
// refused with a message instead of filling the memory, and a folder is
// refused as what it is.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

inline constexpr size_t kScriptMaxBytes = size_t{8} << 20;    // 8 MiB
inline constexpr size_t kSettingsMaxBytes = size_t{1} << 20;  // 1 MiB

// Reads `path`, `what` naming it in messages ("the input script"). False
// with "cannot read the input script PATH: REASON" (the system's reason, a
// folder, or more than `max_bytes`) in `error`.
bool read_text_file(const std::string& path, const std::string& what, size_t max_bytes,
                    std::string* text, std::string* error);

}  // namespace bench
