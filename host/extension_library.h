// ExtensionLibrary: the loaded extension (zuv.so or another library with the
// same three entry points). Load and Terminate run on the main thread;
// HandleRequest runs on every worker thread at once.

#ifndef ZUV_HOST_EXTENSION_LIBRARY_H_
#define ZUV_HOST_EXTENSION_LIBRARY_H_

#include <string>

#include "sdk/include/zuv_extension.h"

namespace zuv {

class ExtensionLibrary {
 public:
  ExtensionLibrary() = default;
  ExtensionLibrary(const ExtensionLibrary&) = delete;
  ExtensionLibrary& operator=(const ExtensionLibrary&) = delete;

  // Loads the library and finds its entry points. Answers false and sets
  // *error when the file cannot be loaded or lacks an entry point.
  bool Load(const std::string& path, std::string* error);

  // Calls GetExtensionVersion with the host's part of the record filled in.
  // REQUIRES: Load succeeded. Answers the extension's answer.
  bool Start(zuv_extension_version* version);

  // Calls HttpExtensionProc. REQUIRES: Start succeeded.
  uint32_t HandleRequest(zuv_extension_control_block* control_block) {
    return proc_(control_block);
  }

  // Calls TerminateExtension once; later calls do nothing.
  void Terminate(uint32_t flags);

 private:
  void* handle_ = nullptr;
  zuv_get_extension_version_function get_version_ = nullptr;
  zuv_http_extension_proc_function proc_ = nullptr;
  zuv_terminate_extension_function terminate_ = nullptr;
  bool terminated_ = false;
};

}  // namespace zuv

#endif  // ZUV_HOST_EXTENSION_LIBRARY_H_
