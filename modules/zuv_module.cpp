#include "modules/zuv_module.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/action_registry.h"
#include "modules/module_call_frame.h"
#include "modules/module_manager.h"
#include "modules/module_request.h"
#include "server/zuv_server.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

namespace {

constexpr FourCharCode kScriptNameVariable = MemoryOrderCode("ScrN");
constexpr FourCharCode kVirtualHostHeader = MemoryOrderCode("VHst");

// The calling thread's slot: threads are numbered in the order of their
// first call, so up to as many threads as there are slots never share one.
// A call leaves through the slot it entered by.
uint32_t ThreadSlot(uint32_t slots) {
  // With 64 slots, threads 0 to 63 get a slot each, and thread 64 shares slot 0 with thread 0.
  // Sharing costs some contention but no correctness, since a slot holds a count and not an owner.
  static std::atomic<uint32_t> threads{0};
  thread_local const uint32_t number = threads.fetch_add(1, std::memory_order_relaxed);
  return number % slots;
}

// A result code for a reader: 'MUnk' (0x4D556E6B, Unknown Error).
ZUVString CodeText(ResultCode code) {
  // With four printable letters the fixed part takes 21 characters, so a code name of up to 42
  // fits; snprintf cuts a longer one off.
  char text[64];
  // The high byte comes first: 0x4D556E6B gives 4D, 55, 6E, 6B, which reads "MUnk". A small number
  // such as 5 has zero bytes in front, fails the printable test and is shown as hex only.
  char letters[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
  bool printable = true;
  for (int i = 0; i < 4; ++i) printable = printable && letters[i] >= 0x20 && letters[i] < 0x7F;
  if (printable) {
    std::snprintf(text, sizeof text, "'%s' (0x%08X, %s)", letters, unsigned(code), GetResultCodeName(code));
  } else {
    std::snprintf(text, sizeof text, "0x%08X (%s)", unsigned(code), GetResultCodeName(code));
  }
  return ZUVString(text);
}

// A message of the loader: the Part's text for the module (by its name, or
// its file name when it reported none), then the library file and why.
ZUVString LoadMessage(const char* head, const ZUVString& name, const ZUVString& fileName, const char* tail,
                      const ZUVString& path, const ZUVString& reason) {
  ZUVString text(head);
  text += name.IsEmpty() ? fileName : name;
  text += tail;
  text += " File \"";
  text += path;
  text += "\": ";
  text += reason;
  // The reason may be a complete sentence from the loader or a fragment written here, so the
  // period is added only where it is lacking.
  if (!text.EndsWith(".")) text += ".";
  return text;
}

}  // namespace

ZUVModule::ZUVModule(ZUVServer* server, ModuleManager* manager, const ZUVFileSpecification& file,
                     uint32_t number)
    : server_(server), manager_(manager), file_(file), number_(number), library_(file) {}

ZUVModule::~ZUVModule() {
  // Announced before the busy count is tested. A call that leaves at the same moment either sees
  // the waiter and notifies, or has already lowered the count that the test reads; the other order
  // could miss the last wake-up.
  idleWaiters_.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> hold(idleLock_);
    idle_.wait(hold, [this] {
      return SumBusy() == 0 && (state_.load(std::memory_order_seq_cst) & kChangingBit) == 0;
    });
  }
  idleWaiters_.fetch_sub(1, std::memory_order_seq_cst);
  // Runs with idleLock_ released, because EndChange may take that lock in NotifyIdle. For a record
  // that is not loaded, BeginChange refuses and nothing is called.
  Terminate();
}

// --- state ------------------------------------------------------------------

bool ZUVModule::IsLoaded() const { return entryPoint_.load(std::memory_order_acquire) != nullptr; }

// The entry point alone is not enough: it is already set while the module's 'MIni' call is still
// running.
bool ZUVModule::IsReady() const {
  return IsLoaded() && (state_.load(std::memory_order_acquire) & kInitializedBit) != 0;
}

// All three bits are compared at once: state 3 (initialized and enabled) passes, 1 is not enabled,
// and 7 is under change and fails as well.
bool ZUVModule::IsActive() const {
  const uint32_t state = state_.load(std::memory_order_acquire);
  return (state & (kInitializedBit | kEnabledBit | kChangingBit)) == (kInitializedBit | kEnabledBit) &&
         IsLoaded();
}

