/* A small extension for testing zuvd: it answers every request with a plain
 * text report of what it saw through the control block, so that the tests can
 * check what the host delivers. Written in C to keep the shared header
 * honest. The query string selects a behaviour:
 *   (none)           report the variables and the body
 *   mode=nolength    the same report without a Content-Length
 *   mode=split       the head written one byte per call
 *   mode=error       answer the error status without writing anything
 *   mode=slow&ms=N   wait N milliseconds first
 *   mode=map         map the X-Map header's value through service 1001
 *   mode=stack       the report, made with 1 MiB of locals on the stack
 *   mode=framing     a head with both Content-Length and Transfer-Encoding
 *   mode=short       a Content-Length 10 bytes longer than the body
 *   mode=big&kb=N    N KiB of "x" after a short head (Content-Length set)
 * With ECHO_EXTENSION_FAIL set in the environment GetExtensionVersion shows
 * a warning and an error and answers 0.
 * TerminateExtension writes the file "terminated" into $ZUV_HOME. */
#define _POSIX_C_SOURCE 200809L

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sdk/include/zuv_extension.h"

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  char *data;
  size_t length;
  size_t capacity;
} text;

static void append(text *t, const char *bytes, size_t length) {
  if (t->length + length + 1 > t->capacity) {
    size_t capacity = (t->length + length + 1) * 2;
    t->data = realloc(t->data, capacity);
    t->capacity = capacity;
  }
  memcpy(t->data + t->length, bytes, length);
  t->length += length;
  t->data[t->length] = '\0';
}

static void append_text(text *t, const char *s) { append(t, s, strlen(s)); }

static void append_format(text *t, const char *format, unsigned long long n) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, n);
  append_text(t, buffer);
}

/* Reads a variable the way the extension does: a 1024-byte buffer first, one
 * more call with the size the host asked for. */
static char *read_variable(zuv_extension_control_block *block,
                           const char *name, uint32_t *status, int *retries) {
  uint32_t size = 1024;
  char *buffer = malloc(size);
  *status = block->get_server_variable(block->connection, name, buffer, &size);
  if (*status == ZUV_ERROR_INSUFFICIENT_BUFFER) {
    ++*retries;
    buffer = realloc(buffer, size);
    *status =
        block->get_server_variable(block->connection, name, buffer, &size);
  }
  if (*status != ZUV_OK) {
    free(buffer);
    return NULL;
  }
  return buffer;
}

static int has_query(zuv_extension_control_block *block, const char *item) {
  return strstr(block->query_string, item) != NULL;
}

static void write_all(zuv_extension_control_block *block, const char *data,
                      size_t length, int one_byte_at_a_time) {
  while (length > 0) {
    uint32_t size = one_byte_at_a_time ? 1 : (uint32_t)length;
    if (block->write_client(block->connection, data, &size, 0) != ZUV_OK) {
      return;
    }
    data += size;
    length -= size;
  }
}

