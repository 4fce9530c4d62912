// Services of the simulated core that only the host kernel port uses: task
// contexts as fibers, the SVC instruction, and the handler-mode check.
#pragma once

#include <cstdint>

namespace hal {

struct TaskContext;  // opaque: a fiber of the simulated board

TaskContext* context_create(void (*entry)(void*), void* arg, const char* name);
// Suspends the running context and resumes `to` (inside the PendSV or SVC
// handler that performs the switch).
void context_switch(TaskContext* to);
// First thing a new context does: return from the exception that switched to it.
void context_started();
void svc();
bool in_handler();
[[noreturn]] void fail(const char* message);

}  // namespace hal
