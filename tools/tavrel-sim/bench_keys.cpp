// The bench's own keys among those typed.
#include <algorithm>

#include "bench.h"
#include "pacer.h"

namespace bench {

// The bench's own keys: Ctrl-C quits, Ctrl-Z stops, the quit key starts a
// command (kBenchKeysHelp). The rest goes to the station.
std::string Bench::take_bench_keys(std::string typed) {
  std::string rest;
  for (const char c : typed) {
    if (escape_since_ >= 0) {
      escape_since_ = -1;
      last_status_ = 0;  // the hint goes at once
      bench_key(c);
    } else if (c == kQuitKey) {
      escape_since_ = Pacer::wall_seconds();
      last_status_ = 0;
    } else if (c == kInterruptKey) {
      g_quit = kQuitByKey;
    } else if (c == kSuspendKey) {
      request_stop();
    } else if (g_quit == 0) {
      rest.push_back(c);
    }
  }
  return rest;
}

void Bench::bench_key(char key) {
  switch (key) {
    case 'p':
    case ' ':
      pacer_->set_paused(!pacer_->paused());
      return;
    case '+':
      if (pacer_->speed() > 0) pacer_->set_speed(std::min(pacer_->speed() * 2, 1e6));
      return;
    case '-':
      pacer_->set_speed(pacer_->speed() > 0 ? std::max(pacer_->speed() / 2, 0.01) : 1);
      return;
    case '1':
    case '=':
      pacer_->set_speed(1);
      return;
    case 'f':
      pacer_->set_speed(0);
      return;
    case 'r':
      if (operator_here_ && term_.attached()) redraw_due_ = true;
      return;
    case 'z':
      request_stop();
      return;
    default:  // q, a second quit key, anything else: the quit key's own meaning
      g_quit = kQuitByKey;
  }
}

}  // namespace bench
