#include "server/kept_module_switches.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/preference_tree_lock.h"

namespace zuv {

namespace {

struct Kept {
  const PreferenceElement* owner = nullptr;
  uint64_t generation = 0;
  ZUVString fileName;  // a copy of its own, counted by this thread only
  bool enabled = true;
};

constexpr size_t kKeptSwitches = 16;

struct KeptTable {
  Kept kept[kKeptSwitches];
  size_t next = 0;
};

}  // namespace

bool KeptModuleSwitches::IsEnabled(const PreferenceElement& owner, const ZUVString& libraryFileName,
                                   Lookup lookup) {
  // On the heap: the thread's own block of a loaded library is small.
  thread_local std::unique_ptr<KeptTable> table;
  if (table == nullptr) table = std::make_unique<KeptTable>();
  const uint64_t generation = PreferenceTreeLock::Generation();
  for (const Kept& entry : table->kept) {
    if (entry.owner == &owner && entry.generation == generation && entry.fileName == libraryFileName) {
      return entry.enabled;
    }
  }
  Kept& entry = table->kept[table->next];
  table->next = (table->next + 1) % kKeptSwitches;
  // Looked up after the generation was read: a change in between leaves a
  // newer answer under an older generation, looked up again next time.
  entry.owner = &owner;
  entry.generation = generation;
  entry.fileName = ZUVString(TextPiece(libraryFileName));
  entry.enabled = lookup(owner, libraryFileName);
  return entry.enabled;
}

}  // namespace zuv
