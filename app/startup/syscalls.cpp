// The system calls newlib-nano needs on the chip, and its allocator's lock.
//
// The debug console (stdout, stderr) goes to the debugger through ARM
// semihosting, but only while a debugger is attached: without one the
// semihosting breakpoint would stop the core, so the text is dropped and the
// board runs stand-alone.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "FreeRTOS.h"
#include "LPC17xx.h"
#include "task.h"

extern "C" {
// Linker script: the C library heap runs from _pvHeapStart up to
// _pvHeapLimit, where the room of the main stack begins.
extern char _pvHeapStart[];
extern char _pvHeapLimit[];
}

namespace {

constexpr int STDIN_FD = 0;
constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;

// Semihosting operations and the ":tt" open modes of the console streams.
constexpr uint32_t SYS_OPEN = 0x01;
constexpr uint32_t SYS_WRITE = 0x05;
constexpr uint32_t SH_MODE_W = 4;  // "w": the debugger's standard output
constexpr uint32_t SH_MODE_A = 8;  // "a": the debugger's standard error
constexpr int SH_NO_HANDLE = -1;

uintptr_t heap_end = 0;  // current end of the C library heap, 0 before the first call
int sh_handle[3] = {SH_NO_HANDLE, SH_NO_HANDLE, SH_NO_HANDLE};

bool debugger_attached() {
  return (CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk) != 0;
}

// One semihosting request: operation in r0, argument block in r1, result in r0.
int semihost(uint32_t op, const void* args) {
  int result = 0;
  __asm volatile(
      "mov r0, %1\n"
      "mov r1, %2\n"
      "bkpt 0xAB\n"
      "mov %0, r0\n"
      : "=r"(result)
      : "r"(op), "r"(args)
      : "r0", "r1", "memory");
  return result;
}

// The debugger's handle for a console stream, opened on first use.
int console_handle(int fd) {
  if (sh_handle[fd] == SH_NO_HANDLE) {
    static const char kTerminal[] = ":tt";
    const uint32_t args[3] = {reinterpret_cast<uint32_t>(kTerminal),
                              fd == STDERR_FD ? SH_MODE_A : SH_MODE_W, sizeof kTerminal - 1};
    sh_handle[fd] = semihost(SYS_OPEN, args);
  }
  return sh_handle[fd];
}

}  // namespace

extern "C" {

// Moves the end of the C library heap by `incr` bytes and answers its old end;
// a request that would reach into the main stack's room fails with ENOMEM.
void* _sbrk(ptrdiff_t incr) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(_pvHeapStart);
  const uintptr_t limit = reinterpret_cast<uintptr_t>(_pvHeapLimit);
  if (heap_end == 0) heap_end = start;
  const uintptr_t prev = heap_end;
  const bool fits = incr >= 0 ? static_cast<uintptr_t>(incr) <= limit - prev
                              : static_cast<uintptr_t>(-incr) <= prev - start;
  if (!fits) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  heap_end = prev + static_cast<uintptr_t>(incr);
  return reinterpret_cast<void*>(prev);
}

// The C library's allocator (calloc of the PID records) holds the scheduler
// while it works on its free list, so that no two tasks ever change the list
// at once. Both nest, as the library's recursive use needs.
void __malloc_lock(struct _reent* reent) {
  (void)reent;
  vTaskSuspendAll();
}

void __malloc_unlock(struct _reent* reent) {
  (void)reent;
  (void)xTaskResumeAll();
}

int _write(int fd, const char* buf, int len) {
  if (fd != STDOUT_FD && fd != STDERR_FD) {
    errno = EBADF;
    return -1;
  }
  if (len <= 0) return 0;
  if (!debugger_attached()) return len;
  const int handle = console_handle(fd);
  if (handle == SH_NO_HANDLE) return len;
  const uint32_t args[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(buf),
                            static_cast<uint32_t>(len)};
  // SYS_WRITE answers the number of bytes it could not write.
  const int not_written = semihost(SYS_WRITE, args);
  return not_written >= 0 && not_written <= len ? len - not_written : len;
}

int _read(int fd, char* buf, int len) {
  (void)buf;
  (void)len;
  if (fd != STDIN_FD) {
    errno = EBADF;
    return -1;
  }
  return 0;  // no console input: end of file
}

int _close(int fd) {
  (void)fd;
  errno = EBADF;
  return -1;
}

int _fstat(int fd, struct stat* st) {
  (void)fd;
  st->st_mode = S_IFCHR;  // every stream is a character device
  return 0;
}

int _isatty(int fd) {
  return fd >= STDIN_FD && fd <= STDERR_FD ? 1 : 0;
}

int _lseek(int fd, int offset, int whence) {
  (void)fd;
  (void)offset;
  (void)whence;
  return 0;
}

[[noreturn]] void _exit(int status) {
  (void)status;
  for (;;) {
  }
}

int _kill(int pid, int sig) {
  (void)pid;
  (void)sig;
  errno = EINVAL;
  return -1;
}

int _getpid(void) {
  return 1;
}

}  // extern "C"
