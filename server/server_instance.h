// The process's single server object: the first entry call creates and
// starts it (CreateServer), TerminateExtension and library unload stop and
// delete it (ShutDownServer). A failed creation leaves no server, and the
// next entry call tries again. Any thread may call these; creation and
// shutdown are serialised, GetServer is lock-free.
#pragma once

#include <functional>
#include <memory>

#include "server/server_folders.h"
#include "server/zuv_server.h"

namespace zuv {

// Builds the concrete server (the web host's class) at location. May throw
// a ZUVException, which makes the creation fail.
using ServerFactory = std::function<std::unique_ptr<ZUVServer>(const ServerLocation& location)>;

// When no server runs: finds the extension's folders (LocateServerFolders),
// builds the server with factory and runs its Start; only then is it the
// process's server. Answers whether a server runs afterwards; a
// ZUVException during construction or Start answers false and leaves none.
bool CreateServer(const ServerFactory& factory);
// The same with the location given instead of found.
bool CreateServer(const ServerFactory& factory, const ServerLocation& location);

// Why the last creation failed: the folder, the operation and the system's
// reason when a folder was at fault; empty after a successful creation.
ZUVString GetServerStartFailure();

// The running server, or null.
ZUVServer* GetServer();
bool IsServerStarted();

// When a server runs: Stop, forget and delete it. A ZUVException thrown by
// Stop is dropped and the deletion goes ahead; afterwards no server runs.
void ShutDownServer();

}  // namespace zuv
