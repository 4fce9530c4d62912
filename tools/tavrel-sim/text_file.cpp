/*
 * Reads a whole file into a string through a POSIX descriptor, in pieces of up to 64 KiB, and
 * gives up as soon as the total would pass the caller's limit. Every failure leaves a full
 * sentence in `*error`, and a descriptor that was opened is closed on each way out.
 */
#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

std::string size_text(size_t bytes) {
  return bytes % (size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                        : std::to_string(bytes) + " bytes";
}

}  // namespace

bool read_text_file(const std::string& path, const std::string& what, size_t max_bytes,
                    std::string* text, std::string* error) {
  const std::string cannot = "cannot read " + what + " " + path + ": ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = cannot + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = cannot + "it is a folder";
    return false;
  }
  text->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = cannot + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Tested before the append, so `*text` never grows past `max_bytes`; a file of exactly that
    // size still passes.
    if (text->size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      text->clear();
      *error =
          cannot + "it is longer than " + size_text(max_bytes) + ", more than " + what + " may be";
      return false;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace bench
