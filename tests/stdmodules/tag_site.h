// tag_site.h: a web root and a home for end-to-end tests of the standard
// tag library: the home's "ZUV Files/Modules" holds every standard tag
// module of the build (Tag*.so), the preferences log every level.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv::testing {

// A web root and a home whose Modules folder holds the standard modules.
struct TagSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";

  static constexpr const char* kPreferences =
      "<ZUV2>\n\tloggingLevels=\"Note Warning Error Failure\"\n</ZUV2>\n";

  explicit TagSite(const std::string& preferences = kPreferences) {
    WriteFile(home + "/ZUV Files/ZUV Preferences", preferences);
    std::string modules = home + "/ZUV Files/Modules";
    std::filesystem::create_directories(modules);
    std::filesystem::create_directories(root);
    for (const auto& entry : std::filesystem::directory_iterator(ZUV_STANDARD_MODULES)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("Tag", 0) == 0 && entry.path().extension() == ".so") {
        std::filesystem::copy_file(entry.path(), modules + "/" + name);
      }
    }
  }
  // Every file of the Logs folder.
  std::string EventLog() const { return EventLogOf(home); }
  // Polls the event log for a line for about five seconds (it reaches its
  // file within a second).
  bool EventLogGets(const std::string& line) const {
    return Eventually([&] { return EventLog().find(line) != std::string::npos; });
  }
  void AddPage(const std::string& path, const std::string& text) const { WriteFile(root + path, text); }
  std::vector<std::string> Arguments() const {
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home, "--threads", "4",
            "--extension", ZUV_EXTENSION_PATH};
  }
};

}  // namespace zuv::testing
