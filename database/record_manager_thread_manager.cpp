/*
 * Forwards both calls straight to the rm functions and holds no state of its own.
 */
#include "database/record_manager_thread_manager.h"

#include "database/recordmanager/record_manager.h"

namespace zuv {

int32_t RecordManagerThreadManager::StartThreadManager() { return rm::StartThreadManager(0, 0, 0); }

void RecordManagerThreadManager::StopThreadManager() { rm::StopThreadManager(); }

}  // namespace zuv
