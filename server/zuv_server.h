// ZUVServer: the process's single server object. It owns everything that
// outlives a request (the event log, the tag-use log, the preferences, the
// module manager, the server's folders), runs start-up and shutdown, and
// offers the host operations (writing to the client, mapping a URL, showing
// a message) that a web host implements in a derived class.
// Start, Stop and destruction run on one thread at a time (the entry points);
// every other operation may be called from any request thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "logging/log_file.h"
#include "logging/tag_use_log.h"
#include "server/log_flusher.h"
#include "server/module_manager_hooks.h"
#include "server/preferences_store.h"
#include "server/record_manager_threads.h"
#include "server/server_folders.h"
#include "support/zuv_file_spec.h"
#include "support/zuv_folder_spec.h"

// The host's per-request control block (sdk/include/zuv_extension.h).
struct zuv_extension_control_block;

namespace zuv {

inline constexpr const char* kServerVersion = "2.1.13";
// The English language code, the language of the administration pages.
constexpr uint32_t kServerLanguage = 0x01000000;

// Reserved request paths (letter case ignored).
inline constexpr const char* kServerAdministrationPage = "/serveradmin.zuv";
inline constexpr const char* kServerAdministrationSegment = "/zuvserveradmin.";
inline constexpr const char* kDomainAdministrationPage = "/domainadmin.zuv";
inline constexpr const char* kDomainAdministrationSegment = "/zuvdomainadmin.";
inline constexpr const char* kActionSuffix = ".zuvmodule";

// DisplayMessage flags.
constexpr uint32_t kDisplayDate = 1;        // the date in front
constexpr uint32_t kDisplayTime = 4;        // the time in front
constexpr uint32_t kDisplayStamp = 8;       // date and time at the end
constexpr uint32_t kDisplayStatus = 16;     // "*** ZUV: " in front
constexpr uint32_t kDisplayCallTrace = 36;  // call-trace lines (time and 32)
constexpr uint32_t kDisplayWarning = 64;    // a warning: the host shows it on its error stream
constexpr uint32_t kDisplayError = 128;     // an error: the host shows it on its error stream

// Stop gives up waiting for running requests after this many yields.
constexpr uint32_t kStopWaitRounds = 65535;

// The environment variable that holds the version tracker's address.
inline constexpr const char* kVersionTrackerVariable = "ZUV_VERSION_TRACKER";

// What the installation plugs into a server: the parts that live above or
// beside the server library, and the settings that do not come from the
// preferences file.
struct ServerSetup {
  // Builds the module manager during construction; empty: no modules.
  ModuleManagerFactory moduleManagerFactory;
  // The record manager's thread manager; null when there is none.
  std::shared_ptr<RecordManagerThreads> recordManagerThreads;
  // Cipher key and initial administrator password (ZUV_PREFERENCES_CIPHER_KEY,
  // ZUV_ADMIN_PASSWORD).
  PreferencesConfig preferencesConfig;
  // The version tracker's address (ZUV_VERSION_TRACKER); empty: none.
  ZUVString versionTracker;
  // A fresh home (no preferences files) gets a preferences file whose root
  // region of the default domain lists these default pages; empty: nothing
  // is written for a fresh home.
  ZUVString freshDefaultWebPageList;
  // The standard modules of the installation: when the construction makes
  // the Modules folder, Start copies every module library of this folder
  // into it before loading the modules. Empty: none.
  ZUVString standardModulesFolder;
  // The web host maps a URL only to a path whose existing part lies inside
  // the web root, symbolic links followed (ZUV_HOST_FLAG_CONFINED_PATHS).
  bool hostConfinesMappedPaths = false;

  // The settings from the environment, no module manager, no thread manager.
  static ServerSetup FromEnvironment();
};

class ZUVServer {
 public:
  // Builds the logs, the empty preferences with their defaults, the folders
  // "ZUV Files", "Modules", "Data", "Logs" and "Localization" (created when
  // missing) and the module manager. Throws ServerFolderFailure (which says
  // why) when a folder cannot be made or is not readable and writable.
  ZUVServer(const ServerLocation& location, const ServerSetup& setup);
  ZUVServer(const ZUVServer&) = delete;
  ZUVServer& operator=(const ZUVServer&) = delete;
  // Stops the log flusher, then destroys the module manager (terminating
  // every module), the preferences and the logs (writing their lines).
  virtual ~ZUVServer();

