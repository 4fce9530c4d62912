#include "fiber.h"

#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_ASAN 1
#endif
#endif

#ifdef TAVREL_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

// The switch itself is Boost.Context's: it saves the callee-saved registers
// and the floating-point control state on the suspended stack, for every
// architecture Boost supports (x86-64, aarch64, ...).
#include <boost/context/detail/fcontext.hpp>

namespace ctx = boost::context::detail;

namespace sim {

namespace {
thread_local Fiber* t_previous = nullptr;  // fiber that switched to the current one

[[noreturn]] void fiber_fail(const char* what) {
  std::fprintf(stderr, "fiber: %s\n", what);
  std::abort();
}
}  // namespace

void fiber_entry_c(Fiber* self) {
  self->started_ = true;
#ifdef TAVREL_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &t_previous->asan_bottom_, &t_previous->asan_size_);
#endif
  self->entry_(self->arg_);
  fiber_fail(("fiber '" + self->name_ + "' returned from its entry").c_str());
}

// First code of a new fiber: records where the fiber that switched to it is
// suspended, then runs the entry.
struct FiberStart {
  static void run(ctx::transfer_t from) {
    static_cast<Fiber*>(from.data)->sp_ = from.fctx;
    fiber_entry_c(Fiber::current_);
  }
};

Fiber* Fiber::adopt_thread(const char* name) {
  auto* f = new Fiber();
  f->name_ = name;
  Fiber::current_ = f;
  return f;
}

Fiber* Fiber::create(Entry entry, void* arg, size_t stack_bytes, const std::string& name) {
  auto* f = new Fiber();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = (stack_bytes + page - 1) / page * page;
  void* map =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) fiber_fail("cannot map a fiber stack");
  mprotect(map, page, PROT_NONE);  // guard page below the stack
  f->stack_base_ = static_cast<char*>(map) + page;
  f->stack_size_ = size;
  f->map_size_ = size + page;
  f->entry_ = entry;
  f->arg_ = arg;
  f->name_ = name;
  f->asan_bottom_ = f->stack_base_;
  f->asan_size_ = size;

  f->sp_ = ctx::make_fcontext(static_cast<char*>(f->stack_base_) + size, size, &FiberStart::run);
  return f;
}

void Fiber::destroy(Fiber* f) {
  if (f == nullptr) return;
  if (f == Fiber::current_) fiber_fail("cannot destroy the running fiber");
  if (f->stack_base_ != nullptr) {
    munmap(static_cast<char*>(f->stack_base_) - (f->map_size_ - f->stack_size_), f->map_size_);
  }
  delete f;
}

void Fiber::release_thread(Fiber* f) {
  if (f != Fiber::current_ || f->stack_base_ != nullptr)
    fiber_fail("release_thread: not the adopted thread");
  Fiber::current_ = nullptr;
  delete f;
}

void Fiber::switch_to(Fiber* to) {
  Fiber* from = Fiber::current_;
  if (to == from) return;
  t_previous = from;
  Fiber::current_ = to;
#ifdef TAVREL_ASAN
  __sanitizer_start_switch_fiber(&from->asan_fake_stack_, to->asan_bottom_, to->asan_size_);
#endif
  // Resumed by some fiber's switch_to, which passes itself: it is suspended
  // where the jump returned.
  // A running fiber keeps no saved context: only a suspended one is walked.
  void* const to_sp = to->sp_;
  to->sp_ = nullptr;
  const ctx::transfer_t back = ctx::jump_fcontext(to_sp, from);
  static_cast<Fiber*>(back.data)->sp_ = back.fctx;
#ifdef TAVREL_ASAN
  __sanitizer_finish_switch_fiber(from->asan_fake_stack_, &t_previous->asan_bottom_,
                                  &t_previous->asan_size_);
#endif
}

namespace {
struct WalkRequest {
  void** addrs;
  int max;
  int n;
};

// Runs on the walked fiber's stack, as if its suspended switch had returned
// into it: the unwinder goes from here into the fiber's own frames. Then
// back to the walker, leaving the fiber suspended here.
ctx::transfer_t walk_on_top(ctx::transfer_t from) {
  auto* req = static_cast<WalkRequest*>(from.data);
  req->n = ::backtrace(req->addrs, req->max);
  ctx::jump_fcontext(from.fctx, nullptr);
  fiber_fail("a walked fiber was resumed");
}
}  // namespace

int Fiber::backtrace(void** addrs, int max) {
  if (!suspended()) return 0;
  void* const sp = sp_;
  WalkRequest req{addrs, max, 0};
  sp_ = nullptr;  // its saved context is used up
  ctx::ontop_fcontext(sp, &req, &walk_on_top);
  // The walk's own frame comes first.
  const int skip = req.n < 1 ? req.n : 1;
  for (int i = skip; i < req.n; ++i) addrs[i - skip] = addrs[i];
  return req.n - skip;
}

}  // namespace sim
