#include "modules/module_database_service.h"

#include "core/result_code.h"

namespace zuv {

namespace {

// Argument bits of the required pointers a3..a8.
constexpr uint8_t k3 = 1, k4 = 2, k5 = 4, k6 = 8, k7 = 16, k8 = 32;

struct DatabaseSelector {
  uint32_t selector;
  bool requestOnly;  // 'MTag' and 'MAct' only; else every mode but 'MGPr' and 'MSPr'
  uint8_t required;
};

constexpr DatabaseSelector kSelectors[] = {
    {ZUV_DB_START, false, 0},
    {ZUV_DB_STOP, false, 0},
    {ZUV_DB_DATABASE_COUNT, true, k8},
    {ZUV_DB_DATABASE_NAME_AT, true, k4 | k5 | k8},
    {ZUV_DB_DATABASE_NAME, true, k3 | k4 | k5},
    {ZUV_DB_ERROR_TEXT, true, k3 | k4 | k5},
    {ZUV_DB_CREATE, true, k4 | k5},
    {ZUV_DB_OPEN, true, k3 | k4 | k5 | k8},
    {ZUV_DB_CLOSE, true, k3},
    {ZUV_DB_DELETE, true, k4 | k5},
    {ZUV_DB_LOCK, true, k3 | k8},
    {ZUV_DB_ADD_FIELD, true, k3 | k4 | k5 | k8},
    {ZUV_DB_DELETE_FIELD, true, k3 | k4 | k5},
    {ZUV_DB_FIELD_COUNT, true, k3 | k8},
    {ZUV_DB_FIELD_INFO, true, k3 | k4 | k5 | k8},
    {ZUV_DB_FIELD_TYPE, true, k3 | k4 | k5 | k8},
    {ZUV_DB_SET_FIELD_VALUE, true, k3 | k4 | k5 | k6 | k7 | k8},
    {ZUV_DB_GET_FIELD_VALUE, true, k3 | k4 | k5 | k6 | k8},
    {ZUV_DB_ADD_RECORD, true, k3},
    {ZUV_DB_UPDATE_RECORD, true, k3},
    {ZUV_DB_DELETE_RECORD, true, k3 | k4 | k5 | k8},
    {ZUV_DB_DELETE_ALL_RECORDS, true, k3},
    {ZUV_DB_RECORD_COUNT, true, k3 | k8},
    {ZUV_DB_CLEAR_RECORD, true, k3},
    {ZUV_DB_MOVE_FIRST, true, k3},
    {ZUV_DB_MOVE_LAST, true, k3},
    {ZUV_DB_MOVE_NEXT, true, k3},
    {ZUV_DB_MOVE_PREVIOUS, true, k3},
    {ZUV_DB_JUMP, true, k3 | k8},
    {ZUV_DB_MOVE_TO_RECORD, true, k3 | k4 | k5 | k8},
    {ZUV_DB_SEARCH, true, k3 | k4 | k5},
    {ZUV_DB_RESULT_COUNT, true, k3 | k8},
    {ZUV_DB_CLEAR_SEARCH, true, k3},
    {ZUV_DB_EXPORT, true, k3 | k4 | k5 | k6 | k7},
    {ZUV_DB_IMPORT, true, k3 | k4 | k5},
    {ZUV_DB_ODBC_CURSOR_FLAGS, true, k8},
    {ZUV_DB_ODBC_FLAGS, true, k8},
    {ZUV_DB_ODBC_TYPE_COUNT, true, k8},
    {ZUV_DB_ODBC_TYPE_AT, true, k3 | k4 | k5 | k8},
    {ZUV_DB_ODBC_TYPE_BY_CODE, true, k3 | k4 | k5 | k8},
    {ZUV_DB_ODBC_TYPE_BY_NAME, true, k4 | k5 | k8},
};

const DatabaseSelector* FindSelector(uint32_t selector) {
  for (const DatabaseSelector& entry : kSelectors) {
    if (entry.selector == selector) return &entry;
  }
  return nullptr;
}

}  // namespace

ZUVResultCode ModuleDatabaseService(ZUVCallRecord* call, uint32_t selector, uintptr_t a3,
                                    uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                                    uintptr_t a8) {
  if (call == nullptr) return kMIPt;
  const DatabaseSelector* entry = FindSelector(selector);
  if (entry == nullptr) return kMUnF;
  uint32_t mode = call->mode;
  bool allowed = entry->requestOnly ? (mode == kMTag || mode == kMAct)
                                    : (mode != kMGPr && mode != kMSPr);
  if (!allowed) return mode;
  const uintptr_t arguments[] = {a3, a4, a5, a6, a7, a8};
  for (int i = 0; i < 6; ++i) {
    if ((entry->required & (1u << i)) != 0 && arguments[i] == 0) return kMIPt;
  }
  // 'MTrm' has nothing to do: the call's manager ends with the call or the
  // request. Everything else waits for the database system.
  if (selector == ZUV_DB_STOP) return kSuccess;
  return kMUnF;
}

}  // namespace zuv
