// ModuleCallFrame: what the server builds on its stack for one call into a
// module: the parameter block, directly followed by the call record (the
// layout modules see), then the server's own view of the call, which the
// service functions find again from the call record. One frame per call,
// used only on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zuv_string.h"
#include "sdk/include/zuv_module.h"

namespace zuv {

class Domain;
class ModuleFormData;
class ModuleRequest;
class Region;
class ZUVModule;
class ZUVTagCall;

// The reserved byte of the parameter block and the call record.
constexpr uint8_t kCallReservedByte = 0;

struct ModuleCallFrame {
  ZUVParameterBlock block;
  ZUVCallRecord record;
  // --- the server's side, never seen by modules ---
  ModuleRequest* request;  // 'MTag' and 'MAct': the current request
  ZUVString resultText;    // what record.resultText points at

  // Fills the block and the record for a call of module in mode; every
  // pointer of the record is null, the result text empty.
  ModuleCallFrame(ZUVModule* module, uint32_t mode);
  ModuleCallFrame(const ModuleCallFrame&) = delete;
  ModuleCallFrame& operator=(const ModuleCallFrame&) = delete;

  // The frame a call record of a server call belongs to.
  // REQUIRES: call is the record of a live ModuleCallFrame.
  static ModuleCallFrame* FromRecord(ZUVCallRecord* call) {
    return reinterpret_cast<ModuleCallFrame*>(reinterpret_cast<char*>(call) -
                                              offsetof(ModuleCallFrame, record));
  }

  ZUVModule* GetModule() const { return static_cast<ZUVModule*>(record.module); }
  Domain* GetDomain() const { return static_cast<Domain*>(record.domainPreferences); }
  Region* GetRegion() const { return static_cast<Region*>(record.regionPreferences); }
  ZUVTagCall* GetTagCall() const { return static_cast<ZUVTagCall*>(record.tagCall); }
  const ModuleFormData* GetFormData() const { return static_cast<const ModuleFormData*>(record.formData); }
};

// The entry of the parameter block's allocation function: a block from the
// server's heap, or null when memory is exhausted (nothing is thrown into a
// module).
void* ModuleAllocate(uint32_t size);
void ModuleRelease(void* block);

}  // namespace zuv