  // Start-up in its fixed order; never fails (failures are logged). At the
  // first start without a configured or stored administrator password, a
  // random one is stored and shown once through DisplayMessage (never
  // logged); one that cannot be stored is not shown, and the failure is
  // shown as an error and logged instead. Starts the log flusher.
  // REQUIRES: called once, after construction.
  void Start();
  // Shutdown up to the deletion: refuses new requests, stops the log
  // flusher, waits for the running requests (at most kStopWaitRounds calls
  // of Yield, then for at most GetStopWaitTime) and stops the record
  // manager's threads. REQUIRES: Start ran.
  void Stop();

  // --- overridable operations ---
  virtual void StartHook() {}
  virtual void StartedHook() {}
  virtual void StoppingHook() {}
  virtual void StoppedHook() {}
  // The defaultWebPageList of the region covering requestPath in the domain
  // of hostName.
  virtual ZUVString GetDefaultWebPageList(const ZUVString& hostName, const ZUVString& requestPath);
  // The first name of that list that is an existing regular file in folder.
  virtual bool FindDefaultWebPage(const ZUVString& hostName, const ZUVString& requestPath,
                                  const ZUVFolderSpecification& folder, ZUVFileSpecification* file);
  // The value of the last Host line of a raw header block ("Host: x" lines or
  // the all-headers form "HTTP_HOST:x"); empty when there is none.
  virtual ZUVString GetHostHeader(const ZUVString& headerBlock);
  // Decorates text as the flags say and hands it to ShowMessage; does
  // nothing once the server is shutting down.
  virtual void DisplayMessage(const ZUVString& text, uint32_t flags);
  // Whether module calls show begin and end lines; false here.
  virtual bool IsCallTraceOn() { return false; }
  // Gives up the processor for a moment (module and database loops call it
  // often, Stop's wait for running requests once a round); nothing here.
  virtual void Yield() {}
  // How long Stop goes on waiting for running requests after its
  // kStopWaitRounds yields; none here.
  virtual std::chrono::milliseconds GetStopWaitTime() const { return std::chrono::milliseconds(0); }
  // Host operations, given by the web host's server class. The versions here
  // write nothing, map nothing and show nothing: they are what runs while the
  // destructor of this class unloads modules, after the host's part is gone.
  // WriteToClient answers false while shutting down.
  virtual bool WriteToClient(const ZUVString& text, zuv_extension_control_block* request);
  // The physical path of url; the empty text when it cannot be mapped.
  virtual void MapUrlToPath(ZUVString* path, const ZUVString& url,
                            zuv_extension_control_block* request);
  // True when MapUrlToPath answers only paths whose existing part lies
  // inside the web root, symbolic links followed.
  bool HostConfinesMappedPaths() const { return hostConfinesMappedPaths_; }
  // Shows a display line (on a console, if the host has one).
  virtual void ShowMessage(const ZUVString& text, uint32_t flags);
  // Unless shutting down, writes the queued lines of both logs to their files.
  virtual void FlushLogs();

  // --- folders, names, numbers ---
  // kRootFolder: "ZUV Files" of the extension folder; kModulesFolder,
  // kDataFolder, kLogsFolder, kLocalizationFolder: inside "ZUV Files" (which
  // is always created); any other code: the extension folder. Throws
  // ZUVFolderSpecification::ItemNotFound when the folder does not exist
  // after the optional creation.
  ZUVFolderSpecification GetFolder(FourCharCode code, bool create) const;
  static ZUVString GetVersion() { return ZUVString(kServerVersion); }
  // "ZUV " and the version.
  static ZUVString GetBanner();
  const ZUVString& GetVersionTracker() const { return versionTracker_; }
  // A non-zero number, unique within the process until 2^32 - 1 more are
  // handed out.
  uint32_t NextUniqueNumber();
  static bool IsServerAdministrationPath(const ZUVString& path);
  static bool IsDomainAdministrationPath(const ZUVString& path);
  // The level mask of a loggingLevels text: the bits of each of the words
  // Note, Warning, Error, Failure, Admin and TagUse that occur in it.
  static uint8_t LevelMaskFromText(const ZUVString& levels);
  bool IsShuttingDown() const { return shuttingDown_.load(std::memory_order_acquire); }

  // --- running requests (the request front end) ---
  // REQUIRES: a count is dropped on the thread that raised it.
  void IncrementActiveRequestCount();
  void DecrementActiveRequestCount();
  int32_t GetActiveRequestCount() const;

