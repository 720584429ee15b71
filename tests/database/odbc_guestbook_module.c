/* A test module that keeps a guestbook in a table of an ODBC data source,
 * through the database service of the parameter block only. The connection
 * text ("dsn,user,password") comes from the environment variable
 * ZUV_GUESTBOOK_ODBC of the server process, never from a page.
 * The tag zuvGuestbook, attribute op (attribute db names the table, default
 * Guestbook):
 *   add     adds a record from the form fields name and message (creating
 *           the table Guestbook and its fields when missing); writes "added"
 *   list    writes every record in ID order as "<li>name: message</li>",
 *           with < > & and " written as entities
 *   lookup  writes the name of the record whose ID is the attribute id
 *   count   writes the number of records
 *   info    writes the data source's facts: cursor and capability flags,
 *           the type count, the first type, the VARCHAR type by its code
 *           and the descriptor of the type named varchar
 * Every failing step writes "fail <step> <code in hex>: <error text>" and
 * answers 0, so the page shows what failed.
 */
#include <stdio.h>
#include <stdlib.h>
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

static void WriteEscaped(ZUVParameterBlock *b, const char *text) {
  for (; *text; ++text) {
    switch (*text) {
      case '<': Write(b, "&lt;"); break;
      case '>': Write(b, "&gt;"); break;
      case '&': Write(b, "&amp;"); break;
      case '"': Write(b, "&quot;"); break;
      default: {
        char c[2] = {*text, 0};
        Write(b, c);
      }
    }
  }
}

static ZUVResultCode Fail(ZUVParameterBlock *b, const char *step, ZUVResultCode code, const uint32_t *id) {
  char line[64];
  snprintf(line, sizeof line, "fail %s %08X: ", step, (unsigned)code);
  Write(b, line);
  if (id != NULL) {
    char error[2048];
    uint32_t size = sizeof error;
    if (Db(b, ZUV_DB_ERROR_TEXT, id, error, &size, 0, 0, 0) == ZUV_OK) WriteEscaped(b, error);
  }
  return ZUV_OK;
}

/* A value from one of the text lookups (tag attribute or form field), from
 * the server's heap; null when missing. */
static char *Lookup(ZUVParameterBlock *b, uint32_t selector, const char *name) {
  uint32_t occurrence = 0, size = 1;
  char probe[1] = {0};
  ZUVResultCode r = Call(b, selector, name, "", probe, &size, &occurrence);
  if (r != ZUV_OK && r != ZUV_RESULT_BUFFER_TOO_SMALL) return NULL;
  uint32_t capacity = size + 1;
  char *value = (char *)b->allocate(capacity);
  if (Call(b, selector, name, "", value, &capacity, &occurrence) != ZUV_OK) {
    b->release(value);
    return NULL;
  }
  return value;
}

/* Starts the database system on the data source and opens the table. */
static int Open(ZUVParameterBlock *b, const char *table, uint32_t *id) {
  const char *text = getenv("ZUV_GUESTBOOK_ODBC");
  ZUVResultCode r = Db(b, ZUV_DB_START, 0, text ? text : "", "", 0, 0, 0);
  if (r != ZUV_OK) {
    Fail(b, "start", r, NULL);
    return 0;
  }
  uint32_t mode = 2;
  r = Db(b, ZUV_DB_OPEN, id, table, "", 0, 0, &mode);
  if (r != ZUV_OK && r != 0x4D44624Fu) { /* 'MDbO': open already, *id is set */
    Fail(b, "open", r, NULL);
    return 0;
  }
  uint32_t fields = 0;
  Db(b, ZUV_DB_FIELD_COUNT, id, 0, 0, 0, 0, &fields);
  if (fields < 3) {
    uint32_t name = 0x00060028u, message = 0x000600C8u; /* Text 40, Text 200 */
    if ((r = Db(b, ZUV_DB_ADD_FIELD, id, "name", "", 0, 0, &name)) != ZUV_OK && r != 0x4D556E71u) {
      Fail(b, "field", r, id);
      return 0;
    }
    if ((r = Db(b, ZUV_DB_ADD_FIELD, id, "message", "", 0, 0, &message)) != ZUV_OK && r != 0x4D556E71u) {
      Fail(b, "field", r, id);
      return 0;
    }
  }
  return 1;
}