// The slots are read one after another, so with calls coming and going the sum is approximate.
// Zero is conclusive once the changing mark is set, because a call that arrives later sees the
// mark and backs off.
int32_t ZUVModule::SumBusy() const {
  int32_t sum = 0;
  for (const BusySlot& slot : busy_) sum += slot.count.load(std::memory_order_seq_cst);
  return sum;
}

int32_t ZUVModule::GetBusyCount() const { return SumBusy(); }

bool ZUVModule::Enable() {
  // Initialized is set only while the entry point is, and cleared first.
  uint32_t state = state_.load(std::memory_order_acquire);
  // A failed exchange reloads state, so the precondition is tested again on the fresh value. A
  // plain fetch_or could enable a module that Terminate had just cleared.
  do {
    if ((state & kInitializedBit) == 0 || !IsLoaded()) return false;
  } while (!state_.compare_exchange_weak(state, state | kEnabledBit, std::memory_order_acq_rel));
  manager_->GetTagRegistry().NoteModuleStateChange();
  return true;
}

// Does not wait for running calls; they finish normally. New tag calls are turned away, while
// preference and action calls ask only for a loaded module and still go through.
void ZUVModule::Disable() {
  state_.fetch_and(~kEnabledBit, std::memory_order_acq_rel);
  manager_->GetTagRegistry().NoteModuleStateChange();
}

bool ZUVModule::BeginChange(bool wantLoaded) {
  const uint32_t before = state_.fetch_or(kChangingBit, std::memory_order_seq_cst);
  // The bit belongs to the other change here, so it must not be cleared on this way out.
  if ((before & kChangingBit) != 0) return false;  // another change holds the mark
  if (SumBusy() != 0 || IsLoaded() != wantLoaded) {
    state_.fetch_and(~kChangingBit, std::memory_order_seq_cst);
    // The destructor also waits for the mark to go, so even a refused change has to wake it.
    NotifyIdle();
    return false;
  }
  return true;
}

void ZUVModule::EndChange() {
  state_.fetch_and(~kChangingBit, std::memory_order_seq_cst);
  NotifyIdle();
}

void ZUVModule::NotifyIdle() {
  if (idleWaiters_.load(std::memory_order_seq_cst) == 0) return;
  // Taking the lock keeps the notification from falling between a waiter's test of the condition
  // and its going to sleep, where it would be lost.
  std::lock_guard<std::mutex> hold(idleLock_);
  idle_.notify_all();
}

// Raises no busy count, so the caller must hold the changing mark, which keeps the library in
// place. The local shared pointer keeps the database manager alive until the entry point returns.
ResultCode ZUVModule::CallOutsideRequest(ZUVEntryPoint entry, uint32_t mode) {
  ModuleCallFrame frame(this, mode);
  std::shared_ptr<void> database = manager_->MakeCallDatabaseManager();
  frame.record.databaseManager = database.get();
  return entry(&frame.block);
}

bool ZUVModule::Initialize() {
  if (!BeginChange(false)) return false;
  bool initialized = false;
  bool loaded = false;
  try {
    ZUVEntryPoint entry = reinterpret_cast<ZUVEntryPoint>(library_.Load());
    // Set only after Load has returned, and reset before the Unload below, so that the catch-all
    // handler unloads just what is still loaded and does not do it twice.
    loaded = true;
    entryPoint_.store(entry, std::memory_order_release);
    ResultCode result = entry != nullptr ? CallOutsideRequest(entry, kMIni) : kMUnk;
    if (entry == nullptr || result != kSuccess) {
      // Cleared before the library goes, so that the record at no time offers an address in
      // unmapped code.
      entryPoint_.store(nullptr, std::memory_order_release);
      loaded = false;
      library_.Unload();
      ZUVString reason;
      if (entry == nullptr) {
        reason = ZUVString("it does not export ") + ZUVSharedLibrary::kEntryPointName + " (" +
                 library_.GetLoadError() + ")";
      } else {
        reason = ZUVString("its initialization answered ") + CodeText(result);
      }
      ZUVString text = LoadMessage("The module \"", GetName(), GetFileName(),
                                   "\" failed initialization and was therefore unloaded.",
                                   file_.GetPath(), reason);
      LogError(text);
      server_->DisplayMessage(text, kDisplayStatus | kDisplayWarning);
    } else {
      initialized = true;
    }
  } catch (const ZUVSharedLibrary::LoadFailure&) {
    // Nothing is loaded; the loader's reason goes with the file's name.
    ZUVString text("The module library \"");
    text += file_.GetPath();
    text += "\" could not be loaded: ";
    text += library_.GetLoadError();
    if (!text.EndsWith(".")) text += ".";
    LogError(text);
    server_->DisplayMessage(text, kDisplayStatus | kDisplayWarning);
  } catch (const abi::__forced_unwind&) {
    // Thread cancellation unwinds the stack with this exception, and the runtime aborts the
    // process if it is swallowed; hence the handler ahead of the catch-all. The mark is dropped
    // first, or later changes would be refused for good.
    EndChange();
    throw;
  } catch (...) {
    if (loaded) {
      entryPoint_.store(nullptr, std::memory_order_release);
      // A failing Unload must not keep the message below from being logged or the registrations
      // from being removed.
      try {
        library_.Unload();
      } catch (...) {
      }
      ZUVString text = LoadMessage("Due to an exception while loading the module \"", GetName(), GetFileName(),
                                   "\", it was unloaded.", file_.GetPath(),
                                   "an exception left its initialization");
      LogError(text);
      server_->DisplayMessage(text, kDisplayStatus | kDisplayWarning);
    }
  }
  if (initialized) {
    // Set while the mark is still up, so the module is ready the moment EndChange drops it. It
    // becomes active only through Enable.
    state_.fetch_or(kInitializedBit, std::memory_order_seq_cst);
  } else {
    // A module that failed leaves nothing that routes work to it.
    manager_->GetTagRegistry().RemoveModuleTags(this);
    manager_->GetActionRegistry().RemoveModuleActions(this);
  }
  // Comes after the registries are cleaned, so that no new Initialize can register names that this
  // cleanup would then remove.
  EndChange();
  return initialized;
}

