#include "support/zuv_shared_library.h"

#include <dlfcn.h>

namespace zuv {

ZUVSharedLibrary::~ZUVSharedLibrary() {
  try {
    Unload();
  } catch (const UnloadFailure&) {
    // Nothing more can be done for a library the system will not free.
  }
}

void* ZUVSharedLibrary::Load() {
  ZUVString path = spec_.GetStoredPath();
  // An empty name would answer the program itself.
  if (path.IsEmpty()) throw LoadFailure();
  // A bare name would make the loader search the system's library folders.
  uint32_t at;
  if (!path.Find(kPathSeparator, &at)) path.Prepend("./");
  void* handle = dlopen(path.GetCString(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    (void)dlerror();
    throw LoadFailure();
  }
  if (handle_ != nullptr) (void)dlclose(handle_);
  handle_ = handle;
  (void)dlerror();
  return dlsym(handle_, kEntryPointName);
}

void ZUVSharedLibrary::Unload() {
  if (handle_ == nullptr) return;
  void* handle = handle_;
  handle_ = nullptr;
  if (dlclose(handle) != 0) {
    (void)dlerror();
    throw UnloadFailure();
  }
}

}  // namespace zuv
