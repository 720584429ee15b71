// What the database system needs from the server that owns it: giving up the
// processor during long operations, showing a display line, and the folder
// of the localized strings database. Implemented over the server object
// (server_database_owner.h) and by tests. Called from request threads.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

class DatabaseOwner {
 public:
  virtual ~DatabaseOwner() = default;
  // One round of giving up the processor (long scans, deletions, imports).
  virtual void Yield() = 0;
  // Shows a display line with the server's display flags.
  virtual void DisplayMessage(const ZUVString& text, uint32_t flags) = 0;
  // The "Localization" folder of "ZUV Files", created when missing, ending
  // with the path separator; the empty text when it cannot be had.
  virtual ZUVString GetLocalizationFolderPath() = 0;
};

// The module call an import reports its progress for: the tag call or the
// action call that started it.
class DatabaseCall {
 public:
  virtual ~DatabaseCall() = default;
  // The number of the request the call belongs to.
  virtual uint32_t GetRequestNumber() const = 0;
  // True for an action call; false for a tag call.
  virtual bool IsAction() const = 0;
  // The tag's name, or the action key of an action.
  virtual ZUVString GetCallName() const = 0;
  // A server variable of the request by its selector ('VHst', 'ScrN').
  virtual ZUVString GetServerVariable(FourCharCode selector) const = 0;
};

}  // namespace zuv