bool ZUVModule::Terminate() {
  if (!BeginChange(true)) return false;
  ZUVEntryPoint entry = entryPoint_.load(std::memory_order_acquire);
  bool unloaded = true;
  try {
    // The answer is ignored: a module cannot refuse to stop by its result code. Only an exception
    // keeps it loaded, with its state bits and registrations untouched.
    CallOutsideRequest(entry, kMTrm);
  } catch (const abi::__forced_unwind&) {
    EndChange();
    throw;
  } catch (...) {
    unloaded = false;
  }
  if (unloaded) {
    // The bits go before the entry point, which keeps the rule Enable relies on: initialized
    // implies an entry point.
    state_.fetch_and(~(kEnabledBit | kInitializedBit), std::memory_order_seq_cst);
    entryPoint_.store(nullptr, std::memory_order_release);
    try {
      library_.Unload();
    } catch (...) {
      unloaded = false;  // the handle is gone all the same
    }
  }
  if (!unloaded) {
    ZUVString text("Due to an exception while unloading the module \"");
    text += GetName();
    text += "\", it was not unloaded.";
    LogError(text);
  }
  // Asks for the entry point and not for unloaded, because the two differ when Unload throws: the
  // entry point is then already null, and the texts and registrations must go too.
  if (!IsLoaded()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      name_.Clear();
      version_.Clear();
      author_.Clear();
    }
    manager_->GetTagRegistry().RemoveModuleTags(this);
    manager_->GetActionRegistry().RemoveModuleActions(this);
  }
  EndChange();
  return unloaded;
}

// --- identity ---------------------------------------------------------------

ZUVString ZUVModule::GetName() const {
  // The copy to return is made before the guard releases the lock, so a reader cannot meet a text
  // that a setter is replacing. The other getters work the same way.
  std::lock_guard<std::mutex> hold(lock_);
  return name_;
}
ZUVString ZUVModule::GetVersion() const {
  std::lock_guard<std::mutex> hold(lock_);
  return version_;
}
ZUVString ZUVModule::GetDescription() const {
  std::lock_guard<std::mutex> hold(lock_);
  return description_;
}
ZUVString ZUVModule::GetAuthor() const {
  std::lock_guard<std::mutex> hold(lock_);
  return author_;
}
ZUVString ZUVModule::GetVersionTracker() const {
  std::lock_guard<std::mutex> hold(lock_);
  return versionTracker_;
}
void ZUVModule::SetName(const ZUVString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  name_ = text;
}
void ZUVModule::SetVersion(const ZUVString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  version_ = text;
}
void ZUVModule::SetDescription(const ZUVString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  description_ = text;
}
void ZUVModule::SetAuthor(const ZUVString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  author_ = text;
}
void ZUVModule::SetVersionTracker(const ZUVString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  versionTracker_ = text;
}

// --- registrations and logging ----------------------------------------------

