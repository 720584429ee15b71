// ZUVModule: the server's record of one module library: its file, its
// library and entry point while loaded, what the module reported about
// itself, its flags and its busy count. Initialize, Terminate, Enable and
// Disable change its state (start-up, administration pages, shutdown); the
// call wrappers run on request threads, concurrently, also into the same
// module. No library is unloaded while a call wrapper holds the module busy.
// The wrappers take no lock: the busy count is spread over per-thread slots
// and the state is one atomic word, so calls into one module from many
// threads do not wait for each other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "sdk/include/zuv_module.h"
#include "support/zuv_file_spec.h"
#include "support/zuv_shared_library.h"

namespace zuv {

class Domain;
class ModuleFormData;
class ModuleManager;
class ModuleRequest;
class Region;
class ZUVServer;
class ZUVTagCall;
struct ModuleCallFrame;

class ZUVModule {
 public:
  // An acknowledged, unloaded record. manager and server outlive it.
  ZUVModule(ZUVServer* server, ModuleManager* manager, const ZUVFileSpecification& file,
            uint32_t number);
  ZUVModule(const ZUVModule&) = delete;
  ZUVModule& operator=(const ZUVModule&) = delete;
  // Waits until no call wrapper holds the module, terminates it (so a loaded
  // module receives 'MTrm') and releases the library.
  virtual ~ZUVModule();

  // Loads the library and calls it in 'MIni'. False if the module is busy,
  // changing or loaded, or if the library has no entry point or answers
  // non-zero (the library is then unloaded and the failure logged).
  bool Initialize();
  // Calls the module in 'MTrm' and unloads it. False if the module is busy,
  // changing or not loaded, or if the call throws (the module stays loaded).
  bool Terminate();
  // True (and enabled) only when the module is ready.
  bool Enable();
  void Disable();

  bool IsLoaded() const;
  bool IsReady() const;
  bool IsActive() const;
  // The number of call wrappers running right now.
  int32_t GetBusyCount() const;

  // The module's key: its library file name (for example Catalog.so).
  ZUVString GetFileName() const { return file_.GetName(); }
  const ZUVFileSpecification& GetFile() const { return file_; }
  uint32_t GetNumber() const { return number_; }
  ZUVServer* GetServer() const { return server_; }
  ModuleManager* GetManager() const { return manager_; }

  // What the module reported in 'MIni'; empty until then.
  ZUVString GetName() const;
  ZUVString GetVersion() const;
  ZUVString GetDescription() const;
  ZUVString GetAuthor() const;
  ZUVString GetVersionTracker() const;
  void SetName(const ZUVString& text);
  void SetVersion(const ZUVString& text);
  void SetDescription(const ZUVString& text);
  void SetAuthor(const ZUVString& text);
  void SetVersionTracker(const ZUVString& text);

  // Forward to the manager's registries with this module.
  void RegisterTag(const ZUVString& tagName, uint32_t options);
  void UnregisterTag(const ZUVString& tagName);
  // Answers the action key.
  ZUVString RegisterAction(const ZUVString& actionName);
  bool UnregisterAction(const ZUVString& actionName);

  // The event log at one level.
  void LogNote(const ZUVString& text);
  void LogWarning(const ZUVString& text);
  void LogError(const ZUVString& text);
  void LogFailure(const ZUVString& text);

  // --- call wrappers (any thread; never throw) ---
  // The module's preference form: its result text on success, else empty.
  // REQUIRES: loaded, or nothing is called.
  void GetPreferencesHTML(ZUVString* output, Domain* domain, Region* region);
  void SetPreferences(const ModuleFormData* formData, Domain* domain, Region* region);
  // The module's answer for the tag; its output is appended to *output only
  // for 0. A module that is not active is not called ('MUnk').
  ResultCode ProcessTag(ZUVTagCall* tag, ModuleRequest* request, Domain* domain, Region* region,
                        ZUVString* output);
  // The same with the call trace switch as the caller read it (a request
  // reads it once for all its tags).
  ResultCode ProcessTag(ZUVTagCall* tag, ModuleRequest* request, Domain* domain, Region* region,
                        ZUVString* output, bool trace);
  // The module's result text, whatever it answers.
  void ProcessAction(ZUVString* output, ModuleRequest* request, Domain* domain, Region* region);

 private:
  enum class Need { kLoaded, kActive };
  struct CallOutcome {
    bool called = false;     // the precondition held and the entry point ran
    bool threw = false;      // an exception escaped the module
    ResultCode result = kMUnk;
  };

  // The busy count's slots, each on a cache line of its own; a call leaves
  // through the slot it entered by.
  static constexpr uint32_t kBusySlots = 64;
  struct alignas(64) BusySlot {
    std::atomic<int32_t> count{0};
  };
  // State bits; the entry point is a separate atomic.
  static constexpr uint32_t kInitializedBit = 1;
  static constexpr uint32_t kEnabledBit = 2;
  static constexpr uint32_t kChangingBit = 4;  // Initialize or Terminate is under way

  // Raises the busy count, then checks the precondition; answers the entry
  // point to call (the count stays raised until LeaveCall), or null (busy
  // count unchanged). A change marks the module as changing before it reads
  // the busy count, and a call raises the count before it reads the mark
  // (both sequentially consistent): either the change sees the call and is
  // refused, or the call sees the mark and backs off.
  ZUVEntryPoint EnterCall(Need need, BusySlot** slot);
  void LeaveCall(BusySlot* slot);
  // Wakes threads waiting for the module to become idle, if any.
  void NotifyIdle();
  int32_t SumBusy() const;
  // The common frame of the four wrappers: enter, call, leave, log an escaped
  // exception under the operation's name.
  CallOutcome RunCall(Need need, ModuleCallFrame* frame, const char* operation);
  // Marks the module as changing if it is idle and loaded == wantLoaded.
  bool BeginChange(bool wantLoaded);
  void EndChange();
  // Calls the entry point in 'MIni' or 'MTrm' with a database manager of the
  // call's own. Exceptions pass.
  ResultCode CallOutsideRequest(ZUVEntryPoint entry, uint32_t mode);
  // Shows one line of the call trace. REQUIRES: the trace is on.
  void ShowCallTrace(const char* what, const ZUVString& name, ModuleRequest* request);
  // "The module \"" + name + "\"" + tail.
  ZUVString ModuleMessage(const char* tail) const;

  ZUVServer* const server_;
  ModuleManager* const manager_;
  const ZUVFileSpecification file_;
  const uint32_t number_;

  mutable std::mutex lock_;  // the record's lock: texts, and one change at a time
  BusySlot busy_[kBusySlots];
  std::atomic<uint32_t> state_{0};
  std::atomic<ZUVEntryPoint> entryPoint_{nullptr};  // set and cleared only while changing
  ZUVSharedLibrary library_;  // changed only while changing
  ZUVString name_, version_, description_, author_, versionTracker_;
  // Threads waiting for the module to become idle (the destructor).
  std::atomic<int32_t> idleWaiters_{0};
  std::mutex idleLock_;
  std::condition_variable idle_;
};

}  // namespace zuv
