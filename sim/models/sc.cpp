/*
 * Models the clock registers of the system control block and derives the core and peripheral clock
 * rates from them. PLL0 settings are held back on writing and take effect only through the feed
 * sequence, while timed events report the oscillator ready and the PLL locked. Firmware must
 * therefore start the oscillator, wait, select it, enable the PLL, wait for lock and then connect;
 * a step taken too early ends in sc_fatal(). After each write the watchers are told, so that they
 * can follow a changed clock.
 */
#include "sc.h"

#include <cstdio>
#include <numeric>

#include "../core/board.h"

namespace sim {

namespace {
constexpr uint32_t kScsOscEn = 1U << 5;
constexpr uint32_t kScsOscStat = 1U << 6;
constexpr uint32_t kPllEnable = 1U << 0;
constexpr uint32_t kPllConnect = 1U << 1;

[[noreturn]] void sc_fatal(const char* what) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "SC: %s", what);
  fatal(msg);
}
}  // namespace

ScModel::ScModel(Board& b)
    : b_(b),
      osc_ready_(b.events(), 0, [this] { osc_ready_flag_ = true; }),
      pll_lock_(b.events(), 0, [this] { pll_locked_ = true; }) {
  b.bus().map(0x400FC000, 0x200, this);
}

double ScModel::pll_input_hz() const {
  switch (clksrcsel_ & 3U) {
    case 1:
      return kCrystalHz;
    case 2:
      return kRtcHz;
    default:
      return kIrcHz;
  }
}

double ScModel::cclk_hz() const {
  double src = pll_input_hz();
  if (pll_connected_) {
    const double m = (pll0cfg_act_ & 0x7FFFU) + 1;
    const double n = ((pll0cfg_act_ >> 16) & 0xFFU) + 1;
    src = 2.0 * m * src / n;
  }
  return src / (cclkcfg_ + 1);
}

// Gives 100 MHz divided by CCLK as a reduced fraction, in integers so that nothing is rounded.
// With the 12 MHz source, M = 100, N = 6 and CCLKCFG = 3, num and den are both 2,400,000,000,
// giving 1/1; the 4 MHz source undivided and without the PLL gives 25/1.
CoreClock ScModel::compute_core_clock() const {
  uint64_t src = 4'000'000;  // IRC
  if ((clksrcsel_ & 3U) == 1) src = 12'000'000;
  if ((clksrcsel_ & 3U) == 2) src = 32'768;
  // CCLK = src * 2M / N / (CCLKCFG + 1) with PLL0 connected, else src / (CCLKCFG + 1).
  uint64_t num = 100'000'000ULL * (cclkcfg_ + 1);
  uint64_t den = src;
  if (pll_connected_) {
    num *= ((pll0cfg_act_ >> 16) & 0xFFU) + 1;
    den *= 2 * ((pll0cfg_act_ & 0x7FFFU) + 1);
  }
  const uint64_t g = std::gcd(num, den);
  return CoreClock{num / g, den / g};
}

double ScModel::pclk_hz(Pclk p) const {
  const int pos = static_cast<int>(p);
  // The enum value is a bit position across both words: 34 means word 1, bits 2 and 3. Field 0
  // divides by 4, so a 100 MHz core gives 25 MHz.
  const uint32_t field = (pclksel_[pos / 32] >> (pos % 32)) & 3U;
  static constexpr double kDiv[4] = {4, 1, 2, 8};
  return cclk_hz() / kDiv[field];
}

uint32_t ScModel::read(uint32_t offset, unsigned) {
  switch (offset) {
    case 0x000:
      return flashcfg_;
    case 0x080:
      return pll0con_;
    case 0x084:
      return pll0cfg_;
    case 0x088: {
      // Status shows the settings in force, not those written and still waiting for a feed.
      uint32_t v = pll0cfg_act_ & 0x00FF7FFFU;
      if (pll0con_act_ & kPllEnable) v |= 1U << 24;
      if (pll_connected_) v |= 1U << 25;
      if (pll_locked_) v |= 1U << 26;
      return v;
    }
    case 0x0C0:
      return pcon_;
    case 0x0C4:
      return pconp_;
    case 0x104:
      return cclkcfg_;
    case 0x108:
      return usbclkcfg_;
    case 0x10C:
      return clksrcsel_;
    case 0x1A0:
      return scs_ | (osc_ready_flag_ ? kScsOscStat : 0U);
    case 0x1A8:
      return pclksel_[0];
    case 0x1AC:
      return pclksel_[1];
    case 0x1C8:
      return clkoutcfg_;
    default:
      break;
  }
  char msg[80];
  std::snprintf(msg, sizeof msg, "read of offset 0x%03x is not modelled", offset);
  sc_fatal(msg);
}

