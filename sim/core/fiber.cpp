#include "fiber.h"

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

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64 hosts"
#endif

// Saves the callee-saved registers and the floating-point control words on the
// current stack, stores the stack pointer in *save, loads `next` and restores
// the same set from there.
extern "C" void tavrel_fiber_switch(void** save, void* next);
extern "C" void tavrel_fiber_trampoline();

asm(R"(
  .text
  .globl tavrel_fiber_switch
  .type tavrel_fiber_switch,@function
tavrel_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size tavrel_fiber_switch,.-tavrel_fiber_switch

  .globl tavrel_fiber_trampoline
  .type tavrel_fiber_trampoline,@function
tavrel_fiber_trampoline:
  movq %r13, %rdi
  callq *%r12
  ud2
  .size tavrel_fiber_trampoline,.-tavrel_fiber_trampoline
)");

namespace sim {

namespace {
thread_local Fiber* t_current = nullptr;
thread_local Fiber* t_previous = nullptr;  // fiber that switched to the current one

[[noreturn]] void fiber_fail(const char* what) {
  std::fprintf(stderr, "fiber: %s\n", what);
  std::abort();
}
}  // namespace

void fiber_entry_c(Fiber* self) {
#ifdef TAVREL_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &t_previous->asan_bottom_, &t_previous->asan_size_);
#endif
  self->entry_(self->arg_);
  fiber_fail(("fiber '" + self->name_ + "' returned from its entry").c_str());
}

Fiber* Fiber::adopt_thread(const char* name) {
  auto* f = new Fiber();
  f->name_ = name;
  t_current = f;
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

  // Initial frame, popped by tavrel_fiber_switch: control words, r15..r12,
  // rbx, rbp, then the return address into the trampoline, which finds the
  // C entry in r12 and its argument in r13.
  auto top = reinterpret_cast<uintptr_t>(f->stack_base_) + size;
  top &= ~uintptr_t{15};
  auto* sp = reinterpret_cast<uint64_t*>(top - 16 - 8);  // trampoline runs with rsp % 16 == 0
  *sp = reinterpret_cast<uint64_t>(&tavrel_fiber_trampoline);
  *--sp = 0;                                           // rbp: end of frame chain
  *--sp = 0;                                           // rbx
  *--sp = reinterpret_cast<uint64_t>(&fiber_entry_c);  // r12
  *--sp = reinterpret_cast<uint64_t>(f);               // r13
  *--sp = 0;                                           // r14
  *--sp = 0;                                           // r15
  *--sp = 0x0000037F00001F80ULL;                       // mxcsr, x87 control word
  f->sp_ = sp;
  return f;
}

Fiber* Fiber::current() {
  return t_current;
}

void Fiber::destroy(Fiber* f) {
  if (f == nullptr) return;
  if (f == t_current) fiber_fail("cannot destroy the running fiber");
  if (f->stack_base_ != nullptr) {
    munmap(static_cast<char*>(f->stack_base_) - (f->map_size_ - f->stack_size_), f->map_size_);
  }
  delete f;
}

void Fiber::release_thread(Fiber* f) {
  if (f != t_current || f->stack_base_ != nullptr)
    fiber_fail("release_thread: not the adopted thread");
  t_current = nullptr;
  delete f;
}

void Fiber::switch_to(Fiber* to) {
  Fiber* from = t_current;
  if (to == from) return;
  t_previous = from;
  t_current = to;
#ifdef TAVREL_ASAN
  __sanitizer_start_switch_fiber(&from->asan_fake_stack_, to->asan_bottom_, to->asan_size_);
#endif
  tavrel_fiber_switch(&from->sp_, to->sp_);
#ifdef TAVREL_ASAN
  __sanitizer_finish_switch_fiber(from->asan_fake_stack_, &t_previous->asan_bottom_,
                                  &t_previous->asan_size_);
#endif
}

uintptr_t Fiber::saved_frame() const {
  if (this == t_current || sp_ == nullptr) return 0;
  // Layout of a suspended frame: 8 bytes of control words, r15, r14, r13, r12, rbx, rbp.
  return static_cast<const uint64_t*>(sp_)[6];
}

}  // namespace sim
