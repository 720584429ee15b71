#include "frontend/zuv_administration_request.h"

namespace zuv {

ZUVAdministrationRequest::ZUVAdministrationRequest(const RequestSetup& setup, Kind kind)
    : ZUVRequest(setup), kind_(kind) {}

ZUVAdministrationRequest::~ZUVAdministrationRequest() = default;

void ZUVAdministrationRequest::Generate(ZUVString* text) { text->Clear(); }

}  // namespace zuv
