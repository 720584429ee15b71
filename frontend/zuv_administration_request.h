// ZUVAdministrationRequest: the context that produces the text of an
// administration page (the server's or a domain's) once the front end has
// accepted the administrator's login; the text is then processed like a web
// page. Built and used by the request front end on the request's thread.
#pragma once

#include "core/zuv_string.h"
#include "frontend/zuv_request.h"

namespace zuv {

class ZUVAdministrationRequest : public ZUVRequest {
 public:
  enum class Kind { kServer, kDomain };

  ZUVAdministrationRequest(const RequestSetup& setup, Kind kind);
  ~ZUVAdministrationRequest() override;

  // The administration page text. The pages themselves are not built yet:
  // an accepted login gets the empty page.
  void Generate(ZUVString* text) override;

  Kind GetKind() const { return kind_; }
  // Both administration pages require the administrator's login.
  bool RequiresLogin() const { return true; }

 private:
  const Kind kind_;
};

}  // namespace zuv
