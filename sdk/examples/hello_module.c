/* hello_module.c: a small ZUV module.
 *
 * It answers the tag
 *     <zuvHello name="Ada">          ->  Hello, Ada!
 *     <zuvHello>                     ->  Hello, world!
 * and the action request /Hello.zuvmodule?name=Ada with a small plain-text
 * response.
 *
 * Build (one command; see sdk/README.md):
 *     cc -std=c99 -shared -fPIC -O2 -I sdk/include -o Hello.so sdk/examples/hello_module.c
 * and copy Hello.so into "ZUV Files/Modules".
 */
#include <string.h>

#include "zuv_module.h"

/* A service call with pointer arguments; unused arguments are 0. */
static ZUVResultCode Service(ZUVParameterBlock *block, uint32_t selector, const void *a3,
                             const void *a4, const void *a5, const void *a6, const void *a7) {
  return block->service(block->callRecord, selector, (uintptr_t)a3, (uintptr_t)a4,
                        (uintptr_t)a5, (uintptr_t)a6, (uintptr_t)a7);
}

/* Appends bytes to the tag's output (in a tag call) or sends them to the
 * client (in an action). */
static ZUVResultCode Write(ZUVParameterBlock *block, const char *bytes, uint32_t length) {
  return Service(block, ZUV_SEL_WRITE, bytes, &length, 0, 0, 0);
}

/* Writes text escaped for HTML, for element text and for quoted attribute
 * values alike. A tag's output is processed again as page text, so client
 * text written unescaped could hold tags that run (see sdk/README.md). */
static void WriteEscaped(ZUVParameterBlock *block, const char *text) {
  const char *run = text; /* the bytes not yet written that need no escape */
  for (; *text; ++text) {
    const char *entity = NULL;
    switch (*text) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    if (text > run) Write(block, run, (uint32_t)(text - run));
    Write(block, entity, (uint32_t)strlen(entity));
    run = text + 1;
  }
  if (text > run) Write(block, run, (uint32_t)(text - run));
}

/* Reads a named text with the buffer protocol: try a small buffer on the
 * stack; on ZUV_RESULT_BUFFER_TOO_SMALL the size tells how much is needed,
 * so retry once with a buffer from the server's heap. The caller releases
 * *heap when it is not null. */
static const char *ReadValue(ZUVParameterBlock *block, uint32_t selector, const char *name,
                             char *small, uint32_t smallSize, char **heap) {
  uint32_t occurrence = 0; /* the first attribute or argument of that name */
  uint32_t size = smallSize;
  *heap = NULL;
  ZUVResultCode result = Service(block, selector, name, "", small, &size, &occurrence);
  if (result == ZUV_OK) return small;
  if (result != ZUV_RESULT_BUFFER_TOO_SMALL) return NULL; /* e.g. not found */
  *heap = (char *)block->allocate(size);
  if (*heap == NULL) return NULL;
  if (Service(block, selector, name, "", *heap, &size, &occurrence) != ZUV_OK) return NULL;
  return *heap;
}

static ZUVResultCode Initialize(ZUVParameterBlock *block) {
  /* The identity shown on the administration pages and in the event log;
   * a4 is unused but must not be null. */
  Service(block, ZUV_SEL_SET_NAME, "Hello", "", 0, 0, 0);
  Service(block, ZUV_SEL_SET_VERSION, "1.0", "", 0, 0, 0);
  Service(block, ZUV_SEL_SET_AUTHOR, "The ZUV SDK", "", 0, 0, 0);
  Service(block, ZUV_SEL_SET_DESCRIPTION, "Says hello.", "", 0, 0, 0);

  /* The tag has no closing tag. */
  uint32_t options = ZUV_TAG_PROHIBITS_CLOSING;
  Service(block, ZUV_SEL_REGISTER_TAG, "zuvHello", "", 0, 0, &options);

  /* The action name in, the action key ("Hello.zuvmodule") out. */
  char key[64] = "Hello";
  uint32_t keySize = sizeof key;
  return Service(block, ZUV_SEL_REGISTER_ACTION, key, &keySize, 0, 0, 0);
}

static ZUVResultCode Tag(ZUVParameterBlock *block) {
  char small[32], *heap;
  const char *name = ReadValue(block, ZUV_SEL_PARAMETER_BY_NAME, "name", small, sizeof small, &heap);
  Write(block, "Hello, ", 7);
  WriteEscaped(block, name != NULL ? name : "world");
  Write(block, "!", 1);
  if (heap != NULL) block->release(heap);
  return ZUV_OK;
}

static ZUVResultCode Action(ZUVParameterBlock *block) {
  /* An action writes its whole response, status line and headers included. */
  static const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  char small[32], *heap;
  const char *name = ReadValue(block, ZUV_SEL_QUERY_BY_NAME, "name", small, sizeof small, &heap);
  Write(block, head, (uint32_t)strlen(head));
  Write(block, "Hello, ", 7);
  if (name == NULL) name = "world";
  Write(block, name, (uint32_t)strlen(name));
  Write(block, "!\n", 2);
  if (heap != NULL) block->release(heap);
  return ZUV_OK;
}

/* The one entry point; every call says in block->mode why it is made. */
ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *block) {
  switch (block->mode) {
    case ZUV_MODE_INITIALIZE: return Initialize(block);
    case ZUV_MODE_TAG: return Tag(block);
    case ZUV_MODE_ACTION: return Action(block);
    default: return ZUV_OK; /* nothing to do on terminate or for preferences */
  }
}
