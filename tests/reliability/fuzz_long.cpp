// One long randomized key-stream session: reliability_fuzz_long SEED KEYS.
// Prints one line of figures; on a failed check prints it and exits 1.
#include <cstdio>
#include <cstdlib>

#include "key_fuzz.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED KEYS\n", argv[0]);
    return 2;
  }
  reliability::FuzzOptions o;
  o.seed = std::strtoull(argv[1], nullptr, 0);
  o.keys = std::strtoull(argv[2], nullptr, 0);
  o.dense = true;
  const reliability::FuzzResult r = reliability::run_key_fuzz(o);
  std::printf(
      "seed %llu keys %llu line_errors %llu virtual_s %.0f checks %llu mode_entries %llu %s\n",
      static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(r.keys),
      static_cast<unsigned long long>(r.line_errors), r.virtual_seconds,
      static_cast<unsigned long long>(r.checks), static_cast<unsigned long long>(r.mode_entries),
      r.failure.empty() ? "ok" : "FAILED");
  if (!r.failure.empty()) {
    std::printf("%s\n", r.failure.c_str());
    return 1;
  }
  return 0;
}
