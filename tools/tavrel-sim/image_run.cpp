/*
 * Runs an ELF image on the station's board: start() loads the file, builds the backend and the
 * report on top of it, then resets the backend. An object exists only when all of that succeeded,
 * so the later queries use the backend and the report without null checks.
 */
#include "image_run.h"

#include <cstdio>

#include "core_models.h"
#include "elf_image.h"
#include "image_backend.h"
#include "image_report.h"

namespace bench {

// Members are destroyed in reverse order, so the report goes before the backend, and both before
// the ELF image they were built from.
struct ImageRun::Parts {
  explicit Parts(const std::string& path) : elf(path) {}
  sim::ElfImage elf;
  std::unique_ptr<sim::ImageBackend> backend;
  std::unique_ptr<sim::ImageReport> report;
};

ImageRun::ImageRun(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
ImageRun::~ImageRun() = default;

std::unique_ptr<ImageRun> ImageRun::start(sim::Station& station, const std::string& path,
                                          bool debugger, std::string* error) {
  auto parts = std::make_unique<Parts>(path);
  if (!parts->elf.ok()) {
    *error = parts->elf.error();
    return nullptr;
  }
  station.board().core().debug.debugger_attached = debugger;
  parts->backend =
      std::make_unique<sim::ImageBackend>(station.board(), parts->elf, &station.console());
  parts->report = std::make_unique<sim::ImageReport>(*parts->backend, parts->elf);
  std::string why;
  if (!parts->backend->reset(&why)) {
    *error = path + ": " + why;
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<ImageRun>(new ImageRun(std::move(parts)));
}

bool ImageRun::stopped() const {
  return parts_->backend->fault().has_value();
}

std::string ImageRun::report() const {
  std::string out = "  image: " + std::to_string(parts_->backend->instructions_estimate()) +
                    " instructions executed\n";
  out += parts_->report->text();
  if (const auto f = parts_->backend->fault()) {
    char buf[320];
    // Long fault texts or symbol names are cut at 319 characters.
    std::snprintf(buf, sizeof buf, "%s\n  stacked pc 0x%08x %s, lr 0x%08x %s\n", f->what.c_str(),
                  f->pc, f->pc_symbol.c_str(), f->lr, f->lr_symbol.c_str());
    out += buf;
  }
  return out;
}

int ImageRun::exit_status() const {
  const auto f = parts_->backend->fault();
  return f ? f->exit_status : 0;
}

}  // namespace bench