void ZUVModule::RegisterTag(const ZUVString& tagName, uint32_t options) {
  // The registry reads the module's name and version for its log line, and both getters take
  // lock_. A caller holding lock_ would deadlock.
  manager_->GetTagRegistry().RegisterTag(this, tagName, options);
}

void ZUVModule::UnregisterTag(const ZUVString& tagName) {
  manager_->GetTagRegistry().UnregisterTag(this, tagName);
}

ZUVString ZUVModule::RegisterAction(const ZUVString& actionName) {
  return manager_->GetActionRegistry().RegisterAction(this, actionName);
}

bool ZUVModule::UnregisterAction(const ZUVString& actionName) {
  return manager_->GetActionRegistry().UnregisterAction(this, actionName);
}

void ZUVModule::LogNote(const ZUVString& text) { server_->GetEventLog().LogNote(text); }
void ZUVModule::LogWarning(const ZUVString& text) { server_->GetEventLog().LogWarning(text); }
void ZUVModule::LogError(const ZUVString& text) { server_->GetEventLog().LogError(text); }
void ZUVModule::LogFailure(const ZUVString& text) { server_->GetEventLog().LogFailure(text); }

// Takes lock_ through GetName, so it must not be called with that lock held.
ZUVString ZUVModule::ModuleMessage(const char* tail) const {
  ZUVString text("The module \"");
  text += GetName();
  text += "\"";
  text += tail;
  return text;
}

// --- call wrappers ----------------------------------------------------------

ZUVEntryPoint ZUVModule::EnterCall(Need need, BusySlot** slot) {
  auto allows = [need](uint32_t state) {
    return (state & kChangingBit) == 0 &&
           (need == Need::kLoaded ||
            (state & (kInitializedBit | kEnabledBit)) == (kInitializedBit | kEnabledBit));
  };
  // A call the state refuses already is refused without raising the count:
  // callers of a disabled module must not keep it from being unloaded (on
  // a busy machine one of many callers is nearly always between raising
  // and lowering the count).
  if (!allows(state_.load(std::memory_order_acquire))) return nullptr;
  BusySlot* mine = &busy_[ThreadSlot(kBusySlots)];
  mine->count.fetch_add(1, std::memory_order_seq_cst);
  const uint32_t state = state_.load(std::memory_order_seq_cst);
  const bool ok = allows(state);
  // While the count is raised and no change is marked, no change can begin:
  // the entry point stays as read here until LeaveCall.
  ZUVEntryPoint entry = ok ? entryPoint_.load(std::memory_order_acquire) : nullptr;
  if (entry != nullptr) {
    *slot = mine;
    return entry;
  }
  LeaveCall(mine);
  return nullptr;
}

void ZUVModule::LeaveCall(BusySlot* slot) {
  slot->count.fetch_sub(1, std::memory_order_seq_cst);
  NotifyIdle();
}

ZUVModule::CallOutcome ZUVModule::RunCall(Need need, ModuleCallFrame* frame, const char* operation) {
  CallOutcome outcome;
  BusySlot* slot = nullptr;
  ZUVEntryPoint entry = EnterCall(need, &slot);
  if (entry == nullptr) return outcome;
  outcome.called = true;
  try {
    outcome.result = entry(&frame->block);
  } catch (const abi::__forced_unwind&) {
    // Without this the slot would stay raised, every later change would be refused as busy, and
    // the destructor would wait forever.
    LeaveCall(slot);
    throw;
  } catch (...) {
    outcome.threw = true;
    outcome.result = kMUnk;
  }
  // Placed after the handlers, so a caught exception object is destroyed while the library is
  // still held; its destructor may be module code. The logging below needs only the record and
  // does not prolong the busy time.
  LeaveCall(slot);
  if (outcome.threw) {
    try {
      ZUVString text("An exception occurred during ");
      text += operation;
      text += " for the module \"";
      text += GetName();
      text += "\".";
      LogError(text);
    } catch (...) {
    }
  }
  return outcome;
}

// Request 12 and tag "Foo" give "12  BGN-TAG  Foo", then the host and the script name, each after
// two spaces. A null request shows number 0 and leaves both fields empty. Exceptions are dropped,
// so tracing cannot change the outcome of the call it surrounds.
void ZUVModule::ShowCallTrace(const char* what, const ZUVString& name, ModuleRequest* request) {
  try {
    ZUVString line = ZUVString::FromUnsigned(request != nullptr ? request->GetRequestNumber() : 0);
    line += what;
    line += name;
    line += "  ";
    if (request != nullptr) line += request->LookupHeader(kVirtualHostHeader);
    line += "  ";
    if (request != nullptr) line += request->LookupServerVariable(kScriptNameVariable);
    server_->DisplayMessage(line, kDisplayCallTrace);
  } catch (...) {
  }
}

