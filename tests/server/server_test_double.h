// Test doubles of the server's outside parts: a host (TestServer) that keeps
// the lines it is asked to show, a record manager thread manager and a module
// manager that note their calls in one shared event list, and a scratch
// folder that stands for the folder beside the extension library.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/server_folders.h"
#include "server/zuv_server.h"

namespace zuv::testing {

// Calls noted by the doubles and the test server's hooks, in order.
class EventList {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class FakeThreadManager : public RecordManagerThreads {
 public:
  FakeThreadManager(EventList* events, int32_t startStatus) : events_(events), startStatus_(startStatus) {}
  int32_t StartThreadManager() override {
    events_->Add("thread manager start");
    return startStatus_;
  }
  void StopThreadManager() override { events_->Add("thread manager stop"); }

 private:
  EventList* events_;
  int32_t startStatus_;
};

// Notes the scan and its own destruction (which is where real modules get
// their terminate call), and logs a line then, as module termination does.
class FakeModuleManager : public ServerModuleManager {
 public:
  FakeModuleManager(ZUVServer* server, EventList* events, ZUVString modulesFolder)
      : server_(server), events_(events), modulesFolder_(modulesFolder) {}
  ~FakeModuleManager() override {
    events_->Add("modules unloaded");
    server_->GetEventLog().Write(kLogNote | kLogAlways, "modules unloaded");
  }
  void LoadAllModules() override {
    events_->Add("load modules");
    levelMaskAtLoad = server_->GetEventLog().GetLevelMask();
  }
  const ZUVString& GetModulesFolder() const { return modulesFolder_; }

  uint8_t levelMaskAtLoad = 0xFF;

 private:
  ZUVServer* server_;
  EventList* events_;
  ZUVString modulesFolder_;
};

class TestServer : public ZUVServer {
 public:
  TestServer(const ServerLocation& location, const ServerSetup& setup, EventList* events)
      : ZUVServer(location, setup), events_(events) {}

  void StartHook() override { events_->Add("start hook"); }
  void StartedHook() override { events_->Add("started hook"); }
  void StoppingHook() override {
    events_->Add("stopping hook");
    if (throwWhenStopping) throw ZUVException();
  }
  void StoppedHook() override { events_->Add("stopped hook"); }
  void Yield() override {
    ++yieldCount;
    if (sleepWhenYielding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::chrono::milliseconds GetStopWaitTime() const override { return stopWaitTime; }
  bool WriteToClient(const ZUVString& text, zuv_extension_control_block*) override {
    if (IsShuttingDown()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += text.ToStdString();
    return true;
  }
  void MapUrlToPath(ZUVString* path, const ZUVString& url, zuv_extension_control_block*) override {
    *path = GetExtensionFolder().GetPath() + url;
  }
  void ShowMessage(const ZUVString& text, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(text.ToStdString());
  }

  std::vector<std::string> GetShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

  std::atomic<uint32_t> yieldCount{0};
  bool sleepWhenYielding = true;
  std::chrono::milliseconds stopWaitTime{0};
  bool throwWhenStopping = false;

 private:
  EventList* events_;
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  std::string written_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-server-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made ? std::string(made) : std::string();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path ending in "/".
  std::string Path() const { return path_ + "/"; }

 private:
  std::string path_;
};

// The location of a server whose library "zuv.so" lies in folder.
inline ServerLocation LocationIn(const std::string& folder) {
  ServerLocation location;
  LocateServerFolders(ZUVString((folder + "zuv.so").c_str()), ZUVString(), &location);
  return location;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A preferences file (CR LF line ends) with the given root values.
inline std::string PreferencesText(const std::vector<std::string>& rootValues) {
  std::string text = "<ZUV2>\r\n";
  for (const std::string& value : rootValues) text += "\t" + value + "\r\n";
  text += "</ZUV2>\r\n";
  return text;
}

}  // namespace zuv::testing
