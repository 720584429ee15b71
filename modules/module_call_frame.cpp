/*
 * Fills the parameter block and call record that a module receives for one call, and supplies the
 * memory functions the block points at. The asserts stop the build if the layout shifts. The
 * constructor links block, record and result text to each other and leaves the request null.
 */
#include "modules/module_call_frame.h"

#include "core/exceptions.h"
#include "modules/module_database_service.h"
#include "modules/module_service.h"

namespace zuv {

static_assert(offsetof(ModuleCallFrame, record) == sizeof(ZUVParameterBlock),
              "the call record follows the parameter block");
static_assert(offsetof(ZUVCallRecord, resultText) == 56 && sizeof(ZUVCallRecord) == 72,
              "call record layout of the module interface");
static_assert(offsetof(ZUVParameterBlock, release) == 48 && sizeof(ZUVParameterBlock) == 56,
              "parameter block layout of the module interface");

ModuleCallFrame::ModuleCallFrame(ZUVModule* module, uint32_t mode) : block{}, record{}, request(nullptr) {
  record.mode = mode;
  record.reserved = kCallReservedByte;
  record.module = module;
  // This address lies inside the frame itself, so a copied frame would still point at the first
  // one's text.
  record.resultText = &resultText;
  block.language = ZUV_LANGUAGE_ENGLISH;
  block.reserved = kCallReservedByte;
  block.callRecord = &record;
  block.mode = mode;
  block.service = &ModuleService;
  block.databaseService = &ModuleDatabaseService;
  block.allocate = &ModuleAllocate;
  block.release = &ModuleRelease;
}

void* ModuleAllocate(uint32_t size) {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}

void ModuleRelease(void* block) { Release(block); }

}  // namespace zuv
