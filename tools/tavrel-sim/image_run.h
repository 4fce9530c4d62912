// The bench's run of a target image: loads it, resets the core on the
// station's board, and says at the end what the image did to its stacks and
// heap, or where its core stopped.
#pragma once

#include <memory>
#include <string>

#include "station.h"

namespace bench {

class ImageRun {
 public:
  // nullptr and `error` when the image cannot be read; `*status` 2 then.
  static std::unique_ptr<ImageRun> start(sim::Station& station, const std::string& path,
                                         bool debugger, std::string* error);
  ~ImageRun();
  // True once the core has stopped for good (a HardFault).
  bool stopped() const;
  // The lines for the end of the run, and the exit status it asks for (0:
  // none).
  std::string report() const;
  int exit_status() const;

 private:
  struct Parts;
  explicit ImageRun(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace bench
