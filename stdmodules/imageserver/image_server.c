/* The image-server module: the images of the error pages and the
 * administration pages, drawn as small SVG documents.
 *   action  ImageServer.zuvmodule?name=<image>  -> the image (image/svg+xml),
 *           404 for a name it does not know
 *   tag     <zuvImageServer name="<image>" border="0" alt="...">
 *           -> an img element whose src is that action
 * Reentrant: it keeps no state besides constant tables.
 */
#include <stdio.h>
#include <string.h>

#include "zuv_module.h"

/* Marks the entry point as visible to the loader even when the library is built with hidden
   symbols. Everything else here is static. */
#define EXPORT __attribute__((visibility("default")))

/* --- the images ---------------------------------------------------------- */

static const char kCautionIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<path d=\"M16 2 L31 29 L1 29 Z\" fill=\"#FFCC00\" stroke=\"#996600\" stroke-width=\"2\" stroke-linejoin=\"round\"/>"
    "<rect x=\"14.5\" y=\"10\" width=\"3\" height=\"11\" rx=\"1\" fill=\"#000000\"/>"
    "<circle cx=\"16\" cy=\"25\" r=\"1.8\" fill=\"#000000\"/></svg>";

static const char kBugIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<g stroke=\"#333333\" stroke-width=\"2\" stroke-linecap=\"round\">"
    "<path d=\"M8 12 L3 9 M8 18 L2 18 M8 24 L3 28 M24 12 L29 9 M24 18 L30 18 M24 24 L29 28\"/>"
    "<path d=\"M13 6 L10 2 M19 6 L22 2\"/></g>"
    "<circle cx=\"16\" cy=\"9\" r=\"4\" fill=\"#333333\"/>"
    "<ellipse cx=\"16\" cy=\"19\" rx=\"8\" ry=\"10\" fill=\"#CC3333\" stroke=\"#333333\" stroke-width=\"1.5\"/>"
    "<path d=\"M16 9 L16 29\" stroke=\"#333333\" stroke-width=\"1.5\"/>"
    "<circle cx=\"12.5\" cy=\"16\" r=\"1.5\" fill=\"#333333\"/><circle cx=\"19.5\" cy=\"22\" r=\"1.5\" fill=\"#333333\"/>"
    "</svg>";

static const char kNoteIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">"
    "<circle cx=\"16\" cy=\"16\" r=\"14\" fill=\"#3366CC\" stroke=\"#1A3366\" stroke-width=\"2\"/>"
    "<circle cx=\"16\" cy=\"9\" r=\"2\" fill=\"#FFFFFF\"/>"
    "<rect x=\"14\" y=\"13\" width=\"4\" height=\"12\" rx=\"1\" fill=\"#FFFFFF\"/></svg>";

/* The rectangle is filled through url(#g), so the gradient's id and that reference must change
   together. Like the other fixed images, the text must stay below the 2048 bytes of Action's
   buffer. */