static char *Get(ZUVParameterBlock *b, uint32_t *id, const char *field) {
  uint32_t type = ZUV_BUFFER_TEXT, size = 1;
  char probe[1] = {0};
  ZUVResultCode r = Db(b, ZUV_DB_GET_FIELD_VALUE, id, field, "", probe, &size, &type);
  if (r != ZUV_OK && r != ZUV_RESULT_BUFFER_TOO_SMALL) return NULL;
  char *value = (char *)b->allocate(size + 1);
  size += 1;
  if (Db(b, ZUV_DB_GET_FIELD_VALUE, id, field, "", value, &size, &type) != ZUV_OK) {
    b->release(value);
    return NULL;
  }
  return value;
}

static ZUVResultCode Add(ZUVParameterBlock *b, const char *table) {
  uint32_t id = 0;
  if (!Open(b, table, &id)) return ZUV_OK;
  char *name = Lookup(b, ZUV_SEL_FORM_BY_NAME, "name");
  char *message = Lookup(b, ZUV_SEL_FORM_BY_NAME, "message");
  uint32_t type = ZUV_BUFFER_TEXT, length;
  ZUVResultCode r;
  Db(b, ZUV_DB_CLEAR_RECORD, &id, 0, 0, 0, 0, 0);
  length = name ? (uint32_t)strlen(name) : 0;
  r = Db(b, ZUV_DB_SET_FIELD_VALUE, &id, "name", "", name ? name : "", &length, &type);
  if (r == ZUV_OK) {
    length = message ? (uint32_t)strlen(message) : 0;
    r = Db(b, ZUV_DB_SET_FIELD_VALUE, &id, "message", "", message ? message : "", &length, &type);
  }
  if (name) b->release(name);
  if (message) b->release(message);
  if (r != ZUV_OK) return Fail(b, "set", r, &id);
  if ((r = Db(b, ZUV_DB_ADD_RECORD, &id, 0, 0, 0, 0, 0)) != ZUV_OK) return Fail(b, "add", r, &id);
  Write(b, "added");
  return ZUV_OK;
}

static ZUVResultCode List(ZUVParameterBlock *b, const char *table, const char *search) {
  uint32_t id = 0;
  if (!Open(b, table, &id)) return ZUV_OK;
  ZUVResultCode r = Db(b, ZUV_DB_SEARCH, &id, search, "", 0, 0, 0);
  if (r != ZUV_OK) return Fail(b, "search", r, &id);
  for (r = Db(b, ZUV_DB_MOVE_FIRST, &id, 0, 0, 0, 0, 0); r == ZUV_OK; r = Db(b, ZUV_DB_MOVE_NEXT, &id, 0, 0, 0, 0, 0)) {
    char *name = Get(b, &id, "name");
    char *message = Get(b, &id, "message");
    Write(b, "<li>");
    WriteEscaped(b, name ? name : "?");
    Write(b, ": ");
    WriteEscaped(b, message ? message : "?");
    Write(b, "</li>");
    if (name) b->release(name);
    if (message) b->release(message);
  }
  if (r != ZUV_RESULT_END_OF_FILE) return Fail(b, "move", r, &id);
  return ZUV_OK;
}

static ZUVResultCode Lookup1(ZUVParameterBlock *b, const char *table, const char *key) {
  uint32_t id = 0;
  if (!Open(b, table, &id)) return ZUV_OK;
  char search[96];
  /* The key goes in quotes: the database system refuses what is not a number. */
  snprintf(search, sizeof search, "ZUVIDFIELD = '%.60s'", key ? key : "");
  ZUVResultCode r = Db(b, ZUV_DB_SEARCH, &id, search, "", 0, 0, 0);
  if (r != ZUV_OK) return Fail(b, "search", r, &id);
  r = Db(b, ZUV_DB_MOVE_FIRST, &id, 0, 0, 0, 0, 0);
  if (r == ZUV_RESULT_END_OF_FILE) {
    Write(b, "none");
    return ZUV_OK;
  }
  if (r != ZUV_OK) return Fail(b, "move", r, &id);
  char *name = Get(b, &id, "name");
  WriteEscaped(b, name ? name : "?");
  if (name) b->release(name);
  return ZUV_OK;
}

