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

namespace {

// The loader's text for its last failure, or fallback when it has none.
ZUVString LoaderError(const char* fallback) {
  const char* text = dlerror();
  return ZUVString(text != nullptr ? text : fallback);
}

}  // namespace

void* ZUVSharedLibrary::Load() {
  ZUVString path = spec_.GetStoredPath();
  loadError_.Clear();
  // An empty name would answer the program itself.
  if (path.IsEmpty()) {
    loadError_ = "the library has no file name";
    throw LoadFailure();
  }
  // A bare name would make the loader search the system's library folders.
  uint32_t at;
  if (!path.Find(kPathSeparator, &at)) path.Prepend("./");
  void* handle = dlopen(path.GetCString(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    loadError_ = LoaderError("the loader refused the library");
    throw LoadFailure();
  }
  if (handle_ != nullptr) (void)dlclose(handle_);
  handle_ = handle;
  (void)dlerror();
  void* entry = dlsym(handle_, kEntryPointName);
  if (entry == nullptr) loadError_ = LoaderError("the entry point is null");
  return entry;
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