static const char kLogoBar[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"48\" viewBox=\"0 0 480 48\">"
    "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">"
    "<stop offset=\"0\" stop-color=\"#1A3366\"/><stop offset=\"1\" stop-color=\"#6699CC\"/></linearGradient></defs>"
    "<rect width=\"480\" height=\"48\" fill=\"url(#g)\"/>"
    "<text x=\"16\" y=\"34\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"28\" font-weight=\"bold\" "
    "fill=\"#FFFFFF\">ZUV</text>"
    "<text x=\"90\" y=\"32\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"14\" fill=\"#DDE6F0\">"
    "Administration</text></svg>";

/* The navigation buttons: one label, three looks. */
enum Look { kPlain, kOutlined, kDepressed };

/* name is the first part of an image name, to which a suffix from kLooks is added. label goes into
   the SVG unescaped, so it must hold no "&" or "<". */
struct Button {
  const char *name;
  const char *label;
};

/* Each entry answers to three image names, one per look. Two buttons share the label "Security"
   but differ in name. */
static const struct Button kButtons[] = {
    {"AdminServer", "Server"},     {"AdminSettings", "Settings"}, {"AdminModules", "Modules"},
    {"AdminDomains", "Domains"},   {"AdminRegions", "Regions"},   {"AdminSecurity", "Security"},
    {"AdminDomainSecurity", "Security"},
};

/* The empty suffix makes the bare button name the plain look. Suffixes are compared whole, so
   their order does not matter. */
static const struct {
  const char *suffix;
  enum Look look;
} kLooks[] = {{"", kPlain}, {"Outlined", kOutlined}, {"Depressed", kDepressed}};

/* Draws a button into out (size bytes); answers the length. */
static int DrawButton(char *out, size_t size, const char *label, enum Look look) {
  /* A depressed button gets a darker fill, a shadow line along its left and top edges and a label
     one unit lower (y 19 instead of 18). An outlined one differs only in its border. */
  const char *fill = look == kDepressed ? "#99AACC" : "#DDE6F0";
  const char *stroke = look == kOutlined ? "#1A3366" : "#8899BB";
  const char *width = look == kOutlined ? "2" : "1";
  int dy = look == kDepressed ? 1 : 0;
  /* snprintf answers the length the whole drawing needs, even if it was cut. A result of size or
     more therefore means it did not fit, which Action checks. */
  return snprintf(out, size,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"28\" viewBox=\"0 0 120 28\">"
                  "<rect x=\"1\" y=\"1\" width=\"118\" height=\"26\" rx=\"4\" fill=\"%s\" stroke=\"%s\" "
                  "stroke-width=\"%s\"/>%s"
                  "<text x=\"60\" y=\"%d\" text-anchor=\"middle\" font-family=\"Helvetica, Arial, sans-serif\" "
                  "font-size=\"13\" fill=\"#1A3366\">%s</text></svg>",
                  fill, stroke, width,
                  look == kDepressed ? "<path d=\"M3 25 L3 3 L117 3\" fill=\"none\" stroke=\"#556688\" stroke-width=\"2\"/>"
                                     : "",
                  18 + dy, label);
}

/* Finds the image of a name (letter case as written); answers its length, or
 * -1 when there is none. out must hold 2048 bytes. */
static int FindImage(const char *name, char *out, size_t size) {
  /* Fixed names are tried first, then each button name as a prefix with the rest as its look.
     "AdminServerOutlined" matches the 11 characters of "AdminServer", and "Outlined" picks the
     look. */
  const char *fixed = NULL;
  if (strcmp(name, "errorCautionIcon") == 0) fixed = kCautionIcon;
  else if (strcmp(name, "errorBugIcon") == 0) fixed = kBugIcon;
  else if (strcmp(name, "errorNoteIcon") == 0) fixed = kNoteIcon;
  else if (strcmp(name, "ZUVLogoBar") == 0) fixed = kLogoBar;
  /* The image is passed as an argument and not as the format, so a percent sign in it would be
     copied unchanged. */
  if (fixed != NULL) return snprintf(out, size, "%s", fixed);
  for (size_t b = 0; b < sizeof kButtons / sizeof kButtons[0]; ++b) {
    size_t length = strlen(kButtons[b].name);
    /* Only after this prefix match is name + length known to lie within the name. */
    if (strncmp(name, kButtons[b].name, length) != 0) continue;
    for (size_t l = 0; l < sizeof kLooks / sizeof kLooks[0]; ++l) {
      /* When no suffix fits, the search goes on with the next button, so one button name may be
         the beginning of another. */
      if (strcmp(name + length, kLooks[l].suffix) == 0) return DrawButton(out, size, kButtons[b].label, kLooks[l].look);
    }
  }
  return -1;
}

/* --- the server's services ----------------------------------------------- */

static ZUVResultCode Service(ZUVParameterBlock *b, uint32_t selector, const void *a3, const void *a4,
                             const void *a5, const void *a6, const void *a7) {
  /* The server's entry takes every argument as an integer of pointer size, so pointers are cast
     here in one place. Callers pass 0 for arguments they do not use. */
  return b->service(b->callRecord, selector, (uintptr_t)a3, (uintptr_t)a4, (uintptr_t)a5,
                    (uintptr_t)a6, (uintptr_t)a7);
}

static ZUVResultCode Write(ZUVParameterBlock *b, const char *bytes, size_t length) {
  /* The service takes the count by address and in 32 bits, so it is copied into a local that lives
     through the call. */
  uint32_t count = (uint32_t)length;
  return Service(b, ZUV_SEL_WRITE, bytes, &count, 0, 0, 0);
}

static ZUVResultCode WriteText(ZUVParameterBlock *b, const char *text) { return Write(b, text, strlen(text)); }

/* The first value of a named tag attribute or query argument into value
 * (capacity bytes); false when absent or longer. */
static int ReadNamed(ZUVParameterBlock *b, uint32_t selector, const char *name, char *value, uint32_t capacity) {
  /* occurrence 0 asks for the first value. size goes in by address holding the buffer's capacity.
     Callers use the buffer only when this answers true, and Tag sets its own empty name otherwise. */
  uint32_t occurrence = 0, size = capacity;
  return Service(b, selector, name, "", value, &size, &occurrence) == ZUV_OK;
}

/* Writes text escaped for an HTML attribute value. */
static void WriteAttribute(ZUVParameterBlock *b, const char *text) {
  /* Tag puts the value between double quotes, so the double quote must be escaped while an
     apostrophe may stay. Other bytes pass one at a time, which leaves UTF-8 sequences intact. */
  for (; *text; ++text) {
    switch (*text) {
      case '&': WriteText(b, "&amp;"); break;
      case '<': WriteText(b, "&lt;"); break;
      case '>': WriteText(b, "&gt;"); break;
      case '"': WriteText(b, "&quot;"); break;
      default: Write(b, text, 1); break;
    }
  }
}

/* Writes text percent-encoded for a query value (letters, digits, "-",
 * "_", "." and "~" stay). */
static void WriteQueryValue(ZUVParameterBlock *b, const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (; *text; ++text) {
    /* Without the unsigned type, a byte above 0x7F could be negative, and c >> 4 would index
       outside kHex. */
    unsigned char c = (unsigned char)*text;
    /* The characters kept include no quote, "&" or "<", so the result can stand in the src
       attribute without a second escaping. */
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      Write(b, text, 1);
    } else {
      /* Three bytes with no terminating zero, so they go out through Write with a count and not
         through WriteText. A space becomes %20; a two-byte UTF-8 letter becomes two escapes. */
      char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      Write(b, escape, 3);
    }
  }
}

