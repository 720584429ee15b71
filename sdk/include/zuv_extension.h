/* zuv_extension.h: the boundary between a web host (zuvd, or any other host)
 * and the ZUV extension library. Plain C (C99 and C++), shared by both sides.
 *
 * The host loads the extension library and calls its three entry points:
 *   GetExtensionVersion  once, before any request, on the host's main thread;
 *   HttpExtensionProc    once per request, on the host's worker thread that
 *                        serves the request; many calls run at the same time;
 *   TerminateExtension   once, after the last request has finished.
 * During HttpExtensionProc the extension reaches the request only through the
 * control block and its callbacks; every callback may be called only from the
 * thread that is running HttpExtensionProc for that control block, and only
 * until HttpExtensionProc returns.
 */
#ifndef ZUV_SDK_INCLUDE_ZUV_EXTENSION_H_
#define ZUV_SDK_INCLUDE_ZUV_EXTENSION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants --------------------------------------------------------- */

/* Interface version the extension reports in GetExtensionVersion
 * (major in the high 16 bits, minor in the low 16 bits). */
#define ZUV_EXTENSION_INTERFACE_VERSION 0x00020000u

/* Size of the description field of the version record, terminator included. */
#define ZUV_EXTENSION_DESCRIPTION_SIZE 256

/* Answers of HttpExtensionProc. */
#define ZUV_EXTENSION_STATUS_SUCCESS 1u /* the request was handled and answered */
#define ZUV_EXTENSION_STATUS_ERROR 4u   /* the request failed; if the extension
                                           wrote nothing the host answers 500 */

/* Flags of TerminateExtension. */
#define ZUV_TERMINATE_MUST_UNLOAD 1u /* the host unloads the library next */
#define ZUV_TERMINATE_ADVISORY 2u    /* informational; the host may go on */

/* Service codes of the server-support callback. */
#define ZUV_SERVICE_MAP_URL_TO_PATH 1001u

/* Error codes answered by the callbacks (0 is success). */
#define ZUV_OK 0u
#define ZUV_ERROR_ACCESS_DENIED 5u        /* the path would leave the web root */
#define ZUV_ERROR_INVALID_PARAMETER 87u   /* bad argument, unknown service */
#define ZUV_ERROR_INSUFFICIENT_BUFFER 122u /* *size now holds the size needed */
#define ZUV_ERROR_CONNECTION_FAILED 1236u /* the client went away, timed out,
                                             or the host is shutting down */
#define ZUV_ERROR_INVALID_INDEX 1413u     /* no such server variable */

/* Flags of the show-message callback (the same bits the server's display
 * routine uses; the host may ignore them). */
#define ZUV_MESSAGE_DATE 1u
#define ZUV_MESSAGE_TIME 4u
#define ZUV_MESSAGE_DATE_AND_TIME_AFTER 8u
#define ZUV_MESSAGE_STATUS 16u
#define ZUV_MESSAGE_CALL_TRACE 32u
#define ZUV_MESSAGE_WARNING 64u /* a warning: the host shows it on its error stream */
#define ZUV_MESSAGE_ERROR 128u  /* an error: the host shows it on its error stream */

/* Bits of zuv_extension_version.host_flags. */
#define ZUV_HOST_FLAG_CALL_TRACE 1u /* the host wants module calls traced on
                                       its console (zuvd --call-trace) */
#define ZUV_HOST_FLAG_CONFINED_PATHS 2u /* ZUV_SERVICE_MAP_URL_TO_PATH answers
                                           only paths whose existing part lies
                                           inside the web root with symbolic
                                           links followed (a dangling link is
                                           refused): the extension need not
                                           look again for the web root */

/* ---- Version record (GetExtensionVersion) ------------------------------ */

/* Shows one line of text on the host's console. text is NUL-terminated and
 * has no line end; flags are ZUV_MESSAGE_* bits. Thread-safe; may be called
 * from any thread until TerminateExtension returns. A host without a console
 * passes a function that does nothing, never NULL. */
typedef void (*zuv_show_message_function)(void *host_context, const char *text,
                                          uint32_t flags);

typedef struct zuv_extension_version {
  /* Filled by the host before the call. */
  uint32_t size;                          /* sizeof(zuv_extension_version) */
  uint32_t host_flags;                    /* ZUV_HOST_FLAG_* bits */
  const char *host_name;                  /* e.g. "zuvd/0.1.0"; NUL-terminated */
  void *host_context;                     /* pass to show_message */
  zuv_show_message_function show_message; /* console output, see above */
  /* Filled by the extension. */
  uint32_t extension_version;             /* ZUV_EXTENSION_INTERFACE_VERSION */
  char description[ZUV_EXTENSION_DESCRIPTION_SIZE]; /* NUL-terminated */
} zuv_extension_version;

/* ---- Control block (HttpExtensionProc) --------------------------------- */

/* Opaque handle of one request; passed back to every callback. */
typedef void *zuv_connection;

/* Copies the server variable called name (NUL-terminated, letter case
 * ignored) into buffer as a NUL-terminated text.
 * REQUIRES: *size holds the capacity of buffer in bytes.
 * Answers ZUV_OK and sets *size to the bytes stored, terminator included;
 * ZUV_ERROR_INSUFFICIENT_BUFFER and sets *size to the capacity needed
 * (nothing is stored); ZUV_ERROR_INVALID_INDEX when the host does not deliver
 * that variable.
 * Variables: the CGI set (SERVER_SOFTWARE, SERVER_NAME, SERVER_PORT,
 * SERVER_PROTOCOL, GATEWAY_INTERFACE, REQUEST_METHOD, REQUEST_URI, URL,
 * SCRIPT_NAME, PATH_INFO, PATH_TRANSLATED, QUERY_STRING, REMOTE_ADDR,
 * REMOTE_HOST, REMOTE_PORT, REMOTE_USER, AUTH_USER, AUTH_TYPE, CONTENT_TYPE,
 * CONTENT_LENGTH, HTTPS, APPL_PHYSICAL_PATH), HTTP_<NAME> for every request
 * header (upper case, "-" written "_"), ALL_HTTP (one line per header:
 * "HTTP_" NAME ":" value CR LF) and ALL_RAW (the headers as received:
 * name ": " value CR LF). SCRIPT_NAME, PATH_INFO and URL hold the decoded,
 * normalised request path; PATH_TRANSLATED its physical path. */
