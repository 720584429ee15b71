// HeaderLine: one line of an all-headers text (ALL_HTTP) split into its name
// and text the way the request reads it: every ": " counts as ":" (left to
// right; a replaced one is not looked at again), white space is trimmed from
// both ends, and the first ":" separates the name from the text. Read in one
// pass into a buffer the caller may reuse for every line.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

class HeaderLine {
 public:
  // False, with name and text empty, when the line holds no ":".
  bool Read(std::string_view line);

  // Valid until the next Read.
  std::string_view GetName() const { return name_; }
  std::string_view GetText() const { return text_; }
  // The name without a leading "HTTP_" (ASCII letter case ignored).
  std::string_view GetNameWithoutPrefix() const;

 private:
  std::string buffer_;
  std::string_view name_;
  std::string_view text_;
};

}  // namespace zuv
