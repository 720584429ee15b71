// The server settings pages: the event-log levels and the rotation of the
// event log and the tag-use log. Called by the administration pages on the
// request's thread.
#pragma once

namespace zuv {

class AdminPage;

// DSet: the settings form with the current settings.
void ShowSettings(AdminPage& page);
// MSet: "Save" stores the posted settings and gives them to the running
// logs; "Revert" (or no button) changes nothing. The form follows.
void SaveSettings(AdminPage& page);

}  // namespace zuv
