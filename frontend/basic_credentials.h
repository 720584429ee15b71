// Decoding of the user name and password that a client sends in its
// Authorization header under the Basic scheme ("Basic " + Base64 of
// "user:password"). Pure function; any thread.
#pragma once

#include "core/zuv_string.h"

namespace zuv {

// Splits the credentials of an Authorization header value. The scheme word
// must be "Basic" (letter case ignored); the rest, trimmed, must be Base64
// (alphabet A-Z a-z 0-9 + /, a length that is a multiple of four, at most
// two "=" at the end). The decoded text is cut at its first ":": the user
// name before it, the password (which may hold further colons) after it.
// Answers false, leaving both outputs untouched, when the header is not of
// that form or the decoded text holds no ":".
bool DecodeBasicCredentials(const ZUVString& authorization, ZUVString* userName,
                            ZUVString* password);

}  // namespace zuv
