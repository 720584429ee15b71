/*
 * Joins constant pieces into the two error page templates and supplies the code and texts of the
 * two notices. The head and tail make up the short template; the long one has the failing-tag
 * section between them. The pieces are not complete HTML on their own, because the tail closes
 * elements that the head opens.
 */
#include "frontend/error_pages.h"

#include "support/text_codecs.h"

namespace zuv {

namespace {

// The parts the two templates share, split where the long one adds the
// offending tag.
constexpr const char kTemplateHead[] =
    "<html>\r\n"
    "<head>\r\n"
    "<title>Wow!  I bet you didn't expect to see this...</title>\r\n"
    "</head>\r\n"
    "\r\n"
    "<body bgcolor=\"#FFFFFF\">\r\n"
    "\r\n"
    "<center>\r\n"
    "\t<br><h3><img src=\"ImageServer.zuvmodule?name=errorCautionIcon\">\r\n"
    "\t\tWow!  I bet you didn't expect to see this...\r\n"
    "\t<img src=\"ImageServer.zuvmodule?name=errorCautionIcon\"></h3>\r\n"
    "</center>\r\n"
    "\r\n"
    "<table width=\"100%\"><tr><td>\r\n"
    "\r\n"
    "\t<table width=\"100%\">\r\n"
    "\t<tr><td bgcolor=\"cccccc\">\r\n"
    "\t\t<h2>&nbsp;<img src=\"ImageServer.zuvmodule?name=errorBugIcon\">\r\n"
    "\t\t<zuvGetErrorParameter name=\"type\">\r\n"
    "\t</td></tr>\r\n"
    "\t</table>\r\n"
    "\t\r\n"
    "\t<dl><dd>\r\n"
    "\t\t<zuvGetErrorParameter name=\"explanation\">\r\n";

// Goes inside the list that the head leaves open, so it must close every element it opens itself,
// as the table here does. The pre element keeps the tag's line breaks and spacing visible.
constexpr const char kTemplateCompleteTag[] =
    "\t\t\r\n"
    "\t\t<p>This is the HTML code that was being processed:\r\n"
    "\t\t\r\n"
    "\t\t<p><table border><tr>\r\n"
    "\t\t\t<td><font color=\"#ff0000\"><pre><zuvGetErrorParameter name=\"completeTag\"></pre></font></td>\r\n"
    "\t\t</tr></table>\r\n";

// Starts by closing the head's explanation list and ends by closing its outer table and body, so a
// change to the nesting in one piece must be matched in the other.
constexpr const char kTemplateTail[] =
    "\t</dl>\r\n"
    "\t\r\n"
    "\t<table width=\"100%\">\r\n"
    "\t<tr><td bgcolor=\"cccccc\">\r\n"
    "\t\t<h2>&nbsp;<img src=\"ImageServer.zuvmodule?name=errorNoteIcon\">\r\n"
    "\t\tTry this...\r\n"
    "\t</td></tr>\r\n"
    "\t</table>\r\n"
    "\t\r\n"
    "\t<dl><dd>\r\n"
    "\t\t<zuvGetErrorParameter name=\"correctiveAction\">\r\n"
    "\t</dl>\r\n"
    "\t\r\n"
    "</td></tr></table>\r\n"
    "\r\n"
    "</body>\r\n"
    "</html>";

ZUVString BuildTemplate(bool withCompleteTag) {
  ZUVString page(kTemplateHead);
  if (withCompleteTag) page.Append(kTemplateCompleteTag);
  page.Append(kTemplateTail);
  return page;
}

}  // namespace

const ZUVString& GetErrorPageTemplate(bool shortTemplate) {
  // Built once; the texts share their representation with every copy.
  static const ZUVString kShort = BuildTemplate(false);
  // The first call builds both templates, whichever one is asked for. As function-local statics
  // they are initialised once even when threads race, and the returned reference stays valid
  // between requests.
  static const ZUVString kLong = BuildTemplate(true);
  return shortTemplate ? kShort : kLong;
}

NoticePage NotAuthorizedNotice() {
  return NoticePage{
      kMNAu, ZUVString("Sorry, but you are not authorized to access this information."),
      ZUVString("Usernames and passwords are case-sensitive.  Check to make sure that the \"CAPS LOCK\" "
                "key is off.  If all else fails, try re-entering your username and password just in case "
                "there was a typo.")};
}

// Only the path is escaped, since the text around it is already markup: a path "/a<b" reads
// "/a&lt;b" in the explanation. Escaping the whole explanation again would show the entity itself
// on the page.
NoticePage NotFoundNotice(const ZUVString& requestPath) {
  ZUVString explanation("The file \"");
  // The path comes from the client; the page shows the explanation as it
  // stands, so markup in the path must not survive.
  explanation.Append(HTMLEscape(requestPath));
  explanation.Append("\" could not be found.");
  return NoticePage{kMFnF, explanation, ZUVString("Check to see if the URL is spelled correctly.")};
}

}  // namespace zuv
