// The version tracker lookup: one HTTP POST of a module's name and version
// (and the platform) to the module's tracker address, whose answer names the
// latest version and what to tell the administrator about downloading it.
// Bounded in time and size by the HTTP client's limits. Any thread.
#pragma once

#include "core/zuv_string.h"
#include "support/socket_connection.h"

namespace zuv {

inline constexpr const char* kTrackerNotRegistered = "Version tracker URL not registered.";
inline constexpr const char* kTrackerLookupFailed = "Version tracker lookup failed.";
inline constexpr const char* kTrackerResponseInvalid = "Version tracker response format invalid.";

struct VersionLookup {
  ZUVString latestVersion;  // may stay empty on a problem
  ZUVString downloadText;   // the tracker's text, or one of the messages above
  bool answered = false;    // true when downloadText is the tracker's own text
};

// The platform as the tracker parameters name it ("Linux") and its version
// ("major.minor.build" of the kernel release).
ZUVString TrackerPlatformName();
ZUVString TrackerPlatformVersion();

// Asks the tracker at trackerAddress about the module (name, version).
// An empty address sends nothing.
VersionLookup LookupVersion(const ZUVString& name, const ZUVString& version, const ZUVString& trackerAddress,
                            const SocketLimits& limits = SocketLimits());

// The answer body taken apart (steps after the request; for tests too).
VersionLookup ParseTrackerAnswer(const ZUVString& body);

}  // namespace zuv
