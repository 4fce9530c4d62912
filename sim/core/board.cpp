#include "board.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core_models.h"
#include "cpu_backend.h"
#include "fiber.h"
#include "../models/pins.h"
#include "../models/sc.h"

namespace sim {

namespace {
pthread_t g_sim_thread;

void dump_running_stack(int) {
  static const char head[] = "--- running context ---\n";
  (void)!write(STDERR_FILENO, head, sizeof head - 1);
  void* addrs[64];
  const int n = backtrace(addrs, 64);
  backtrace_symbols_fd(addrs, n, STDERR_FILENO);
}
}  // namespace

void fatal(const std::string& message) {
  std::fflush(stdout);
  if (Board::exists()) {
    std::fprintf(stderr, "sim: at %.9f s: %s\n", to_seconds(Board::get().now()), message.c_str());
  } else {
    std::fprintf(stderr, "sim: %s\n", message.c_str());
  }
  std::abort();
}

Board::Board() {
  if (instance_ != nullptr) fatal("board: only one simulated board can exist at a time");
  instance_ = this;
  g_sim_thread = pthread_self();
  update_limit();
  host_ = Fiber::adopt_thread("host");
  sc_ = std::make_unique<ScModel>(*this);
  pins_ = std::make_unique<PinsModel>(*this);
  core_ = std::make_unique<CoreModels>(*this);
  watchdog_ = std::thread([this] { watchdog_loop(); });
}

Board::~Board() {
  {
    std::lock_guard<std::mutex> lock(watchdog_mutex_);
    quit_ = true;
  }
  watchdog_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  // The firmware's contexts are suspended for good: free their stacks.
  if (Fiber::current() == host_) {
    for (Fiber* f : task_fibers_) Fiber::destroy(f);
    Fiber::destroy(main_);
    task_fibers_.clear();
    main_ = nullptr;
    Fiber::release_thread(host_);
    host_ = nullptr;
  }
  instance_ = nullptr;
}

void Board::no_board() {
  fatal("board: no simulated board exists");
}

void Board::boot(std::function<void()> entry) {
  static bool booted_once = false;
  if (booted_once) {
    fatal(
        "board: firmware already booted in this process (its statics are not fresh); "
        "boot once per process, as ctest runs each test");
  }
  booted_once = true;
  entry_ = std::move(entry);
  main_ = Fiber::create(
      [](void* arg) {
        auto* b = static_cast<Board*>(arg);
        b->entry_();
        b->charge_running();
        b->finished_ = true;
        b->resume_ = nullptr;
        b->fw_running_ = false;
        Fiber::switch_to(b->host_);
        fatal("board: the finished main context was resumed");
      },
      this, 1 << 20, "main");
  resume_ = main_;
}

void Board::run_until(Cycles t) {
  if (backend_ != nullptr) {
    backend_->run_until(t);
  } else {
    run_fibers_until(t);
  }
}

void Board::run_fibers_until(Cycles t) {
  if (Fiber::current() != host_) fatal("board: run_until called from firmware");
  if (t < now_) return;
  stop_at_ = t;
  update_limit();
  if (resume_ != nullptr) {
    fw_running_ = true;
    Fiber::switch_to(resume_);
    fw_running_ = false;
  }
  // The firmware's entry has returned: the models run on, and interrupts
  // are still taken (as by a core waiting for them).
  while (resume_ == nullptr && now_ < t) {
    Cycles next = events_.next_time();
    if (next > t) next = t;
    advance_to(next > now_ ? next : now_ + 1);
    charged_to_ = now_;  // no context runs
    cpu_.check();
  }
}

void Board::maybe_stop() {
  if (now_ < stop_at_ || in_events_) return;
  Fiber* self = Fiber::current();
  if (self == host_) return;
  charge_running();
  resume_ = self;
  fw_running_ = false;
  Fiber::switch_to(host_);
  fw_running_ = true;
}

inline void Board::fire_until(Cycles t) {
  in_events_ = true;
  while (events_.next_time() <= t) {
    const Cycles et = events_.next_time();
    if (et > now_) now_ = et;
    // Events leave the time and the trace alone: the trace can take the
    // event before it runs, and nothing need be kept across the call.
    events_.run_next_noted([this](uint64_t id) { trace(id); });
  }
  in_events_ = false;
  now_ = t;
  progress_.store(now_, std::memory_order_relaxed);
}

void Board::pace(Cycles t) {
  pacer_(now_, t);
  next_pace_ = t + kPaceQuantum;
  update_limit();
}

void Board::advance_slow(Cycles t) {
  if (t >= next_pace_) [[unlikely]] {
    pace(t);
  }
  fire_until(t);
}

void Board::advance_and_stop(Cycles t) {
  advance_to(t);
  if (now_ >= stop_at_) maybe_stop();
}

void Board::spin() {
  Cycles next = events_.next_time();
  // The usual case: the next event is ahead and before both the end of the
  // run and the pacer's next call. Time jumps to it and it fires.
  if (next > now_ && next < limit_) [[likely]] {
    fire_until(next);
    cpu_.check();
    return;
  }
  if (next > stop_at_) next = stop_at_;
  if (next == kNever) deadlock();
  if (next < now_) next = now_;
  const Cycles c = next - now_;
  advance(c == 0 ? 1 : c);
  cpu_.check();
}

void Board::busy(Cycles c) {
  // The remaining count lives on this context's stack: while the context is
  // switched away, it does not shrink.
  Cycles remaining = c;
  while (remaining > 0) {
    const Cycles next = events_.next_time();
    // The usual step: to the next event, due within the wait and before both
    // the end of the run and the pacer's next call.
    if (next > now_ && next - now_ <= remaining && next < limit_) [[likely]] {
      remaining -= next - now_;
      fire_until(next);
      cpu_.check();
      continue;
    }
    Cycles step = remaining;
    if (next <= now_) {
      // An event due now: one cycle runs it, then the interrupts it raised are
      // taken. Stepping the whole remainder would fire every event of the
      // wait with no interrupt served in between (a UART FIFO overruns).
      step = 1;
    } else if (next - now_ < step) {
      step = next - now_;
    }
    if (stop_at_ > now_ && stop_at_ - now_ < step) step = stop_at_ - now_;
    if (step == 0) step = 1;
    advance(step);
    remaining -= step;
    cpu_.check();
  }
}

void Board::busy_core_cycles(uint64_t n) {
  busy(sc_->core_clock().duration(n));
}

void Board::idle_for(Cycles c) {
  const Cycles until = now_ + c;
  while (now_ < until) {
    Cycles next = events_.next_time();
    if (next > until) next = until;
    if (next > stop_at_) next = stop_at_;
    advance(next > now_ ? next - now_ : 1);
    cpu_.check();
  }
}

void Board::deadlock() {
  fatal("board: the firmware spins on a flag but no event is due: nothing can ever change it");
}

Fiber* Board::create_task_fiber(void (*entry)(void*), void* arg, const char* name) {
  Fiber* f = Fiber::create(entry, arg, 512 * 1024, name);
  task_fibers_.push_back(f);
  return f;
}

void Board::switch_to(Fiber* f) {
  Fiber::switch_to(f);
}

Cycles Board::fiber_cycles(const Fiber* f) const {
  const bool running = !cpu_.in_handler() && f == Fiber::current();
  return f->cycles + (running ? now_ - charged_to_ : 0);
}

void watchdog_dump(const Board& b) {
  std::fprintf(stderr,
               "sim: watchdog: virtual time has not moved for too long at %.9f s; "
               "the firmware runs without touching a register or a spin hint\n",
               to_seconds(b.now_));
  for (Fiber* f : b.task_fibers_) {
    if (!f->suspended()) continue;  // the running task's stack follows
    std::fprintf(stderr, "--- task '%s' (suspended) ---\n", f->name().c_str());
    void* addrs[48];
    backtrace_symbols_fd(addrs, f->backtrace(addrs, 48), STDERR_FILENO);
  }
  signal(SIGUSR2, dump_running_stack);
  pthread_kill(g_sim_thread, SIGUSR2);
  usleep(200 * 1000);
  std::abort();
}

void Board::watchdog_loop() {
  const char* env = std::getenv("TAVREL_WATCHDOG_S");
  const int limit_s = env != nullptr ? std::atoi(env) : 20;
  uint64_t last = ~0ULL;
  int still = 0;
  std::unique_lock<std::mutex> lock(watchdog_mutex_);
  while (!quit_) {
    watchdog_cv_.wait_for(lock, std::chrono::milliseconds(250));
    if (quit_) break;
    if (!fw_running_ || limit_s <= 0) {
      still = 0;
      continue;
    }
    const uint64_t p = progress_.load(std::memory_order_relaxed);
    if (p == last) {
      if (++still >= limit_s * 4) watchdog_dump(*this);
    } else {
      still = 0;
      last = p;
    }
  }
}

}  // namespace sim
