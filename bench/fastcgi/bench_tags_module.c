/* The two tags of the include + echo benchmark page, against the public
 * module header only (built by run.sh with one compiler command):
 *     <zuvBenchInclude file="part.html">  ->  the file, relative to the page
 *     <zuvBenchEcho name="q">             ->  the query argument q,
 *                                             HTML-escaped ("" without it)
 * The PHP page of the benchmark does the same with include and
 * htmlspecialchars.
 */
#include <stdio.h>
#include <string.h>

#include "zuv_module.h"

#define EXPORT __attribute__((visibility("default")))

static ZUVResultCode Call(ZUVParameterBlock *b, uint32_t selector, const void *a3, const void *a4,
                          const void *a5, const void *a6, const void *a7) {
  return b->service(b->callRecord, selector, (uintptr_t)a3, (uintptr_t)a4, (uintptr_t)a5,
                    (uintptr_t)a6, (uintptr_t)a7);
}

static void Write(ZUVParameterBlock *b, const char *bytes, uint32_t length) {
  Call(b, ZUV_SEL_WRITE, bytes, &length, 0, 0, 0);
}

static int Parameter(ZUVParameterBlock *b, const char *name, char *value, uint32_t size) {
  uint32_t occurrence = 0;
  return Call(b, ZUV_SEL_PARAMETER_BY_NAME, name, "", value, &size, &occurrence) == ZUV_OK;
}

/* The file is looked up in the page's folder (ZUV_SEL_PAGE_FOLDER); the
 * relative-path service would do as well but waits a millisecond for other
 * threads on every call. */
static ZUVResultCode Include(ZUVParameterBlock *b) {
  char name[256], path[4096];
  if (!Parameter(b, "file", name, sizeof name) || strchr(name, '/') != NULL) return ZUV_RESULT_NOT_FOUND;
  uint32_t size = sizeof path - sizeof name - 1;
  if (Call(b, ZUV_SEL_PAGE_FOLDER, path, &size, 0, 0, 0) != ZUV_OK) return ZUV_RESULT_NOT_FOUND;
  size_t length = strlen(path);
  if (length > 0 && path[length - 1] != '/') path[length++] = '/';
  memcpy(path + length, name, strlen(name) + 1);
  FILE *file = fopen(path, "rb");
  if (file == NULL) return ZUV_RESULT_NOT_FOUND;
  char chunk[16384];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) Write(b, chunk, (uint32_t)n);
  fclose(file);
  return ZUV_OK;
}

/* The five characters htmlspecialchars replaces by default (PHP 8.1+). */
static ZUVResultCode Echo(ZUVParameterBlock *b) {
  char name[64], value[1024];
  if (!Parameter(b, "name", name, sizeof name)) return ZUV_RESULT_NOT_FOUND;
  uint32_t size = sizeof value, occurrence = 0;
  if (Call(b, ZUV_SEL_QUERY_BY_NAME, name, "", value, &size, &occurrence) != ZUV_OK) return ZUV_OK;
  char out[6 * sizeof value];
  uint32_t length = 0;
  for (const char *c = value; *c; ++c) {
    const char *entity = NULL;
    switch (*c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#039;"; break;
    }
    if (entity != NULL) {
      memcpy(out + length, entity, strlen(entity));
      length += (uint32_t)strlen(entity);
    } else {
      out[length++] = *c;
    }
  }
  Write(b, out, length);
  return ZUV_OK;
}

static ZUVResultCode Initialize(ZUVParameterBlock *b) {
  Call(b, ZUV_SEL_SET_NAME, "BenchTags", "", 0, 0, 0);
  Call(b, ZUV_SEL_SET_VERSION, "1.0", "", 0, 0, 0);
  uint32_t options = ZUV_TAG_PROHIBITS_CLOSING;
  Call(b, ZUV_SEL_REGISTER_TAG, "zuvBenchInclude", "", 0, 0, &options);
  Call(b, ZUV_SEL_REGISTER_TAG, "zuvBenchEcho", "", 0, 0, &options);
  return ZUV_OK;
}

static ZUVResultCode Tag(ZUVParameterBlock *b) {
  char tag[512];
  uint32_t size = sizeof tag;
  if (Call(b, ZUV_SEL_TAG_TEXT, tag, &size, 0, 0, 0) != ZUV_OK) return ZUV_RESULT_UNKNOWN;
  if (strstr(tag, "zuvBenchInclude") != NULL) return Include(b);
  return Echo(b);
}

EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *b) {
  switch (b->mode) {
    case ZUV_MODE_INITIALIZE: return Initialize(b);
    case ZUV_MODE_TAG: return Tag(b);
    default: return ZUV_OK;
  }
}
