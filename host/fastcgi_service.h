// RunFastCgiService: zuvd's life as a FastCGI application server once its
// address is bound and the extension has started: start the FastCGI front,
// show the banner, serve until SIGTERM or SIGINT (SIGHUP reopens the access
// log), let the running requests finish, stop. Called from zuvd's main
// thread only, with the signals blocked everywhere.

#ifndef ZUV_HOST_FASTCGI_SERVICE_H_
#define ZUV_HOST_FASTCGI_SERVICE_H_

#include <signal.h>

#include <string>

#include "host/access_log.h"
#include "host/extension_library.h"
#include "host/fastcgi_listener.h"
#include "host/host_options.h"
#include "host/web_root.h"

namespace zuv {

// Answers zuvd's exit status: 0 after a clean stop, 1 when the front could
// not start (the reason is shown on the console). The caller terminates
// the extension afterwards. access_log is not null (it may be unopened).
int RunFastCgiService(const HostOptions& options, const WebRoot& root,
                      ExtensionLibrary* extension, AccessLog* access_log,
                      FastCgiListener* listener,
                      const std::string& extension_banner,
                      const sigset_t& signals);

}  // namespace zuv

#endif  // ZUV_HOST_FASTCGI_SERVICE_H_
