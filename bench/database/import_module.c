/* The module of bench/database/module_import.sh: the tag
 *   <zuvBenchImport db="NAME" file="FILE">
 * opens (creating it when missing) the database NAME of the region for
 * exclusive use, takes
 * its write lock, imports FILE (a name in the region's database folder) and
 * gives the lock back, as database_bench's import line does with the
 * database objects; it writes the import's answer and record count as
 * "<code in hex> <count>". Plain C against the public header only. */
#include <stdio.h>
#include <string.h>

#include "zuv_module.h"

static ZUVResultCode Call(ZUVParameterBlock *b, uint32_t selector, const void *a3, const void *a4,
                          const void *a5, const void *a6, const void *a7) {
  return b->service(b->callRecord, selector, (uintptr_t)a3, (uintptr_t)a4, (uintptr_t)a5,
                    (uintptr_t)a6, (uintptr_t)a7);
}

static ZUVResultCode Db(ZUVParameterBlock *b, uint32_t selector, const void *a3, const void *a4,
                        const void *a5, const void *a6, const void *a7, const void *a8) {
  return b->databaseService(b->callRecord, selector, (uintptr_t)a3, (uintptr_t)a4, (uintptr_t)a5,
                            (uintptr_t)a6, (uintptr_t)a7, (uintptr_t)a8);
}

static void Write(ZUVParameterBlock *b, const char *text) {
  uint32_t length = (uint32_t)strlen(text);
  Call(b, ZUV_SEL_WRITE, text, &length, 0, 0, 0);
}

/* The attribute's value into value (capacity bytes); false when absent or
 * longer. */
static int Attribute(ZUVParameterBlock *b, const char *name, char *value, uint32_t capacity) {
  uint32_t occurrence = 0;
  return Call(b, ZUV_SEL_PARAMETER_BY_NAME, name, "", value, &capacity, &occurrence) == ZUV_OK;
}

static ZUVResultCode Import(ZUVParameterBlock *b) {
  char name[128], file[256], line[64];
  if (!Attribute(b, "db", name, sizeof name) || !Attribute(b, "file", file, sizeof file)) {
    Write(b, "db and file are needed");
    return ZUV_OK;
  }
  uint32_t id = 0, mode = 3, count = 0; /* exclusive, as the bench line opens */
  uint16_t lock = 2, unlock = 3;
  ZUVResultCode r = Db(b, ZUV_DB_START, 0, 0, 0, 0, 0, 0);
  if (r == ZUV_OK) r = Db(b, ZUV_DB_OPEN, &id, name, "", 0, 0, &mode);
  if (r == ZUV_OK) r = Db(b, ZUV_DB_LOCK, &id, 0, 0, 0, 0, &lock);
  if (r == ZUV_OK) {
    r = Db(b, ZUV_DB_IMPORT, &id, file, "", 0, 0, &count);
    ZUVResultCode unlocked = Db(b, ZUV_DB_LOCK, &id, 0, 0, 0, 0, &unlock);
    if (r == ZUV_OK) r = unlocked;
  }
  snprintf(line, sizeof line, "%08X %u", (unsigned)r, (unsigned)count);
  Write(b, line);
  return ZUV_OK;
}

__attribute__((visibility("default"))) ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *b) {
  if (b->mode == ZUV_MODE_INITIALIZE) {
    uint32_t options = 0;
    Call(b, ZUV_SEL_SET_NAME, "Bench Import", "", 0, 0, 0);
    return Call(b, ZUV_SEL_REGISTER_TAG, "zuvBenchImport", "", 0, 0, &options);
  }
  if (b->mode == ZUV_MODE_TAG) return Import(b);
  return ZUV_OK;
}