void ZUVModule::GetPreferencesHTML(ZUVString* output, Domain* domain, Region* region) {
  output->Clear();
  try {
    ModuleCallFrame frame(this, kMGPr);
    frame.record.domainPreferences = domain;
    frame.record.regionPreferences = region;
    std::shared_ptr<void> database = manager_->MakeCallDatabaseManager();
    frame.record.databaseManager = database.get();
    // Asks only for a loaded module, so the preferences of a disabled one can still be shown. If
    // nothing was called, the output stays empty and no warning is logged.
    CallOutcome outcome = RunCall(Need::kLoaded, &frame, "GetPreferencesHTML");
    if (!outcome.called) return;
    if (outcome.result == kSuccess) {
      *output = frame.resultText;
    } else {
      LogWarning(ModuleMessage(" failed to return its preferences HTML."));
    }
  } catch (...) {
    // The exception may have come while the text was being assigned, so whatever arrived is
    // discarded.
    output->Clear();
  }
}

void ZUVModule::SetPreferences(const ModuleFormData* formData, Domain* domain, Region* region) {
  try {
    ModuleCallFrame frame(this, kMSPr);
    frame.record.domainPreferences = domain;
    frame.record.regionPreferences = region;
    frame.record.formData = const_cast<ModuleFormData*>(formData);
    std::shared_ptr<void> database = manager_->MakeCallDatabaseManager();
    frame.record.databaseManager = database.get();
    CallOutcome outcome = RunCall(Need::kLoaded, &frame, "SetPreferences");
    if (outcome.called && outcome.result != kSuccess) {
      LogWarning(ModuleMessage(" failed to set its preferences."));
    }
  } catch (...) {
  }
}

ResultCode ZUVModule::ProcessTag(ZUVTagCall* tag, ModuleRequest* request, Domain* domain,
                                 Region* region, ZUVString* output) {
  return ProcessTag(tag, request, domain, region, output, manager_->IsCallTraceOn());
}

ResultCode ZUVModule::ProcessTag(ZUVTagCall* tag, ModuleRequest* request, Domain* domain, Region* region,
                                 ZUVString* output, bool trace) {
  try {
    ZUVString tagName = trace && tag != nullptr ? tag->GetTagName().GetText() : ZUVString();
    if (trace) ShowCallTrace("  BGN-TAG  ", tagName, request);
    ModuleCallFrame frame(this, kMTag);
    frame.record.domainPreferences = domain;
    frame.record.regionPreferences = region;
    frame.record.tagCall = tag;
    frame.request = request;
    // The request's database manager is made when a database call asks for it.
    CallOutcome outcome = RunCall(Need::kActive, &frame, "ProcessTag");
    if (outcome.called && outcome.result == kSuccess) {
      if (output->IsEmpty()) {
        *output = std::move(frame.resultText);
      } else {
        output->Append(frame.resultText);
      }
    }
    if (trace) ShowCallTrace("  END-TAG  ", tagName, request);
    return outcome.called ? outcome.result : kMUnk;
  } catch (...) {
    return kMUnk;
  }
}

void ZUVModule::ProcessAction(ZUVString* output, ModuleRequest* request, Domain* domain,
                              Region* region) {
  output->Clear();
  try {
    ZUVString key;
    if (request != nullptr) {
      key = ActionKeyOfPath(request->LookupServerVariable(kScriptNameVariable));
      if (key.EndsWith(kActionKeySuffix, true)) key.RemoveLast(uint32_t(strlen(kActionKeySuffix)));
    }
    const bool trace = manager_->IsCallTraceOn();
    if (trace) ShowCallTrace("  BGN-ACT  ", key, request);
    ModuleCallFrame frame(this, kMAct);
    frame.record.domainPreferences = domain;
    frame.record.regionPreferences = region;
    frame.record.actionRequest = request;
    frame.request = request;
    // The request's database manager is made when a database call asks for it.
    CallOutcome outcome = RunCall(Need::kLoaded, &frame, "ProcessAction");
    if (outcome.called) {
      if (outcome.result != kSuccess) LogWarning(ModuleMessage(" failed to process its action."));
      *output = frame.resultText;
    }
    if (trace) ShowCallTrace("  END-ACT  ", key, request);
  } catch (...) {
  }
}

}  // namespace zuv
