// The frame around every administration page: head with the navigation
// images preloaded, the navigation bar of the scope (the current section's
// image depressed), the logo, the content and the text link bar. Pure
// function of its inputs; any thread.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"

namespace zuv {

class AdminPage;

// The whole page text: frame around page.Content(). sections: the bits of
// the sections to show depressed (page_codes.h). The horizontal rule of the
// link bar is left out on the home page and on the bad-state page (plain).
ZUVString BuildAdministrationFrame(AdminPage& page, uint32_t sections, bool plain);

}  // namespace zuv
