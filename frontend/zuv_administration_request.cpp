/*
 * Keeps one process-wide pointer to the pages, which it does not own, and forwards Generate to
 * them.
 */
#include "frontend/zuv_administration_request.h"

#include <atomic>

namespace zuv {

namespace {

std::atomic<AdministrationPages*> gAdministrationPages{nullptr};

}  // namespace

void SetAdministrationPages(AdministrationPages* pages) {
  // Pairs with the acquire load: a thread that sees the pointer also sees the object as built
  // before this call.
  gAdministrationPages.store(pages, std::memory_order_release);
}

AdministrationPages* GetAdministrationPages() { return gAdministrationPages.load(std::memory_order_acquire); }

ZUVAdministrationRequest::ZUVAdministrationRequest(const RequestSetup& setup, Kind kind)
    : ZUVRequest(setup), kind_(kind) {}

ZUVAdministrationRequest::~ZUVAdministrationRequest() = default;

void ZUVAdministrationRequest::Generate(ZUVString* text) {
  text->Clear();
  // Loaded once, so the null check and the call use the same pointer even if another thread
  // replaces it.
  AdministrationPages* pages = GetAdministrationPages();
  if (pages != nullptr) pages->Generate(*this, text);
}

}  // namespace zuv
