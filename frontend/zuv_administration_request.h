// ZUVAdministrationRequest: the context that produces the text of an
// administration page (the server's or a domain's) once the front end has
// accepted the administrator's login; the text is then processed like a web
// page. Built and used by the request front end on the request's thread.
// The pages themselves live above the front end (admin/) and plug in through
// AdministrationPages.
#pragma once

#include "core/zuv_string.h"
#include "frontend/zuv_request.h"

namespace zuv {

class ZUVAdministrationRequest;

// The administration pages: what the server administration page and the
// domain administration page show and change. Stateless; called on many
// request threads at once.
class AdministrationPages {
 public:
  virtual ~AdministrationPages() = default;
  // The whole page (frame and content) for request, after the change it asks
  // for, if any. Never throws but for memory exhaustion.
  virtual void Generate(ZUVAdministrationRequest& request, ZUVString* text) = 0;
};

// Plugs the pages in for the whole process; null unplugs them. Set once
// before the first request (the extension library does it while the server
// is built).
void SetAdministrationPages(AdministrationPages* pages);
AdministrationPages* GetAdministrationPages();

class ZUVAdministrationRequest : public ZUVRequest {
 public:
  enum class Kind { kServer, kDomain };

  ZUVAdministrationRequest(const RequestSetup& setup, Kind kind);
  ~ZUVAdministrationRequest() override;

  // The administration page text of the plugged-in pages; the empty text
  // when none are plugged in.
  void Generate(ZUVString* text) override;

  Kind GetKind() const { return kind_; }
  // Both administration pages require the administrator's login.
  bool RequiresLogin() const { return true; }

 private:
  const Kind kind_;
};

}  // namespace zuv
