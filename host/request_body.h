// RequestBody: the body of the request that a worker serves, read from the
// connection when the extension asks for it and de-chunked on the way. A
// chunked body can be read whole first (spooled to a temporary file past a
// small part in memory), so that its length is known before the extension
// runs. One per request, on its worker thread.

#ifndef ZUV_HOST_REQUEST_BODY_H_
#define ZUV_HOST_REQUEST_BODY_H_

#include <cstdint>
#include <string>

#include "host/connection.h"
#include "host/socket_io.h"

namespace zuv {

class RequestBody {
 public:
  // stall_ms: how long one Read may wait for its bytes, and how long
  // Spool may wait for each further 64 KiB.
  RequestBody(Connection* connection, int stall_ms);
  ~RequestBody();

  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Reads up to size bytes: waits until that many have come or the body
  // has ended (*got short of size only then). False when the client is
  // gone, the time is up or the body is malformed.
  bool Read(char* buffer, size_t size, size_t* got);

  enum class Spooled { kDone, kTooLarge, kFailed };
  // Reads the whole body ahead, at most max_bytes of it (kTooLarge past
  // that); on kDone *length holds its length and Read hands it out.
  Spooled Spool(uint64_t max_bytes, uint64_t* length);

  // True once every body byte has been read from the connection.
  bool Complete() const;

  // Reads and drops the rest of the body, if it is at most limit bytes.
  // False when it is longer or cannot be read (the connection must close).
  bool Skip(uint64_t limit);

 private:
  bool Decode(size_t want, SocketClock::time_point deadline);
  bool ReadSpooled(char* buffer, size_t size, size_t* got);

  Connection* connection_;
  int stall_ms_;
  std::string decoded_;   // decoded bytes not yet handed out
  size_t decoded_at_ = 0;
  bool spooled_ = false;
  std::string memory_;    // a spooled body's first part
  size_t memory_at_ = 0;
  int file_ = -1;         // the rest of a spooled body
  uint64_t file_size_ = 0;
  uint64_t file_at_ = 0;
};

}  // namespace zuv

#endif  // ZUV_HOST_REQUEST_BODY_H_