void ScModel::feed(uint32_t value) {
  // Only 0xAA followed directly by 0x55 commits. A wrong second value drops the sequence, even
  // another 0xAA, so 0xAA, 0xAA, 0x55 commits nothing.
  if (feed_state_ == 0) {
    feed_state_ = value == 0xAA ? 1 : 0;
    return;
  }
  feed_state_ = 0;
  if (value != 0x55) return;
  // The feed commits the written configuration and control.
  const bool was_enabled = (pll0con_act_ & kPllEnable) != 0;
  pll0cfg_act_ = pll0cfg_;
  pll0con_act_ = pll0con_;
  const bool enabled = (pll0con_act_ & kPllEnable) != 0;
  // Only the change from disabled to enabled starts the lock time, so the later feed that adds the
  // connect bit keeps the lock already gained. M = 100 and N = 6 from 12 MHz give an FCCO of 400
  // MHz, within range.
  if (enabled && !was_enabled) {
    const double fcco = 2.0 * ((pll0cfg_act_ & 0x7FFFU) + 1) * pll_input_hz() /
                        (((pll0cfg_act_ >> 16) & 0xFFU) + 1);
    if (fcco < 275e6 || fcco > 550e6) {
      char msg[120];
      std::snprintf(msg, sizeof msg, "PLL0 enabled with FCCO %.1f MHz, outside 275..550 MHz",
                    fcco / 1e6);
      sc_fatal(msg);
    }
    pll_locked_ = false;
    pll_lock_.at(b_.now() + kPllLock);
  } else if (!enabled) {
    pll_locked_ = false;
    pll_lock_.cancel();
  }
  const bool connect = enabled && (pll0con_act_ & kPllConnect) != 0;
  if (connect && !pll_locked_) sc_fatal("PLL0 connected before it locked");
  pll_connected_ = connect;
  // Checked after pll_connected_ is set, because cclk_hz() reads it. The factor lets a rate of
  // exactly 120 MHz pass despite rounding.
  if (pll_connected_ && cclk_hz() > 120e6 * 1.0001) sc_fatal("CCLK above 120 MHz");
}

void ScModel::write(uint32_t offset, uint32_t value, unsigned) {
  // Both flags are cleared on every write, whichever register it hits; the watchers come last so
  // that they find the new values.
  known_ = 0;
  core_clock_known_ = false;
  write_register(offset, value);
  for (ScWatcher* w : watchers_) w->sc_written();
}

void ScModel::unwatch(ScWatcher* w) {
  std::erase(watchers_, w);
}

void ScModel::write_register(uint32_t offset, uint32_t value) {
  switch (offset) {
    case 0x000:
      flashcfg_ = value;
      return;
    case 0x080:
      pll0con_ = value & 3U;
      return;
    case 0x084:
      pll0cfg_ = value & 0x00FF7FFFU;
      return;
    case 0x08C:
      feed(value & 0xFFU);
      return;
    case 0x0C0:
      pcon_ = value;
      return;
    case 0x0C4:
      pconp_ = value;
      return;
    case 0x104:
      cclkcfg_ = value & 0xFFU;
      if (pll_connected_ && cclk_hz() > 120e6 * 1.0001) sc_fatal("CCLK above 120 MHz");
      return;
    case 0x108:
      usbclkcfg_ = value;
      return;
    case 0x10C:
      if (pll_connected_) sc_fatal("clock source changed while PLL0 is connected");
      if ((value & 3U) == 1 && !osc_ready_flag_) {
        sc_fatal("main oscillator selected before it is ready (SCS OSCSTAT)");
      }
      clksrcsel_ = value & 3U;
      return;
    case 0x1A0:
      scs_ = value & 0x70U;
      // A repeated write while the start-up time is running must not begin it again, hence the
      // test for an armed event.
      if ((scs_ & kScsOscEn) && !osc_ready_flag_ && !osc_ready_.armed()) {
        osc_ready_.at(b_.now() + kOscStartup);
      }
      return;
    case 0x1A8:
      pclksel_[0] = value;
      return;
    case 0x1AC:
      pclksel_[1] = value;
      return;
    case 0x1C8:
      clkoutcfg_ = value;
      return;
    default:
      break;
  }
  char msg[80];
  std::snprintf(msg, sizeof msg, "write of offset 0x%03x is not modelled", offset);
  sc_fatal(msg);
}

}  // namespace sim
