#include "modules/module_database_service.h"

#include <vector>

#include "core/result_code.h"
#include "core/split_text.h"
#include "database/database.h"
#include "database/database_manager.h"
#include "database/database_names.h"
#include "modules/module_call_frame.h"
#include "modules/module_database_calls.h"
#include "modules/module_request.h"
#include "modules/module_service.h"
#include "modules/zuv_module.h"
#include "server/data_folder.h"
#include "server/domain.h"
#include "server/region.h"
#include "server/server_folders.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

// Argument bits of the required pointers a3..a8.
constexpr uint8_t k3 = 1, k4 = 2, k5 = 4, k6 = 8, k7 = 16, k8 = 32;

// One row of the rules checked before a call runs. Run reads the ID through a3 without a test when
// namesDatabase is set, so such a row must also require k3.
struct DatabaseSelector {
  uint32_t selector;
  bool requestOnly;  // 'MTag' and 'MAct' only; else every mode but 'MGPr' and 'MSPr'
  uint8_t required;
  bool namesDatabase;  // a3 points at the ID of a database the manager must know
};

// An argument that a handler dereferences untested needs its bit here. Optional ones have no bit
// and are tested where they are used: a4 and a5 of the start, a6 and a7 of the open, a7 of the
// get-field-value call, a8 of export and import. A new row also needs a case in Run, or in
// RunOnDatabase when namesDatabase is true; without one the call ends in kMUnF.
constexpr DatabaseSelector kSelectors[] = {
    {ZUV_DB_START, false, 0, false},
    {ZUV_DB_STOP, false, 0, false},
    {ZUV_DB_DATABASE_COUNT, true, k8, false},
    {ZUV_DB_DATABASE_NAME_AT, true, k4 | k5 | k8, false},
    {ZUV_DB_DATABASE_NAME, true, k3 | k4 | k5, true},
    {ZUV_DB_ERROR_TEXT, true, k3 | k4 | k5, true},
    {ZUV_DB_CREATE, true, k4 | k5, false},
    {ZUV_DB_OPEN, true, k3 | k4 | k5 | k8, false},
    {ZUV_DB_CLOSE, true, k3, false},  // the manager itself answers 'MDID'
    {ZUV_DB_DELETE, true, k4 | k5, false},
    {ZUV_DB_LOCK, true, k3 | k8, true},
    {ZUV_DB_ADD_FIELD, true, k3 | k4 | k5 | k8, true},
    {ZUV_DB_DELETE_FIELD, true, k3 | k4 | k5, true},
    {ZUV_DB_FIELD_COUNT, true, k3 | k8, true},
    {ZUV_DB_FIELD_INFO, true, k3 | k4 | k5 | k8, true},
    {ZUV_DB_FIELD_TYPE, true, k3 | k4 | k5 | k8, true},
    {ZUV_DB_SET_FIELD_VALUE, true, k3 | k4 | k5 | k6 | k7 | k8, true},
    {ZUV_DB_GET_FIELD_VALUE, true, k3 | k4 | k5 | k6 | k8, true},
    {ZUV_DB_ADD_RECORD, true, k3, true},
    {ZUV_DB_UPDATE_RECORD, true, k3, true},
    {ZUV_DB_DELETE_RECORD, true, k3 | k4 | k5 | k8, true},
    {ZUV_DB_DELETE_ALL_RECORDS, true, k3, true},
    {ZUV_DB_RECORD_COUNT, true, k3 | k8, true},
    {ZUV_DB_CLEAR_RECORD, true, k3, true},
    {ZUV_DB_MOVE_FIRST, true, k3, true},
    {ZUV_DB_MOVE_LAST, true, k3, true},
    {ZUV_DB_MOVE_NEXT, true, k3, true},
    {ZUV_DB_MOVE_PREVIOUS, true, k3, true},
    {ZUV_DB_JUMP, true, k3 | k8, true},
    {ZUV_DB_MOVE_TO_RECORD, true, k3 | k4 | k5 | k8, true},
    {ZUV_DB_SEARCH, true, k3 | k4 | k5, true},
    {ZUV_DB_RESULT_COUNT, true, k3 | k8, true},
    {ZUV_DB_CLEAR_SEARCH, true, k3, true},
    {ZUV_DB_EXPORT, true, k3 | k4 | k5 | k6 | k7, true},
    {ZUV_DB_IMPORT, true, k3 | k4 | k5, true},
    {ZUV_DB_ODBC_CURSOR_FLAGS, true, k8, false},
    {ZUV_DB_ODBC_FLAGS, true, k8, false},
    {ZUV_DB_ODBC_TYPE_COUNT, true, k8, false},
    {ZUV_DB_ODBC_TYPE_AT, true, k3 | k4 | k5 | k8, false},
    {ZUV_DB_ODBC_TYPE_BY_CODE, true, k3 | k4 | k5 | k8, false},
    {ZUV_DB_ODBC_TYPE_BY_NAME, true, k4 | k5 | k8, false},
};