/* --- modes ---------------------------------------------------------------- */

static ZUVResultCode Initialize(ZUVParameterBlock *b) {
  /* The results of the four descriptive calls are not looked at; only the registrations below
     decide what Initialize answers. */
  Service(b, ZUV_SEL_SET_NAME, "Image Server", "", 0, 0, 0);
  Service(b, ZUV_SEL_SET_VERSION, "1.0", "", 0, 0, 0);
  Service(b, ZUV_SEL_SET_AUTHOR, "ZUV", "", 0, 0, 0);
  Service(b, ZUV_SEL_SET_DESCRIPTION, "Serves the images of the error and administration pages.", "", 0, 0, 0);
  /* The options are passed by address, so they need a variable. The tag takes no closing tag
     because an img element has no content. */
  uint32_t options = ZUV_TAG_PROHIBITS_CLOSING;
  ZUVResultCode result = Service(b, ZUV_SEL_REGISTER_TAG, "zuvImageServer", "", 0, 0, &options);
  if (result != ZUV_OK) return result;
  /* The key is the name before ".zuvmodule" in the src that Tag writes; changing one without the
     other would break the images. size is the capacity of the buffer, 64, and not the length of
     the text. */
  char key[64] = "ImageServer";
  uint32_t size = sizeof key;
  return Service(b, ZUV_SEL_REGISTER_ACTION, key, &size, 0, 0, 0);
}

static ZUVResultCode Tag(ZUVParameterBlock *b) {
  char name[128], border[32], alt[512];
  /* A missing or overlong name becomes empty. The img element is still written, and the request it
     causes is answered with 404, since FindImage knows no empty name. */
  if (!ReadNamed(b, ZUV_SEL_PARAMETER_BY_NAME, "name", name, sizeof name)) name[0] = '\0';
  WriteText(b, "<img src=\"ImageServer.zuvmodule?name=");
  WriteQueryValue(b, name);
  WriteText(b, "\"");
  /* The border and alt attributes are written only when the tag gives them, so an absent one
     differs from an empty one in the page. */
  if (ReadNamed(b, ZUV_SEL_PARAMETER_BY_NAME, "border", border, sizeof border)) {
    WriteText(b, " border=\"");
    WriteAttribute(b, border);
    WriteText(b, "\"");
  }
  if (ReadNamed(b, ZUV_SEL_PARAMETER_BY_NAME, "alt", alt, sizeof alt)) {
    WriteText(b, " alt=\"");
    WriteAttribute(b, alt);
    WriteText(b, "\"");
  }
  return WriteText(b, ">");
}

static ZUVResultCode Action(ZUVParameterBlock *b) {
  char name[128], image[2048], head[256];
  /* Stays -1 when the query has no usable name, so that case and an unknown name share the 404
     branch. */
  int length = -1;
  if (ReadNamed(b, ZUV_SEL_QUERY_BY_NAME, "name", name, sizeof name)) length = FindImage(name, image, sizeof image);
  /* A length of sizeof image or more means the drawing was cut. Sending that many bytes would read
     past the buffer, so it is answered as missing. */
  if (length < 0 || (size_t)length >= sizeof image) {
    static const char kMissing[] = "Image not found\n";
    /* An action writes its whole response itself, from the status line on. The length comes from
       the text, 16 bytes here, so the message can be changed alone. */
    snprintf(head, sizeof head,
             "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: %u\r\n\r\n",
             (unsigned)strlen(kMissing));
    WriteText(b, head);
    return WriteText(b, kMissing);
  }
  /* Content-Length must equal the count given to the last Write. The images are constant, so
     browsers may keep them for 86400 seconds, one day. */
  snprintf(head, sizeof head,
           "HTTP/1.0 200 OK\r\nContent-Type: image/svg+xml\r\nContent-Length: %d\r\n"
           "Cache-Control: max-age=86400\r\n\r\n",
           length);
  ZUVResultCode result = WriteText(b, head);
  /* Without its header the body would be read as something else, so a failed write ends the answer
     here. */
  if (result != ZUV_OK) return result;
  return Write(b, image, (size_t)length);
}

EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *block) {
  /* The server calls this one entry for every purpose and the mode tells them apart. Modes the
     module has no part in succeed without doing anything. */
  switch (block->mode) {
    case ZUV_MODE_INITIALIZE: return Initialize(block);
    case ZUV_MODE_TAG: return Tag(block);
    case ZUV_MODE_ACTION: return Action(block);
    default: return ZUV_OK;
  }
}
