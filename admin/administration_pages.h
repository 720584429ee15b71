// ServerAdministrationPages: the administration pages of the system, plugged
// into the front end. Generate selects the page from the `page` field,
// refuses changes that do not come from these pages themselves (a POST whose
// Origin, or else Referer, names the request's own host), runs the page and
// wraps it in the frame. Stateless; any number of request threads at once.
#pragma once

#include "core/zuv_string.h"
#include "frontend/zuv_administration_request.h"

namespace zuv {

class ServerAdministrationPages : public AdministrationPages {
 public:
  void Generate(ZUVAdministrationRequest& request, ZUVString* text) override;

  // The one instance the extension library plugs in.
  static ServerAdministrationPages& Instance();

  // Whether a change may be made for request: a POST whose Origin (or, when
  // there is none, Referer) has the request's Host as its host and port.
  static bool IsSameSitePost(const ZUVAdministrationRequest& request);
};

}  // namespace zuv
