// ROM search on simulated buses: discovery order, counts, the debug-console
// lines, and the search state between passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ow_bench.h"
#include "ow_found_line.h"
#include "ow_search.h"

namespace {

// Differs from kRomA first at bit position 10: found between A and B.
const uint64_t kRomC = sim::make_rom(0x28, 0x00000000A5A6);

struct SearchCase {
  const char* name;
  std::vector<uint64_t> on_bus;  // in the order the sensors are attached
  bool held_low;
  bool null_array;
  std::vector<uint64_t> found;  // expected, in search order
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

const SearchCase kSearches[] = {
    {"EmptyBus", {}, false, false, {}},
    {"OneDevice", {kRomA}, false, false, {kRomA}},
    {"TwoDevicesZeroBranchFirst", {kRomB, kRomA}, false, false, {kRomA, kRomB}},
    {"ThreeDevicesTwoStored", {kRomB, kRomC, kRomA}, false, false, {kRomA, kRomC, kRomB}},
    {"NoArrayCountsAndPrints", {kRomB, kRomA}, false, true, {kRomA, kRomB}},
    // Presence and 0 in both reads everywhere: the all-zero code (CRC-8 0)
    // passes once, the second pass fails its check.
    {"LineHeldLow", {}, true, false, {0}},
};

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsEveryDeviceInBitOrderAndStoresTheFirstTwo) {
  const SearchCase& c = GetParam();
  OwBench w;
  for (uint64_t rom : c.on_bus) w.bus.add_sensor(rom);
  RomType stored[3] = {};
  stored[2].l = 0x1122334455667788ULL;  // beyond nDS: never written
  uint8_t count = 0xFF;
  testing::internal::CaptureStdout();
  w.run([&] {
    w.bus.set_held_low(c.held_low);
    count = ow_find_devices(c.null_array ? nullptr : stored, 2);
  });
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(count, c.found.size());
  std::string expected_out = c.found.empty() ? "Nothing" : "";
  for (uint64_t rom : c.found) expected_out += found_line(rom);
  EXPECT_EQ(out, expected_out);
  for (size_t i = 0; i < 2; ++i) {
    const uint64_t want = (!c.null_array && i < c.found.size()) ? c.found[i] : 0;
    EXPECT_EQ(stored[i].l, want) << "entry " << i;
  }
  EXPECT_EQ(stored[2].l, 0x1122334455667788ULL);
  EXPECT_EQ(w.bus.violations().total(), 0U);
}

INSTANTIATE_TEST_SUITE_P(OwSearch, Search, testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OwSearch, AfterTheLastDeviceAPassSendsOnlyAResetUntilANewSearch) {
  OwBench w;
  w.bus.add_sensor(kRomA);
  RomType rom = {};
  std::vector<int> results;
  size_t lows_of_done_pass = 0;
  w.run([&] {
    results.push_back(ow_srch_first(&rom));
    const sim::Cycles t = w.b.now();
    results.push_back(ow_srch_next(&rom));
    lows_of_done_pass = w.lows_from(t).size();
    results.push_back(ow_srch_next(&rom));
    results.push_back(ow_srch_first(&rom));
  });
  EXPECT_EQ(results, (std::vector<int>{1, 0, 0, 1}));
  EXPECT_EQ(lows_of_done_pass, 2U);  // the reset pulse and the sensor's presence
  EXPECT_EQ(rom.l, kRomA);
}

TEST(OwSearch, AFailedPassStartsTheWalkAgainFromTheFirstDevice) {
  OwBench w;
  auto& a = w.bus.add_sensor(kRomA);
  auto& b = w.bus.add_sensor(kRomB);
  RomType rom = {};
  std::vector<uint64_t> codes;
  std::vector<int> results;
  w.run([&] {
    results.push_back(ow_srch_first(&rom));
    codes.push_back(rom.l);
    a.set_unplugged(true);
    b.set_unplugged(true);
    results.push_back(ow_srch_next(&rom));  // no presence: the pass fails
    a.set_unplugged(false);
    b.set_unplugged(false);
    results.push_back(ow_srch_next(&rom));
    codes.push_back(rom.l);
    results.push_back(ow_srch_next(&rom));
    codes.push_back(rom.l);
    results.push_back(ow_srch_next(&rom));
  });
  EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 1, 0}));
  EXPECT_EQ(codes, (std::vector<uint64_t>{kRomA, kRomA, kRomB}));
}

TEST(OwSearch, TwoDeviceSearchTakesTwoPassesAndAFinalReset) {
  OwBench w;
  w.bus.add_sensor(kRomA);
  w.bus.add_sensor(kRomB);
  sim::Cycles took = 0;
  size_t slots = 0;
  testing::internal::CaptureStdout();
  w.run([&] {
    const sim::Cycles t = w.b.now();
    EXPECT_EQ(ow_find_devices(nullptr, 0), 2);
    took = w.b.now() - t;
    slots = w.lows_from(t).size();
  });
  (void)testing::internal::GetCapturedStdout();
  // Per pass: reset 2180 us, the command byte 8 x 164 us, 64 x (166 + 166 + 164) us.
  const double nominal = 2 * (2180 + 8 * 164 + 64 * 496) + 2180;
  EXPECT_NEAR(nominal, 72652, 1e-9);
  EXPECT_GE(to_us(took), nominal);
  // Each single-slot primitive adds the handler's last event and the next
  // primitive's set-up to its slot.
  EXPECT_LE(to_us(took), nominal + static_cast<double>(slots) * 0.5);
  EXPECT_LT(to_us(took), 72'900.0);
}

}  // namespace
