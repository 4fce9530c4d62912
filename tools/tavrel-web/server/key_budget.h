// The rate of keys a connection may send: a bucket of `burst` keys refilled
// at `per_second`. A message that does not fit is dropped whole.
#pragma once

#include <algorithm>

namespace web {

class KeyBudget {
 public:
  KeyBudget(double per_second, double burst) : rate_(per_second), burst_(burst), level_(burst) {}
  // Takes `keys` at time `now_s` (seconds on any steady clock); false when
  // the bucket does not hold that many.
  bool take(double keys, double now_s) {
    if (started_) level_ = std::min(burst_, level_ + (now_s - last_s_) * rate_);
    started_ = true;
    last_s_ = now_s;
    if (keys > level_) return false;
    level_ -= keys;
    return true;
  }

 private:
  double rate_, burst_, level_;
  double last_s_ = 0;
  bool started_ = false;
};

}  // namespace web