typedef uint32_t (*zuv_get_server_variable_function)(zuv_connection connection,
                                                     const char *name,
                                                     void *buffer,
                                                     uint32_t *size);

/* Writes *size bytes from data to the client. The extension writes a
 * complete HTTP/1.0 response: status line, headers, empty line, body, in as
 * many calls as it likes. The host reads the status and the header block
 * (Content-Length in particular) to frame the connection, and passes status,
 * headers and body on otherwise unchanged. flags: reserved, pass 0.
 * Answers ZUV_OK with *size set to the bytes taken, or
 * ZUV_ERROR_CONNECTION_FAILED. */
typedef uint32_t (*zuv_write_client_function)(zuv_connection connection,
                                              const void *data, uint32_t *size,
                                              uint32_t flags);

/* Reads more request body into buffer: up to *size bytes, blocking until
 * that many have arrived or the body ends. Answers ZUV_OK with *size set to
 * the bytes read (0 once the whole body has been delivered), or
 * ZUV_ERROR_CONNECTION_FAILED (client gone or too slow). The bytes already
 * in the control block (data, available_bytes) are not delivered again. */
typedef uint32_t (*zuv_read_client_function)(zuv_connection connection,
                                             void *buffer, uint32_t *size);

/* Miscellaneous host services, selected by service.
 * ZUV_SERVICE_MAP_URL_TO_PATH: buffer holds a NUL-terminated URL path on
 * entry and *size its capacity; on ZUV_OK it holds the physical path and
 * *size the bytes stored, terminator included. The URL is decoded and
 * normalised as request paths are; one that would leave the web root
 * answers ZUV_ERROR_ACCESS_DENIED, a malformed one
 * ZUV_ERROR_INVALID_PARAMETER, a small buffer ZUV_ERROR_INSUFFICIENT_BUFFER
 * with the size needed. data_type is unused by this service (may be NULL).
 * Any other service answers ZUV_ERROR_INVALID_PARAMETER. */
typedef uint32_t (*zuv_server_support_function)(zuv_connection connection,
                                                uint32_t service, void *buffer,
                                                uint32_t *size,
                                                uint32_t *data_type);

/* What the host found at path_translated while it mapped the request: one
 * lstat of the whole path, the folders on the way seen to be no links, and
 * the path itself no link either (so stat would answer the same). */
typedef struct zuv_path_facts {
  uint32_t size;       /* sizeof(zuv_path_facts) */
  uint32_t mode;       /* st_mode: the kind of file and its permission bits */
  uint64_t device;     /* st_dev */
  uint64_t inode;      /* st_ino */
  uint64_t length;     /* st_size, bytes */
  int64_t modified_ns; /* st_mtim, nanoseconds since the epoch */
  int64_t changed_ns;  /* st_ctim, nanoseconds since the epoch */
} zuv_path_facts;

typedef struct zuv_extension_control_block {
  uint32_t size;               /* sizeof(zuv_extension_control_block) */
  uint32_t version;            /* ZUV_EXTENSION_INTERFACE_VERSION */
  zuv_connection connection;   /* pass to every callback */
  const char *method;          /* "GET", "POST", ... */
  const char *query_string;    /* raw, without "?"; "" when none */
  const char *path_info;       /* decoded, normalised request path */
  const char *path_translated; /* physical path of path_info */
  const char *content_type;    /* "" when the request has none */
  uint64_t total_bytes;        /* the request's Content-Length, 0 when none */
  uint32_t available_bytes;    /* body bytes already read, at data */
  const unsigned char *data;   /* the first available_bytes of the body */
  zuv_get_server_variable_function get_server_variable;
  zuv_write_client_function write_client;
  zuv_read_client_function read_client;
  zuv_server_support_function server_support;
  /* What the host found at path_translated, valid during the call; null
   * when it did not look, found nothing there, or found a link on the way.
   * Read only when size covers this field. */
  const zuv_path_facts *path_facts;
} zuv_extension_control_block;

/* ---- Entry points, exported by the extension with C linkage ------------ */

/* Called once before the first request. Fills extension_version and
 * description; may keep host_context and show_message for later use.
 * Answers non-zero when the extension can serve requests. */
int GetExtensionVersion(zuv_extension_version *version);

/* Serves one request. Answers ZUV_EXTENSION_STATUS_SUCCESS or
 * ZUV_EXTENSION_STATUS_ERROR. */
uint32_t HttpExtensionProc(zuv_extension_control_block *control_block);

/* Called once after the last request; flags are ZUV_TERMINATE_* bits.
 * Answers non-zero. */
int TerminateExtension(uint32_t flags);

/* Types of the entry points, for hosts that look them up with dlsym. */
typedef int (*zuv_get_extension_version_function)(zuv_extension_version *);
typedef uint32_t (*zuv_http_extension_proc_function)(
    zuv_extension_control_block *);
typedef int (*zuv_terminate_extension_function)(uint32_t);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZUV_SDK_INCLUDE_ZUV_EXTENSION_H_ */
