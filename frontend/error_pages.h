// The built-in error page templates and the data of the two notice pages
// (not authorized, not found). The templates are pages in the tag language
// that show the current error through zuvGetErrorParameter. Constant texts;
// any thread.
#pragma once

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

// The short template (for 'MNAu' and 'MFnF') when shortTemplate is true,
// else the long one, which also shows the tag that failed. Lines end with
// CR LF except the last.
const ZUVString& GetErrorPageTemplate(bool shortTemplate);

// What a notice page reports through the error data.
struct NoticePage {
  ResultCode code;
  ZUVString explanation;
  ZUVString correctiveAction;
};

// The page for a refused login (status 401).
NoticePage NotAuthorizedNotice();
// The page for a missing file (status 404); requestPath is named in the
// explanation HTML-escaped, since the explanation is shown as markup.
NoticePage NotFoundNotice(const ZUVString& requestPath);

// The body that replaces a page when an exception escapes the tag engine.
inline constexpr const char* kExceptionPageBody = "<HTML><BODY>exception!</BODY></HTML>";

}  // namespace zuv
