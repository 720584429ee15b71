/* A FastCGI responder that does no work of its own: it answers every
 * request with the bytes of one file, read once at start, as a page body
 * with "Status: 200 OK" and "Content-Type: text/html". Behind nginx it shows
 * what nginx's own side of a FastCGI request costs, and so the highest
 * rate any FastCGI server behind the same nginx can reach.
 * Usage: fixed_responder SOCKET_PATH BODY_FILE THREADS
 * Build: cc -O2 -pthread -o fixed_responder fixed_responder.c -lfcgi */
#include <fcgiapp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int listen_fd;
static char *body;
static int body_length;
static char head[256];
static int head_length;

static void *serve(void *unused) {
  (void)unused;
  FCGX_Request request;
  if (FCGX_InitRequest(&request, listen_fd, 0) != 0) return NULL;
  while (FCGX_Accept_r(&request) >= 0) {
    FCGX_PutStr(head, head_length, request.out);
    FCGX_PutStr(body, body_length, request.out);
    FCGX_Finish_r(&request);
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SOCKET_PATH BODY_FILE THREADS\n", argv[0]);
    return 2;
  }
  FILE *file = fopen(argv[2], "rb");
  struct stat info;
  if (file == NULL || fstat(fileno(file), &info) != 0) {
    perror(argv[2]);
    return 1;
  }
  body_length = (int)info.st_size;
  body = malloc(body_length > 0 ? (size_t)body_length : 1);
  if (body == NULL || fread(body, 1, (size_t)body_length, file) != (size_t)body_length) {
    fprintf(stderr, "%s: cannot read the file\n", argv[2]);
    return 1;
  }
  fclose(file);
  head_length = snprintf(head, sizeof head,
                         "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n", body_length);
  if (FCGX_Init() != 0) return 1;
  /* The library takes SIGTERM for a request to finish after the current
   * request; this responder just ends. */
  signal(SIGTERM, SIG_DFL);
  unlink(argv[1]);
  listen_fd = FCGX_OpenSocket(argv[1], 4096);
  if (listen_fd < 0) {
    fprintf(stderr, "%s: cannot listen\n", argv[1]);
    return 1;
  }
  chmod(argv[1], 0666);
  int threads = atoi(argv[3]);
  if (threads < 1) threads = 1;
  pthread_t *ids = calloc((size_t)threads, sizeof *ids);
  for (int i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, serve, NULL);
  for (int i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  return 0;
}
