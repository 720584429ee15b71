/*
 * Ties the socket and the file being sent to the connection's lifetime.
 */
#include "host/connection.h"

#include <unistd.h>

namespace zuv {

Connection::~Connection() {
  DropFile();
  if (fd >= 0) close(fd);
}

void Connection::DropFile() {
  if (file_fd >= 0) close(file_fd);
  file_fd = -1;
}

}  // namespace zuv