static ZUVResultCode Count(ZUVParameterBlock *b, const char *table) {
  uint32_t id = 0, count = 0;
  if (!Open(b, table, &id)) return ZUV_OK;
  ZUVResultCode r = Db(b, ZUV_DB_RECORD_COUNT, &id, 0, 0, 0, 0, &count);
  if (r != ZUV_OK) return Fail(b, "count", r, &id);
  char line[32];
  snprintf(line, sizeof line, "%u", (unsigned)count);
  Write(b, line);
  return ZUV_OK;
}

static ZUVResultCode Info(ZUVParameterBlock *b) {
  const char *text = getenv("ZUV_GUESTBOOK_ODBC");
  ZUVResultCode r = Db(b, ZUV_DB_START, 0, text ? text : "", "", 0, 0, 0);
  if (r != ZUV_OK) return Fail(b, "start", r, NULL);
  uint32_t cursor = 0, flags = 0, types = 0, index = 0, first = 0, key = 0x004C0000u, varchar = 0, named = 0;
  char firstName[80] = "", varcharName[80] = "";
  uint32_t size = sizeof firstName;
  Db(b, ZUV_DB_ODBC_CURSOR_FLAGS, 0, 0, 0, 0, 0, &cursor);
  Db(b, ZUV_DB_ODBC_FLAGS, 0, 0, 0, 0, 0, &flags);
  Db(b, ZUV_DB_ODBC_TYPE_COUNT, 0, 0, 0, 0, 0, &types);
  if ((r = Db(b, ZUV_DB_ODBC_TYPE_AT, &index, firstName, &size, 0, 0, &first)) != ZUV_OK) return Fail(b, "at", r, NULL);
  size = sizeof varcharName;
  if ((r = Db(b, ZUV_DB_ODBC_TYPE_BY_CODE, &key, varcharName, &size, 0, 0, &varchar)) != ZUV_OK)
    return Fail(b, "code", r, NULL);
  if ((r = Db(b, ZUV_DB_ODBC_TYPE_BY_NAME, 0, "VARCHAR", "", 0, 0, &named)) != ZUV_OK) return Fail(b, "name", r, NULL);
  char line[400];
  snprintf(line, sizeof line, "cursor=%08X flags=%08X types=%u first=%s:%08X code=%s:%08X name=%08X", (unsigned)cursor,
           (unsigned)flags, (unsigned)types, firstName, (unsigned)first, varcharName, (unsigned)varchar,
           (unsigned)named);
  Write(b, line);
  return ZUV_OK;
}

static ZUVResultCode Tag(ZUVParameterBlock *b) {
  char *op = Lookup(b, ZUV_SEL_PARAMETER_BY_NAME, "op");
  char *db = Lookup(b, ZUV_SEL_PARAMETER_BY_NAME, "db");
  const char *table = db ? db : "Guestbook";
  ZUVResultCode r = ZUV_OK;
  if (op == NULL) {
    Write(b, "no op");
  } else if (strcmp(op, "add") == 0) {
    r = Add(b, table);
  } else if (strcmp(op, "list") == 0) {
    r = List(b, table, "ZUVIDFIELD > '0' ORDER BY ZUVIDFIELD");
  } else if (strcmp(op, "lookup") == 0) {
    char *key = Lookup(b, ZUV_SEL_PARAMETER_BY_NAME, "id");
    r = Lookup1(b, table, key);
    if (key) b->release(key);
  } else if (strcmp(op, "count") == 0) {
    r = Count(b, table);
  } else if (strcmp(op, "info") == 0) {
    r = Info(b);
  }
  if (op) b->release(op);
  if (db) b->release(db);
  return r;
}

__attribute__((visibility("default"))) ZUVResultCode ProcessZUVRequest(ZUVParameterBlock *b) {
  switch (b->mode) {
    case ZUV_MODE_INITIALIZE: {
      uint32_t options = 0;
      Call(b, ZUV_SEL_SET_NAME, "Guestbook", "", 0, 0, 0);
      Call(b, ZUV_SEL_SET_VERSION, "1.0", "", 0, 0, 0);
      Call(b, ZUV_SEL_REGISTER_TAG, "zuvGuestbook", "", 0, 0, &options);
      return ZUV_OK;
    }
    case ZUV_MODE_TAG:
      return Tag(b);
    default:
      return ZUV_OK;
  }
}
