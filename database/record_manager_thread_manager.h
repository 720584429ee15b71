// RecordManagerThreadManager: the record manager's thread manager as the
// server starts and stops it (server/record_manager_threads.h). The server
// plugs one into its setup; only the thread running Start and Stop calls it.
#pragma once

#include <cstdint>

#include "server/record_manager_threads.h"

namespace zuv {

class RecordManagerThreadManager : public RecordManagerThreads {
 public:
  // Starts the record manager's thread manager; answers its status (0 also
  // when it runs already).
  int32_t StartThreadManager() override;
  // Closes every file the record manager holds open and forgets every
  // thread's attachment. REQUIRES: no other thread is inside a database call.
  void StopThreadManager() override;
};

}  // namespace zuv
