/*
 * Binds a shared library's three entry points to function pointers, through which the other
 * methods call, so Load must succeed before Start runs.
 */
#include "host/extension_library.h"

#include <dlfcn.h>

namespace zuv {

bool ExtensionLibrary::Load(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a request;
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load the extension " + path + ": " +
             (reason != nullptr ? reason : "unknown error");
    return false;
  }
  get_version_ = reinterpret_cast<zuv_get_extension_version_function>(
      dlsym(handle_, "GetExtensionVersion"));
  proc_ = reinterpret_cast<zuv_http_extension_proc_function>(
      dlsym(handle_, "HttpExtensionProc"));
  terminate_ = reinterpret_cast<zuv_terminate_extension_function>(
      dlsym(handle_, "TerminateExtension"));
  if (get_version_ == nullptr || proc_ == nullptr || terminate_ == nullptr) {
    *error = "the extension " + path +
             " lacks GetExtensionVersion, HttpExtensionProc or "
             "TerminateExtension";
    return false;
  }
  return true;
}

bool ExtensionLibrary::Start(zuv_extension_version* version) {
  return get_version_(version) != 0;
}

void ExtensionLibrary::Terminate(uint32_t flags) {
  // The null test covers a Load that never ran or did not find this entry point.
  if (terminated_ || terminate_ == nullptr) return;
  terminated_ = true;
  terminate_(flags);
}

}  // namespace zuv
