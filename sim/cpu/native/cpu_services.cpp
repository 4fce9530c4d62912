/*
 * Forwards the kernel port's context, SVC and failure calls to the simulated board and its core. A
 * TaskContext is a sim::Fiber pointer under another type, so context_switch must be given one that
 * context_create returned.
 */
#include "firmware_seam.h"

#include <string>
#include <string_view>

#include "board.h"
#include "fiber.h"

namespace hal {

TaskContext* context_create(void (*entry)(void*), void* arg, const char* name) {
  return reinterpret_cast<TaskContext*>(sim::Board::get().create_task_fiber(entry, arg, name));
}

void context_switch(TaskContext* to) {
  sim::Board::get().switch_to(reinterpret_cast<sim::Fiber*>(to));
}

void context_started() {
  sim::Board::get().cpu().return_into_new_context();
}

void svc() {
  sim::Board::get().cpu().svc();
}

bool in_handler() {
  return sim::Board::get().cpu().in_handler();
}

void fail(const char* message) {
  sim::fatal(message);
}

}  // namespace hal

void vAssertCalled(const char* pcFile, int iLine) {
  const std::string_view path(pcFile);
  const size_t slash = path.rfind('/');
  // Drops the directories: "kernel/queue.c" becomes "queue.c", and a path without a slash stays
  // whole.
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  sim::fatal("kernel: assertion failed at " + std::string(file) + ":" + std::to_string(iLine));
}
