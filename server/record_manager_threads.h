// The server's view of the record manager's thread manager: started once by
// ZUVServer::Start before anything opens a database, stopped once by
// ZUVServer::Stop after the last request left and before the modules are
// terminated. Only the server calls these, on the thread running Start/Stop.
#pragma once

#include <cstdint>

namespace zuv {

class RecordManagerThreads {
 public:
  virtual ~RecordManagerThreads() = default;
  // The record manager's thread-manager start call with three zero values;
  // answers its status, 0 on success.
  virtual int32_t StartThreadManager() = 0;
  // The record manager's thread-manager stop call.
  virtual void StopThreadManager() = 0;
};

}  // namespace zuv