/* FNV-1a over the body, so that a large body can be checked whole. */
static uint64_t fnv1a(uint64_t hash, const unsigned char *bytes,
                      size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

static zuv_show_message_function show_message = NULL;
static void *show_context = NULL;

EXPORT int GetExtensionVersion(zuv_extension_version *version) {
  version->extension_version = ZUV_EXTENSION_INTERFACE_VERSION;
  snprintf(version->description, ZUV_EXTENSION_DESCRIPTION_SIZE,
           "echo test extension");
  show_message = version->show_message;
  show_context = version->host_context;
  if (getenv("ECHO_EXTENSION_FAIL") != NULL) {
    show_message(show_context, "*** echo extension warning",
                 ZUV_MESSAGE_WARNING);
    show_message(show_context, "*** echo extension cannot start",
                 ZUV_MESSAGE_ERROR);
    return 0;
  }
  if (show_message != NULL) {
    show_message(show_context, "*** echo extension started",
                 ZUV_MESSAGE_STATUS);
  }
  return 1;
}

/* Fills and sums 1 MiB of stack: a thread with a small stack dies here. */
static unsigned long deep_stack_sum(void) {
  volatile unsigned char buffer[1024 * 1024];
  unsigned long sum = 0;
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = (unsigned char)i;
  for (size_t i = 0; i < sizeof buffer; ++i) sum += buffer[i];
  return sum;
}

static uint32_t write_text(zuv_extension_control_block *block,
                           const char *text) {
  write_all(block, text, strlen(text), 0);
  return ZUV_EXTENSION_STATUS_SUCCESS;
}

static uint32_t write_big(zuv_extension_control_block *block) {
  const char *kb = strstr(block->query_string, "kb=");
  unsigned long long size = (kb != NULL ? strtoull(kb + 3, NULL, 10) : 1) * 1024;
  char head[128];
  snprintf(head, sizeof head,
           "HTTP/1.0 200 OK\r\nContent-Length: %llu\r\n\r\n", size);
  write_all(block, head, strlen(head), 0);
  static char chunk[65536];
  memset(chunk, 'x', sizeof chunk);
  while (size > 0) {
    uint32_t part = size < sizeof chunk ? (uint32_t)size : sizeof chunk;
    uint32_t taken = part;
    if (block->write_client(block->connection, chunk, &taken, 0) != ZUV_OK) {
      return ZUV_EXTENSION_STATUS_ERROR;
    }
    size -= part;
  }
  return ZUV_EXTENSION_STATUS_SUCCESS;
}

EXPORT uint32_t HttpExtensionProc(zuv_extension_control_block *block) {
  if (has_query(block, "mode=error")) return ZUV_EXTENSION_STATUS_ERROR;
  if (has_query(block, "mode=framing")) {
    return write_text(block,
                      "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  }
  if (has_query(block, "mode=short")) {
    return write_text(block, "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\nhello");
  }
  if (has_query(block, "mode=big")) return write_big(block);
  const char *slow = strstr(block->query_string, "ms=");
  if (has_query(block, "mode=slow") && slow != NULL) {
    long ms = atol(slow + 3);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }

  text body = {NULL, 0, 0};
  append_text(&body, "");
  int retries = 0;
  uint32_t status = 0;
  if (has_query(block, "mode=map")) {
    char *url = read_variable(block, "HTTP_X_MAP", &status, &retries);
    uint32_t size = 1024;
    char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s", url != NULL ? url : "");
    status = block->server_support(block->connection,
                                   ZUV_SERVICE_MAP_URL_TO_PATH, buffer, &size,
                                   NULL);
    append_format(&body, "map-status=%llu\n", status);
    if (status == ZUV_OK) {
      append_text(&body, "map-path=");
      append_text(&body, buffer);
      append_text(&body, "\n");
    }
    free(url);
  } else {
    static const char *const kNames[] = {
        "SCRIPT_NAME",   "PATH_INFO",    "PATH_TRANSLATED", "QUERY_STRING",
        "REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH",  "HTTP_HOST",
        "SERVER_NAME",   "SERVER_PORT",  "SERVER_PROTOCOL", "REMOTE_ADDR",
        "HTTP_X_LONG",   "ALL_HTTP",     "NO_SUCH_VARIABLE"};
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
      char *value = read_variable(block, kNames[i], &status, &retries);
      append_text(&body, kNames[i]);
      if (value != NULL) {
        append_text(&body, "=");
        append_text(&body, value);
        append_text(&body, "\n");
        free(value);
      } else {
        append_format(&body, " missing %llu\n", status);
      }
    }
    append_text(&body, "method=");
    append_text(&body, block->method);
    append_text(&body, "\npath_info=");
    append_text(&body, block->path_info);
    append_text(&body, "\npath_translated=");
    append_text(&body, block->path_translated);
    if (block->size >= offsetof(zuv_extension_control_block, path_facts) + sizeof block->path_facts &&
        block->path_facts != NULL) {
      append_format(&body, "\npath_facts=%llu", (unsigned long long)block->path_facts->inode);
      append_format(&body, " %llu", (unsigned long long)block->path_facts->length);
      append_format(&body, " %llo", (unsigned long long)block->path_facts->mode);
    } else {
      append_text(&body, "\npath_facts=none");
    }
    append_text(&body, "\ncontent_type=");
    append_text(&body, block->content_type);
    append_format(&body, "\ntotal=%llu\n", block->total_bytes);
    append_format(&body, "available=%llu\n", block->available_bytes);

    uint64_t hash = fnv1a(14695981039346656037ull, block->data,
                          block->available_bytes);
    uint64_t received = block->available_bytes;
    unsigned reads = 0;
    int failed = 0;
    while (received < block->total_bytes) {
      unsigned char chunk[8192];
      uint32_t size = sizeof chunk;
      if (block->read_client(block->connection, chunk, &size) != ZUV_OK ||
          size == 0) {
        failed = 1;
        break;
      }
      ++reads;
      hash = fnv1a(hash, chunk, size);
      received += size;
    }
    append_format(&body, "received=%llu\n", received);
    append_format(&body, "reads=%llu\n", reads);
    append_format(&body, "read-failed=%llu\n", (unsigned long long)failed);
    append_format(&body, "fnv=%016llx\n", hash);
  }
  append_format(&body, "retries=%llu\n", (unsigned long long)retries);
  if (has_query(block, "mode=stack")) {
    append_format(&body, "stack-sum=%llu\n", deep_stack_sum());
  }

  text head = {NULL, 0, 0};
  append_text(&head, "HTTP/1.0 200 OK\r\nServer: echo\r\n"
                     "Content-Type: text/plain\r\nX-Echo: yes\r\n");
  if (!has_query(block, "mode=nolength")) {
    append_format(&head, "Content-Length: %llu\r\n", body.length);
  }
  append_text(&head, "\r\n");
  write_all(block, head.data, head.length, has_query(block, "mode=split"));
  write_all(block, body.data, body.length, 0);
  free(head.data);
  free(body.data);
  return ZUV_EXTENSION_STATUS_SUCCESS;
}

EXPORT int TerminateExtension(uint32_t flags) {
  const char *home = getenv("ZUV_HOME");
  if (home != NULL) {
    char path[4096];
    snprintf(path, sizeof path, "%s/terminated", home);
    FILE *file = fopen(path, "w");
    if (file != NULL) {
      fprintf(file, "terminated flags=%u\n", flags);
      fclose(file);
    }
  }
  return 1;
}
