/* The module of the peer benchmark, written against sdk/include only, as a
 * site's own module would be:
 *     <zuvBenchEcho name="q">         the first query argument q, HTML-escaped
 *                                     (& < > " as entities); nothing when absent
 *     <zuvBenchInclude file="x.html"> the bytes of the file x.html beside the
 *                                     page (resolved with 'MRCP'), read at each
 *                                     call
 *     <zuvBenchInclude keptfile="x.html">  the same bytes, read at each call
 *                                     through a descriptor the calling thread
 *                                     keeps for the file (up to 4 a thread,
 *                                     never closed): no open and close per
 *                                     call. For measuring only: it shows what
 *                                     the open and close cost zuvd, whose
 *                                     threads share one descriptor table; a
 *                                     file replaced under its name is not seen.
 * Build: cc -std=c99 -shared -fPIC -O2 -I sdk/include -o Bench.so bench_module.c
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zuv_module.h"

#define EXPORT __attribute__((visibility("default")))

static ZUVResultCode Service(ZUVParameterBlock *block, uint32_t selector, const void *a3,
                             const void *a4, const void *a5, const void *a6, const void *a7) {
  return block->service(block->callRecord, selector, (uintptr_t)a3, (uintptr_t)a4,
                        (uintptr_t)a5, (uintptr_t)a6, (uintptr_t)a7);
}

static ZUVResultCode Write(ZUVParameterBlock *block, const char *bytes, uint32_t length) {
  if (length == 0) return ZUV_OK;
  return Service(block, ZUV_SEL_WRITE, bytes, &length, 0, 0, 0);
}

/* A named value into buffer (capacity size); 0 when absent or too long. */
static int Named(ZUVParameterBlock *block, uint32_t selector, const char *name, char *buffer,
                 uint32_t size) {
  uint32_t occurrence = 0;
  return Service(block, selector, name, "", buffer, &size, &occurrence) == ZUV_OK;
}

/* Escapes in runs: the bytes between two special ones are written at once. */
static ZUVResultCode WriteEscaped(ZUVParameterBlock *block, const char *text) {
  char out[1024];
  uint32_t used = 0;
  for (; *text; ++text) {
    const char *entity = NULL;
    switch (*text) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: break;
    }
    uint32_t length = entity != NULL ? (uint32_t)strlen(entity) : 1;
    if (used + length > sizeof out) {
      ZUVResultCode result = Write(block, out, used);
      if (result != ZUV_OK) return result;
      used = 0;
    }
    if (entity != NULL) {
      memcpy(out + used, entity, length);
    } else {
      out[used] = *text;
    }
    used += length;
  }
  return Write(block, out, used);
}

static ZUVResultCode Echo(ZUVParameterBlock *block, const char *name) {
  char value[512];
  if (!Named(block, ZUV_SEL_QUERY_BY_NAME, name, value, sizeof value)) return ZUV_OK;
  return WriteEscaped(block, value);
}

static ZUVResultCode Include(ZUVParameterBlock *block, char *path) {
  uint32_t size = 4096;
  if (Service(block, ZUV_SEL_RESOLVE_RELATIVE, path, &size, 0, 0, 0) != ZUV_OK) {
    return ZUV_CODE('M', 'F', 'n', 'F');
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ZUV_CODE('M', 'F', 'n', 'F');
  char buffer[16384];
  ZUVResultCode result = ZUV_OK;
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    result = Write(block, buffer, (uint32_t)count);
    if (result != ZUV_OK) break;
  }
  close(fd);
  return result;
}

/* The calling thread's kept descriptors, by resolved path. */
#define KEPT_FILES 4
#define KEPT_PATH 512
static __thread struct { char path[KEPT_PATH]; int fd; } kept[KEPT_FILES];
static __thread int keptCount;

/* The thread's descriptor for path: kept from an earlier call, or opened
 * and kept now; -1 when it cannot be opened. *owned tells the caller to close
 * it (the path is too long to keep, or every place is taken). */
static int KeptDescriptor(const char *path, int *owned) {
  *owned = 0;
  for (int i = 0; i < keptCount; ++i) {
    if (strcmp(kept[i].path, path) == 0) return kept[i].fd;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (keptCount == KEPT_FILES || strlen(path) >= KEPT_PATH) {
    *owned = 1;
    return fd;
  }
  strcpy(kept[keptCount].path, path);
  kept[keptCount].fd = fd;
  ++keptCount;
  return fd;
}

static ZUVResultCode IncludeKept(ZUVParameterBlock *block, char *path) {
  uint32_t size = 4096;
  if (Service(block, ZUV_SEL_RESOLVE_RELATIVE, path, &size, 0, 0, 0) != ZUV_OK) {
    return ZUV_CODE('M', 'F', 'n', 'F');
  }
  int owned;
  int fd = KeptDescriptor(path, &owned);
  if (fd < 0) return ZUV_CODE('M', 'F', 'n', 'F');
  char buffer[16384];
  ZUVResultCode result = ZUV_OK;
  for (off_t offset = 0;;) {
    ssize_t count = pread(fd, buffer, sizeof buffer, offset);
    if (count <= 0) break;
    offset += count;
    result = Write(block, buffer, (uint32_t)count);
    if (result != ZUV_OK) break;
  }
  if (owned) close(fd);
  return result;
}

/* Both tags in one: the echo has a name attribute, an include a file (or
 * a keptfile). */
static ZUVResultCode Tag(ZUVParameterBlock *block) {
  char text[4096];
  if (Named(block, ZUV_SEL_PARAMETER_BY_NAME, "name", text, sizeof text)) return Echo(block, text);
  if (Named(block, ZUV_SEL_PARAMETER_BY_NAME, "file", text, sizeof text)) return Include(block, text);
  if (Named(block, ZUV_SEL_PARAMETER_BY_NAME, "keptfile", text, sizeof text)) return IncludeKept(block, text);
  return ZUV_OK;
}

static ZUVResultCode Initialize(ZUVParameterBlock *block) {
  Service(block, ZUV_SEL_SET_NAME, "Bench", "", 0, 0, 0);
  Service(block, ZUV_SEL_SET_VERSION, "1.0", "", 0, 0, 0);
  uint32_t options = ZUV_TAG_PROHIBITS_CLOSING;
  if (Service(block, ZUV_SEL_REGISTER_TAG, "zuvBenchEcho", "", 0, 0, &options) != ZUV_OK) return ZUV_CODE('M', 'U', 'n', 'k');
  return Service(block, ZUV_SEL_REGISTER_TAG, "zuvBenchInclude", "", 0, 0, &options);
}

EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *block) {
  switch (block->mode) {
    case ZUV_MODE_INITIALIZE: return Initialize(block);
    case ZUV_MODE_TAG: return Tag(block);
    default: return ZUV_OK;
  }
}
