// The complete firmware under randomized key streams from the main menu, one
// committed seed per case: arbitrary bytes, bursts longer than the receive
// ring, escape sequences, bytes from 0x80 up and line errors, with the screen,
// the pins and the outputs checked at every quiet moment (key_fuzz.h).
#include <gtest/gtest.h>

#include "key_fuzz.h"

namespace {

class KeyStream : public ::testing::TestWithParam<uint64_t> {};

TEST_P(KeyStream, EveryQuietMomentShowsAWholeScreenAndSafeOutputs) {
  reliability::FuzzOptions o;
  o.seed = GetParam();
  o.keys = 3000;
  const reliability::FuzzResult r = reliability::run_key_fuzz(o);
  EXPECT_EQ(r.failure, "");
  // The stream must have worked the station, not only the menu.
  EXPECT_GE(r.keys, o.keys);
  EXPECT_GT(r.line_errors, 0U);
  EXPECT_GT(r.mode_entries, 2U);
  EXPECT_GT(r.menu_returns, 1U);
  RecordProperty("keys", static_cast<int>(r.keys));
  RecordProperty("virtual_seconds", static_cast<int>(r.virtual_seconds));
  std::printf(
      "seed %llu: %llu keys (%llu line errors), %.0f virtual s, %llu checks, %llu mode entries\n",
      static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(r.keys),
      static_cast<unsigned long long>(r.line_errors), r.virtual_seconds,
      static_cast<unsigned long long>(r.checks), static_cast<unsigned long long>(r.mode_entries));
}

// Seeds 10 and 39 once hung the station: a TIMER1 match served after a
// conversion wait had ended stayed set, and its level re-entered the handler
// for ever.
INSTANTIATE_TEST_SUITE_P(Seeds, KeyStream, ::testing::Values(1, 2, 3, 4, 5, 6, 10, 39));

}  // namespace