  // --- parts ---
  LogFile& GetEventLog() { return eventLog_; }
  TagUseLog& GetTagUseLog() { return tagUseLog_; }
  PreferencesStore& GetPreferences() { return preferences_; }
  PreferencesRoot& GetPreferencesRoot() { return preferences_.GetRoot(); }
  // Null when the installation plugged in no module manager.
  ServerModuleManager* GetModuleManager() { return moduleManager_.get(); }
  const ZUVFileSpecification& GetLibraryFile() const { return libraryFile_; }
  const ZUVFolderSpecification& GetExtensionFolder() const { return extensionFolder_; }
  uint32_t GetLanguage() const { return language_; }
  // The administration lock: held across every change the administration
  // pages make (preferences, modules, domains), from the backup save to the
  // final save and its log line. The table locks may be taken inside it.
  std::mutex& GetAdministrationLock() { return administrationLock_; }

 private:
  class PreferencesLink : public PreferencesHost {
   public:
    explicit PreferencesLink(ZUVServer* server) : server_(server) {}
    ZUVString GetPreferencesFolderPath() override;
    void LogPreferencesMessage(uint8_t level, bool always, const ZUVString& message) override;
    // Warnings the store logged since the last call (a load that fails on
    // both files logs two).
    uint32_t TakeWarningCount() { return warnings_.exchange(0); }

   private:
    ZUVServer* server_;
    std::atomic<uint32_t> warnings_{0};
  };

  // How the preferences were loaded at start-up.
  enum class PreferencesSource { kPrimary, kBackup, kDefaults, kFresh };
  // Loads the preferences: kDefaults when files were there but neither could
  // be read, kFresh when there were none.
  PreferencesSource LoadPreferences();
  // Shows on the console what the load found, when it was not the primary
  // file: the files, the one in use, and where the event log is.
  void ShowPreferencesSource(PreferencesSource source);
  // Copies the standard modules into the Modules folder that this
  // construction made.
  void InstallStandardModules();

  void ShowInitialAdminPassword(const ZUVString& password);
  void ReportUnstoredAdminPassword(const ZUVString& failure);
  void StartLogFlusher();
  // Writes the queued lines of both logs unless shutting down (flusher thread).
  void FlushPendingLines();
  void CreateFolderLayout();
  std::unique_ptr<ServerModuleManager> MakeModuleManager(const ModuleManagerFactory& factory);

  // Written by every request: on a cache line of their own, away from the
  // fields that every request only reads.
  struct alignas(64) RequestCounters {
    std::atomic<uint32_t> unique{0};
  };
  RequestCounters counters_;
  // The running requests, counted by each thread in a slot of its own
  // (threads share slots only past kActiveSlots of them); the count is the
  // sum. A thread's requests end on the thread they began on, so no slot
  // ever drops below 0 and a running request always shows in the sum.
  static constexpr uint32_t kActiveSlots = 32;
  struct alignas(64) ActiveSlot {
    std::atomic<int32_t> count{0};
  };
  static uint32_t ActiveSlotOfThread();
  ActiveSlot active_[kActiveSlots];
  // Set while Stop waits for the running requests to end: the request that
  // ends last then tells it.
  std::atomic<bool> awaitingIdle_{false};
  LogFile eventLog_;
  TagUseLog tagUseLog_;
  ZUVFileSpecification libraryFile_;
  ZUVFolderSpecification extensionFolder_;
  const uint32_t language_ = kServerLanguage;
  PreferencesLink preferencesLink_;
  PreferencesStore preferences_;
  std::shared_ptr<RecordManagerThreads> recordManagerThreads_;
  std::unique_ptr<ServerModuleManager> moduleManager_;
  bool modulesFolderCreated_ = false;  // this construction made "Modules"
  // Read by every request, written once: not beside anything written often.
  alignas(64) std::atomic<bool> shuttingDown_{false};
  ZUVString versionTracker_;
  std::mutex administrationLock_;
  ZUVString freshDefaultWebPageList_;
  ZUVString standardModulesFolder_;
  const bool hostConfinesMappedPaths_;
  LogFlusher logFlusher_;  // declared last: stopped before anything else goes
};

// Counts one request as running for its lifetime.
class ActiveRequestScope {
 public:
  explicit ActiveRequestScope(ZUVServer* server) : server_(server) { server_->IncrementActiveRequestCount(); }
  ~ActiveRequestScope() { server_->DecrementActiveRequestCount(); }
  ActiveRequestScope(const ActiveRequestScope&) = delete;
  ActiveRequestScope& operator=(const ActiveRequestScope&) = delete;

 private:
  ZUVServer* server_;
};

}  // namespace zuv
