#include "firmware_seam.h"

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
