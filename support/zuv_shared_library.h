// ZUVSharedLibrary: a module library file and, while loaded, its handle
// (dlopen with RTLD_NOW | RTLD_LOCAL). Load finds the module entry point.
// Identity matters (one handle), so it is not copied. One thread at a time.
#pragma once

#include "core/exceptions.h"
#include "support/zuv_file_spec.h"

namespace zuv {

class ZUVSharedLibrary : public ZUVObject {
 public:
  // The system refused to load the library.
  class LoadFailure : public ZUVException {};
  // The system refused to unload the library.
  class UnloadFailure : public ZUVException {};

  // The exported name Load looks up.
  static constexpr const char* kEntryPointName = "ProcessZUVRequest";

  // Copies spec; nothing is loaded.
  explicit ZUVSharedLibrary(const ZUVFileSpecification& spec) : spec_(spec) {}
  ZUVSharedLibrary(const ZUVSharedLibrary&) = delete;
  ZUVSharedLibrary& operator=(const ZUVSharedLibrary&) = delete;
  // Unloads the library if it is loaded; an unload failure is swallowed here.
  virtual ~ZUVSharedLibrary();

  // Loads the library and answers the address of kEntryPointName, or null if
  // it does not export it; the library stays loaded either way.
  // Throws LoadFailure if the system refuses to load it. Loading a loaded
  // library replaces the handle (the old reference is released).
  void* Load();
  // Nothing if not loaded; else unloads and clears the handle.
  // Throws UnloadFailure (after clearing the handle) if the system refuses.
  void Unload();

  bool IsLoaded() const { return handle_ != nullptr; }
  // The loader's reason (dlerror) for the last Load that threw LoadFailure
  // or found no entry point; empty after a Load that found it.
  const ZUVString& GetLoadError() const { return loadError_; }
  const ZUVFileSpecification& GetSpecification() const { return spec_; }

 private:
  ZUVFileSpecification spec_;
  void* handle_ = nullptr;
  ZUVString loadError_;
};

}  // namespace zuv
