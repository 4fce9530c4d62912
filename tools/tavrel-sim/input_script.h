// Scripted keys for the operator terminal: one entry a line, "SECONDS BYTES"
// (virtual seconds since reset, one blank, then the bytes with C escapes).
// Empty lines and lines starting with '#' are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct InputEntry {
  double seconds;
  std::string bytes;
  int line;
};

// On a bad line returns false with "line N: reason" in `error`. Times must
// not go backwards.
bool parse_input_script(std::string_view text, std::vector<InputEntry>* out, std::string* error);

// C escapes: \a \b \e \f \n \r \t \v \\ \' \" \? \xH[H] and octal \N[N[N]].
bool unescape(std::string_view text, std::string* out, std::string* error);

}  // namespace bench
