// The one place where the module manager meets the request front end: the
// factory that builds it into the server, the tag lookup of page requests
// and the dispatch of action requests. Until the module manager is plugged
// in, the server runs without modules: no tag is found and no action has an
// owner. Called on the request's thread (the factory: while the server is
// built).
#pragma once

#include <memory>

#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "server/module_manager_hooks.h"

namespace zuv {

class TagHandler;
class ZUVActionRequest;
class ZUVPageRequest;

// What the extension server plugs into its setup to get a module manager;
// empty: no module manager. With callTrace the manager shows a begin and an
// end line for every tag and action call (the host asked for it).
ModuleManagerFactory GetExtensionModuleManagerFactory(bool callTrace = false);

// The tag lookup of one page request; the page context makes one when its
// first tag is looked up and keeps it until the request ends, so the
// handlers it answers stay valid that long.
class PageModuleLink {
 public:
  virtual ~PageModuleLink() = default;
  // The registration answering the tag name of that hash (letter case
  // ignored) for the request's domain and region
  // (module switches honoured), or null.
  virtual TagHandler* FindTagHandler(uint32_t tagHash) = 0;
};

// The link of the page request; null when the server has no module manager.
std::unique_ptr<PageModuleLink> MakePageModuleLink(ZUVPageRequest& request);

// Runs the action that the request path addresses in the module that owns
// it; *output gets the module's result text. False when no module owns it.
bool DispatchModuleAction(ZUVActionRequest& request, ZUVString* output);

}  // namespace zuv
