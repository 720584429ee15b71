// TagRegistry: tag name (letter case ignored) -> the modules that registered
// a response to it, newest first, each with its processing options. Modules
// register and unregister during 'MIni' and 'MTrm' while request threads look
// tags up; every operation is safe on any thread. Owned by the module manager.
// A lookup takes no lock: each thread keeps copies of the lists it looked up,
// valid while the registry's generation (a new one at every change) stays
// the one they were copied at.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/hashed_name.h"
#include "core/zuv_string.h"

namespace zuv {

class Domain;
class LogFile;
class Region;
class ZUVModule;

struct TagRegistration {
  ZUVModule* module = nullptr;
  uint32_t options = 0;  // passed through unchanged
};

// The domain's and region's module switches as one request sees them; the
// request's tag lookups ask it instead of the preferences each time.
class ModuleSwitches {
 public:
  virtual ~ModuleSwitches() = default;
  // The domain's `enabled` setting of the module's entry (true when absent).
  virtual bool DomainEnables(ZUVModule* module) = 0;
  // The region's.
  virtual bool RegionEnables(ZUVModule* module) = 0;
};

class TagRegistry {
 public:
  // log receives the registration messages; it outlives the registry.
  explicit TagRegistry(LogFile* log);
  TagRegistry(const TagRegistry&) = delete;
  TagRegistry& operator=(const TagRegistry&) = delete;
  ~TagRegistry();

  // Puts (module, options) in front of the tag's list and logs it at Note.
  void RegisterTag(ZUVModule* module, const ZUVString& tagName, uint32_t options);
  // Removes the module's newest registration of the tag, if any; logs at
  // Note either way.
  void UnregisterTag(ZUVModule* module, const ZUVString& tagName);
  // Removes the module's newest registration from every tag.
  void RemoveModuleTags(ZUVModule* module);
  // The newest registration of an active module that the domain does not
  // switch off and the region switches on (a module switched off for the
  // domain ends the search). Null domain or region: no switches.
  bool FindTagHandler(const HashedName& tagName, Domain* domain, Region* region,
                      TagRegistration* found) const;
  // The same with the switches answered by switches (null: none).
  bool FindTagHandler(uint32_t tagHash, ModuleSwitches* switches, TagRegistration* found) const;

  // A module was enabled or disabled: the answers of lookups may differ
  // from now on. Starts a new generation.
  void NoteModuleStateChange() { NewGeneration(); }

  // Changes with every registration, unregistration and removal and with
  // every module state change noted; never the value of another registry,
  // past or present.
  uint64_t GetGeneration() const { return generation_.load(std::memory_order_acquire); }

  // The message texts, exposed for tests.
  static ZUVString OptionsAsBinary(uint32_t options);

 private:
  struct RegistrationList {
    mutable std::mutex lock;
    std::vector<TagRegistration> entries;  // newest first
  };

  // The list of the name, or null. create makes a missing one.
  RegistrationList* FindList(const HashedName& name, bool create);
  RegistrationList* FindListLocked(uint32_t hash, size_t* insertAt) const;
  // The registrations of the hash, newest first, as of the current
  // generation: the calling thread's copy, made now if it has none.
  const std::vector<TagRegistration>& Registrations(uint32_t hash) const;
  // Copies the list under its lock (empty when there is none).
  void CopyRegistrations(uint32_t hash, std::vector<TagRegistration>* entries) const;
  void NewGeneration();
  void LogRegistration(const char* text, ZUVModule* module, const ZUVString& tagName,
                       uint32_t options);

  LogFile* log_;
  mutable std::shared_mutex lock_;  // guards hashes_ and lists_
  std::vector<uint32_t> hashes_;    // ascending
  std::vector<std::unique_ptr<RegistrationList>> lists_;  // parallel; never removed
  std::atomic<uint64_t> generation_;
};

}  // namespace zuv