// The result points into the static table, so it stays valid for the whole call; null means the
// selector is unknown.
const DatabaseSelector* FindSelector(uint32_t selector) {
  for (const DatabaseSelector& entry : kSelectors) {
    if (entry.selector == selector) return &entry;
  }
  return nullptr;
}

// The open mode of 'MDOp': 3 exclusive, anything else shared.
constexpr uint16_t kOpenShared = 2;
constexpr uint16_t kOpenExclusive = 3;

// Spaces, tabs, CR and LF.
ZUVString Trimmed(const ZUVString& text) {
  ZUVString trimmed(text);
  trimmed.Trim(kWhitespace);
  return trimmed;
}

// Splits at "/" and drops empty pieces, so leading, doubled and final slashes vanish: "/a//b/"
// gives "a" and "b". The loop runs one step past the last character so that a piece without a
// slash after it is closed too.
std::vector<ZUVString> PathPieces(const ZUVString& path) {
  std::vector<ZUVString> pieces;
  uint32_t start = 0;
  for (uint32_t i = 0; i <= path.GetLength(); ++i) {
    if (i == path.GetLength() || path.GetChar(i) == '/') {
      if (i > start) pieces.push_back(path.Substring(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// The manager a database call works with: the one in the call record (calls
// outside a request), else the request's, made when a call first asks.
DatabaseManager* ManagerOf(const ZUVCallRecord* call, const ModuleCallFrame& frame) {
  if (DatabaseManager* manager = CallDatabaseManager(call)) return manager;
  return frame.request != nullptr ? static_cast<DatabaseManager*>(frame.request->GetDatabaseManager()) : nullptr;
}

// One database service call: the arguments and what the call record leads to.
class DatabaseServiceCall {
 public:
  DatabaseServiceCall(ZUVCallRecord* call, uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6,
                      uintptr_t a7, uintptr_t a8)
      : call_(call), frame_(ModuleCallFrame::FromRecord(call)), manager_(ManagerOf(call, *frame_)),
        a3_(a3), a4_(a4), a5_(a5), a6_(a6), a7_(a7), a8_(a8) {}

  ResultCode Run(const DatabaseSelector& entry);

 private:
  static ZUVString Text(uintptr_t a) { return ZUVString(reinterpret_cast<const char*>(a)); }
  static uint32_t* U32(uintptr_t a) { return reinterpret_cast<uint32_t*>(a); }
  static void* Pointer(uintptr_t a) { return reinterpret_cast<void*>(a); }
  ResultCode OutText(const ZUVString& text) const {
    return ReturnText(text, reinterpret_cast<char*>(a4_), U32(a5_));
  }
  ResultCode OutNumber(uint32_t value) const {
    *U32(a8_) = value;
    return kSuccess;
  }

  uint32_t Mode() const { return call_->mode; }
  bool InRequest() const { return Mode() == kMTag || Mode() == kMAct; }
  // Null when the call has no module, so callers test the result before they ask for a folder.
  ZUVServer* Server() const {
    ZUVModule* module = frame_->GetModule();
    return module != nullptr ? module->GetServer() : nullptr;
  }

  ResultCode Start();
  // The region's database folder, remembered in the region element; empty
  // when the call has no domain, region or server.
  ZUVString RegionDatabaseFolder() const;
  // The region's data folder that exports and imports stay inside.
  ZUVString RegionDataFolder() const;
  ResultCode Open();
  ResultCode FieldInfo(Database& db);
  ResultCode FieldType(Database& db);
  ResultCode TypeEntry(uint32_t selector);
  ResultCode TypeByName();
  ResultCode ExportOrImport(uint32_t selector, Database& db);
  ResultCode RunOnDatabase(uint32_t selector, Database& db);

  ZUVCallRecord* call_;
  ModuleCallFrame* frame_;
  DatabaseManager* manager_;
  uintptr_t a3_, a4_, a5_, a6_, a7_, a8_;
};

// The order of the first tests matters: stopping succeeds even without a manager, and starting
// gives its own answer for that case. Whatever follows the null test may use manager_ freely.
// Selectors that name a database leave through RunOnDatabase, so the switch handles just the
// remaining ones.
ResultCode DatabaseServiceCall::Run(const DatabaseSelector& entry) {
  const uint32_t selector = entry.selector;
  // 'MTrm' has nothing to do: the manager ends with the call or the request.
  if (selector == ZUV_DB_STOP) return kSuccess;
  if (selector == ZUV_DB_START) return Start();
  if (manager_ == nullptr) return kMDNI;
  if (entry.namesDatabase) {
    // The ID is looked up anew on each call, and one that the manager does not know ends in kMDID
    // before a handler runs.
    Database* db = manager_->FindDatabaseByID(*U32(a3_));
    if (db == nullptr) return kMDID;
    return RunOnDatabase(selector, *db);
  }
  switch (selector) {
    case ZUV_DB_DATABASE_COUNT:
      return OutNumber(manager_->GetDatabaseCount());
    case ZUV_DB_DATABASE_NAME_AT: {
      // The index counts from 0: with three databases, 0 to 2 are answered and 3 gives kMNtF,
      // which a module can take as the end of its loop.
      const uint32_t index = *U32(a8_);
      if (index >= manager_->GetDatabaseCount()) return kMNtF;
      return OutText(manager_->GetDatabaseName(index));
    }
    case ZUV_DB_CREATE: {
      // A name of nothing but whitespace is empty after trimming and is refused, so the manager is
      // not asked to create a nameless database.
      const ZUVString name = Trimmed(Text(a4_));
      if (name.IsEmpty()) return kMInv;
      return manager_->CreateDatabase(name);
    }
    case ZUV_DB_OPEN:
      return Open();
    case ZUV_DB_CLOSE:
      return manager_->CloseDatabaseByID(*U32(a3_));
    case ZUV_DB_DELETE:
      return manager_->DeleteDatabase(Text(a4_));
    case ZUV_DB_ODBC_CURSOR_FLAGS:
      return OutNumber(manager_->GetODBCCursorCapabilities());
    case ZUV_DB_ODBC_FLAGS:
      return OutNumber(manager_->GetODBCCapabilities());
    case ZUV_DB_ODBC_TYPE_COUNT:
      return OutNumber(manager_->GetODBCTypeCount());
    case ZUV_DB_ODBC_TYPE_AT:
    case ZUV_DB_ODBC_TYPE_BY_CODE:
      return TypeEntry(selector);
    case ZUV_DB_ODBC_TYPE_BY_NAME:
      return TypeByName();
    default:
      return kMUnF;
  }
}

// ODBC is chosen when both a4 and a5 are given, though the settings are read from a4 alone, as
// data source, user and password parted by commas. There must be exactly three pieces, so none of
// them can hold a comma itself; a wrong count is reported before the manager is even looked at.
ResultCode DatabaseServiceCall::Start() {
  ZUVString dataSource, user, password;
  const bool useODBC = a4_ != 0 && a5_ != 0;
  if (useODBC) {
    SplitText pieces(Text(a4_), ",");
    if (pieces.GetCount() != 3) return kMOIn;
    dataSource = Trimmed(pieces.GetPiece(0));
    user = Trimmed(pieces.GetPiece(1));
    password = Trimmed(pieces.GetPiece(2));
  }
  if (manager_ == nullptr) return kMUnk;
  // This comes before the test for a running system, so ODBC settings also reach a manager that
  // was started earlier.
  if (useODBC && !manager_->SetODBCSettings(true, dataSource, user, password)) return kMUnk;
  // A second start in the same request succeeds without working out the folder again.
  if (manager_->IsStarted()) return kSuccess;
  ZUVString folder;
  // Outside a request there may be no region to take a folder from, so the system is then started
  // with an empty folder name.
  if (InRequest()) {
    folder = RegionDatabaseFolder();
    // Never let a request's databases land in the process's working folder.
    if (folder.IsEmpty()) return kMUnk;
  }
  return manager_->StartDatabaseSystem(folder);
}

// A folder already stored in the region is returned at once, even when the call has no domain or
// server; those are needed just to build the path the first time.
ZUVString DatabaseServiceCall::RegionDatabaseFolder() const {
  Region* region = frame_->GetRegion();
  if (region == nullptr) return ZUVString();
  ZUVString folder = region->GetDatabaseFolder();
  if (!folder.IsEmpty()) return folder;
  Domain* domain = frame_->GetDomain();
  ZUVServer* server = Server();
  if (domain == nullptr || server == nullptr) return ZUVString();
  folder = GetDataFolder(server->GetFolder(kDataFolder, true).GetPath(), domain->GetName(),
                         region->GetPath(), kDataFolderDatabase);
  // Two requests of the region may get here together; both store the same
  // path, under the preference tree's lock.
  region->SetDatabaseFolder(folder);
  return folder;
}

// Built on each call and not stored. An empty result makes ExportOrImport refuse the file, so a
// call without region, domain or server can neither write nor read one.
ZUVString DatabaseServiceCall::RegionDataFolder() const {
  Region* region = frame_->GetRegion();
  Domain* domain = frame_->GetDomain();
  ZUVServer* server = Server();
  if (region == nullptr || domain == nullptr || server == nullptr) return ZUVString();
  return GetDataFolder(server->GetFolder(kDataFolder, true).GetPath(), domain->GetName(),
                       region->GetPath(), kDataFolderRegion);
}

// Opens the database named by a4 and hands its ID back through a3. The two outcomes that fill a3
// are kSuccess and, when the open database is found, kMDbO; on other results a3 keeps what the
// module put there.
ResultCode DatabaseServiceCall::Open() {
  const ZUVString name = Trimmed(Text(a4_));
  if (name.IsEmpty()) return kMInv;
  const uint16_t mode = *U32(a8_) == kOpenExclusive ? kOpenExclusive : kOpenShared;
  Database* db = nullptr;
  const ResultCode result = manager_->OpenDatabaseByName(name, &db, mode, true);
  if (result == kMDbO) {
    // Opened earlier in this request (by this tag or another): the module
    // may go on with the ID, which is the same.
    for (bool odbc : {false, true}) {
      // The ID follows from the normalised name, and that form depends on whether the database is
      // an ODBC one, so both forms are tried, the non-ODBC one first. The IsOpen test passes over
      // a database that the manager knows but that is not open.
      Database* open = manager_->FindDatabaseByID(DatabaseIDOf(NormaliseDatabaseName(name, odbc)));
      if (open != nullptr && open->IsOpen()) {
        *U32(a3_) = open->GetID();
        break;
      }
    }
    return result;
  }
  if (result != kSuccess) return result;
  // Guards the write through a3 below in case success comes back without a database.
  if (db == nullptr) return kMUnk;
  *U32(a3_) = db->GetID();
  // The field name is taken from a6, but it counts only when a7 is given as well. An empty name
  // leaves the database's setting alone.
  if (a6_ != 0 && a7_ != 0) {
    const ZUVString uniqueIDField = Text(a6_);
    if (!uniqueIDField.IsEmpty()) db->SetUniqueIDFieldName(uniqueIDField);
  }
  return kSuccess;
}

// a8 serves both ways: it brings the index and takes the descriptor back. After a success the
// index is gone, so a module that walks the fields must set a8 again before each call.
ResultCode DatabaseServiceCall::FieldInfo(Database& db) {
  const uint32_t index = *U32(a8_);
  if (index >= db.GetFieldCount()) return kMNtF;
  ZUVString name;
  FieldDescriptor descriptor = 0;
  db.GetFieldInfo(index, &name, &descriptor);
  const ResultCode result = OutText(name);
  // a8 keeps the index after 'MBtS' so that the retry asks for the same field.
  if (result == kSuccess) *U32(a8_) = descriptor;
  return result;
}

// Descriptor 0 means that there is no such field. It is written before the test, so a8 holds 0
// whenever kMNtF is returned.
ResultCode DatabaseServiceCall::FieldType(Database& db) {
  const FieldDescriptor descriptor = db.GetFieldType(Text(a4_));
  *U32(a8_) = descriptor;
  return descriptor == 0 ? kMNtF : kSuccess;
}

// a3 holds the key, which is an index for ZUV_DB_ODBC_TYPE_AT and a type code otherwise. Unlike in
// FieldInfo, a8 is output only.
ResultCode DatabaseServiceCall::TypeEntry(uint32_t selector) {
  ZUVString name;
  uint32_t descriptor = 0;
  const uint32_t key = *U32(a3_);
  const ResultCode result = selector == ZUV_DB_ODBC_TYPE_AT ? manager_->GetODBCTypeByIndex(key, &name, &descriptor)
                                                            : manager_->GetODBCTypeByCode(key, &name, &descriptor);
  if (result != kSuccess) {
    // A failed lookup still hands back an empty name and descriptor 0, so the module does not go
    // on with values of an earlier call. If even the empty text does not fit, kMBtS wins over the
    // error of the lookup.
    const ResultCode copied = OutText(ZUVString());
    *U32(a8_) = 0;
    return copied == kMBtS ? kMBtS : result;
  }
  const ResultCode copied = OutText(name);
  // When the name does not fit, a8 is left untouched; the key in a3 is unchanged too, so the call
  // can be repeated with a larger buffer.
  if (copied == kSuccess) *U32(a8_) = descriptor;
  return copied;
}

// Whatever the reason for a failed lookup, the module sees kMNtF and a descriptor of 0.
ResultCode DatabaseServiceCall::TypeByName() {
  uint32_t descriptor = 0;
  if (manager_->FindODBCTypeByName(Text(a4_), &descriptor) != kSuccess) {
    *U32(a8_) = 0;
    return kMNtF;
  }
  *U32(a8_) = descriptor;
  return kSuccess;
}

// Settles the path first and touches the file system through the database only when
// ConfineDataPath accepts it. The path handed on is the normalised one, not the module's text, so
// that what was checked is also what gets opened.
ResultCode DatabaseServiceCall::ExportOrImport(uint32_t selector, Database& db) {
  // A module names the file; it must stay inside the region's data folder
  // (relative names are taken from the database folder).
  const ZUVString root = RegionDataFolder();
  // Before a data folder is set, relative names are taken from the region's data folder itself.
  // The base only completes a name; the limit is root in both cases.
  const ZUVString base = manager_->GetDataFolder().IsEmpty() ? root : manager_->GetDataFolder();
  ZUVString path;
  if (root.IsEmpty() || !ConfineDataPath(Text(a4_), base, root, &path)) {
    ZUVString error("The file \"");
    error += Text(a4_);
    error += "\" lies outside the data folder of the region.";
    // The text is kept with the database, where a module can fetch it with ZUV_DB_ERROR_TEXT after
    // seeing kMNAu.
    db.SetErrorText(error);
    if (a8_ != 0) *U32(a8_) = 0;
    return kMNAu;
  }
  uint32_t* count = a8_ != 0 ? U32(a8_) : nullptr;
  if (selector == ZUV_DB_EXPORT) return db.Export(path, Text(a6_), count);
  // Lives on this stack frame, so the database must not keep the pointer beyond the import; that
  // is why it is set back to null afterwards.
  ModuleDatabaseCall progress(*frame_);
  db.SetImportCall(&progress);
  const ResultCode result = db.Import(path, count);
  db.SetImportCall(nullptr);
  return result;
}

// The pointers that the cases read untested were checked against the selector's row in kSelectors.
// A case that starts to use another argument needs that bit added there, or a null from a module
// is dereferenced.
ResultCode DatabaseServiceCall::RunOnDatabase(uint32_t selector, Database& db) {
  switch (selector) {
    case ZUV_DB_DATABASE_NAME:
      return OutText(db.GetName().GetText());
    case ZUV_DB_ERROR_TEXT:
      return OutText(db.GetErrorText());
    case ZUV_DB_LOCK:
      // The lock status is a 16-bit value, unlike the 32-bit numbers read through U32; reading
      // four bytes here would take in whatever follows it in the module's memory.
      return db.SetLockStatus(*reinterpret_cast<const uint16_t*>(a8_));
    case ZUV_DB_ADD_FIELD:
      return db.AddField(Text(a4_), *U32(a8_));
    case ZUV_DB_DELETE_FIELD:
      return db.DeleteField(Text(a4_));
    case ZUV_DB_FIELD_COUNT:
      return OutNumber(db.GetFieldCount());
    case ZUV_DB_FIELD_INFO:
      return FieldInfo(db);
    case ZUV_DB_FIELD_TYPE:
      return FieldType(db);
    case ZUV_DB_SET_FIELD_VALUE:
      return db.SetFieldValue(Text(a4_), Pointer(a6_), *U32(a7_), *U32(a8_));
    case ZUV_DB_GET_FIELD_VALUE:
      // a7 is passed on as a pointer and may be null here, while the call that sets a value
      // requires it and reads the number it points at.
      return db.GetFieldValue(Text(a4_), Pointer(a6_), a7_ != 0 ? U32(a7_) : nullptr, *U32(a8_));
    case ZUV_DB_ADD_RECORD:
      return db.AddNewRecord();
    case ZUV_DB_UPDATE_RECORD:
      return db.UpdateRecord();
    case ZUV_DB_DELETE_RECORD:
      return db.DeleteRecordByID(Pointer(a4_), *U32(a5_), *U32(a8_));
    case ZUV_DB_DELETE_ALL_RECORDS:
      return db.DeleteAllRecords();
    case ZUV_DB_RECORD_COUNT:
      return OutNumber(db.GetRecordCount());
    case ZUV_DB_CLEAR_RECORD:
      return db.ClearRecord();
    case ZUV_DB_MOVE_FIRST:
      return db.MoveFirstRecord();
    case ZUV_DB_MOVE_LAST:
      return db.MoveLastRecord();
    case ZUV_DB_MOVE_NEXT:
      return db.MoveNextRecord();
    case ZUV_DB_MOVE_PREVIOUS:
      return db.MovePrevRecord();
    case ZUV_DB_JUMP:
      return db.Jump(*U32(a8_));
    case ZUV_DB_MOVE_TO_RECORD:
      return db.MoveToRecord(Pointer(a4_), *U32(a5_), *U32(a8_));
    case ZUV_DB_SEARCH:
      return db.ExecuteSearch(Text(a4_));
    case ZUV_DB_RESULT_COUNT:
      return OutNumber(db.GetResultCount());
    case ZUV_DB_CLEAR_SEARCH:
      return db.ClearSearch();
    case ZUV_DB_EXPORT:
    case ZUV_DB_IMPORT:
      return ExportOrImport(selector, db);
    default:
      return kMUnF;
  }
}

}  // namespace

// Works on the text first and on the file system last. With root "/d" and base "/d/db", "../x"
// joins to "/d/db/../x" and becomes "/d/x", which lies inside; "../../x" becomes "/x" and is
// refused.
bool ConfineDataPath(const ZUVString& path, const ZUVString& baseFolder, const ZUVString& rootFolder,
                     ZUVString* resolved) {
  // Clearing first leaves the output empty on each refusal. It also means that resolved must not
  // be the same object as one of the inputs, which are read afterwards.
  resolved->Clear();
  if (path.IsEmpty() || rootFolder.IsEmpty()) return false;
  ZUVString joined = path;
  // An absolute path ignores the base folder but is held to the same root. An empty base acts as
  // "/".
  if (!path.StartsWith("/")) {
    joined = baseFolder;
    if (!joined.EndsWith("/")) joined += "/";
    joined += path;
  }
  std::vector<ZUVString> kept;
  for (const ZUVString& piece : PathPieces(joined)) {
    if (piece.Equals(".")) continue;
    if (piece.Equals("..")) {
      // A ".." with nothing left to remove would climb above "/", so the path is refused instead
      // of being cut off there.
      if (kept.empty()) return false;
      kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  // Nothing is left of paths such as "/" or "/a/..", and these name no file.
  if (kept.empty()) return false;
  ZUVString normal;
  for (const ZUVString& piece : kept) {
    normal += "/";
    normal += piece;
  }
  // The file itself must not be the folder, and links must not lead out.
  ZUVString root = rootFolder;
  while (root.GetLength() > 1 && root.EndsWith("/")) root.RemoveLast(1);
  // normal has no final slash, so root had to lose its own for the comparison to work: with root
  // "/d/", the path "/d/." becomes "/d" and is refused as the folder itself.
  if (normal.Equals(root) || !StaysInsideFolder(normal, root)) return false;
  *resolved = normal;
  return true;
}

// The entry that the parameter block offers to modules. The tests go from the call to its
// arguments, since the mode rule and the pointer mask both come from the selector's row.
ZUVResultCode ModuleDatabaseService(ZUVCallRecord* call, uint32_t selector, uintptr_t a3,
                                    uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                                    uintptr_t a8) {
  if (call == nullptr) return kMIPt;
  const DatabaseSelector* entry = FindSelector(selector);
  if (entry == nullptr) return kMUnF;
  const uint32_t mode = call->mode;
  const bool allowed = entry->requestOnly ? (mode == kMTag || mode == kMAct)
                                          : (mode != kMGPr && mode != kMSPr);
  if (!allowed) return mode;
  const uintptr_t arguments[] = {a3, a4, a5, a6, a7, a8};
  for (int i = 0; i < 6; ++i) {
    // Bit i stands for arguments[i]: k3 | k8 is 1 + 32 = 33, so bits 0 and 5 are set and a3 and a8
    // must not be null.
    if ((entry->required & (1u << i)) != 0 && arguments[i] == 0) return kMIPt;
  }
  try {
    return DatabaseServiceCall(call, a3, a4, a5, a6, a7, a8).Run(*entry);
  } catch (...) {
    // Modules call in through a plain function pointer, so an exception, a failed allocation for
    // instance, ends here and becomes a result code.
    return kMUnk;
  }
}

}  // namespace zuv
