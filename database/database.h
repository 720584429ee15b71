// Database: one database known to a DatabaseManager, with its field list
// (the one-record buffer), its error text and its back end. The operations
// below are what the module database service maps its selectors onto; each
// answers a result code and never throws for expected failures (only for
// exhausted memory). A Database is used by the thread of the request or
// module call whose manager made it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/hashed_name.h"
#include "core/result_code.h"
#include "core/zuv_string.h"
#include "database/database_back_end.h"
#include "database/field.h"
#include "database/field_types.h"
#include "support/decimal.h"

namespace zuv {

class DatabaseCall;
class DatabaseOwner;
class LogFile;

class Database : public ZUVObject {
 public:
  // name: normalised; folderPath: the folder holding the database (ends with
  // the separator). owner and log may be null (no yields, no log lines).
  Database(DatabaseOwner* owner, LogFile* log, const ZUVString& name, const ZUVString& folderPath,
           std::unique_ptr<DatabaseBackEnd> backEnd);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // --- identity and state ---
  uint32_t GetID() const { return name_.GetHash(); }
  const HashedName& GetName() const { return name_; }
  const ZUVString& GetFolderPath() const { return folderPath_; }
  bool IsODBC() const { return backEnd_->IsODBC(); }
  // Open when the field list is not empty.
  bool IsOpen() const { return !fields_.empty(); }
  // The description of the last failure.
  const ZUVString& GetErrorText() const { return errorText_; }
  // The unique-ID field name the ODBC back end uses (ZUVIDFIELD unless set).
  const ZUVString& GetUniqueIDFieldName() const { return uniqueIDFieldName_; }
  void SetUniqueIDFieldName(const ZUVString& name) { uniqueIDFieldName_ = name; }
  // The call an import shows its progress line for; null for none.
  // REQUIRES: the call outlives the import.
  void SetImportCall(const DatabaseCall* call) { importCall_ = call; }
  const DatabaseCall* GetImportCall() const { return importCall_; }
  // The manager's second context pointer, carried and not used here.
  void SetManagerContext(void* context) { managerContext_ = context; }
  void* GetManagerContext() const { return managerContext_; }

  // --- model operations ---
  // Mode 2 opens shared, 3 exclusively. 'MDbO' when already open.
  ResultCode OpenDatabase(uint16_t mode);
  ResultCode CloseDatabase();
  // 'MInv' for an invalid name, 'MIRq' when records exist, 'MUnq' when the
  // field exists.
  ResultCode AddField(TextPiece name, FieldDescriptor descriptor);
  ResultCode DeleteField(TextPiece name);
  // The field count modules see (the internal back end hides ZUVIDFIELD).
  uint32_t GetFieldCount() const;
  // By visible index; the empty name and 0 when out of range.
  void GetFieldInfo(uint32_t index, ZUVString* name, FieldDescriptor* descriptor) const;
  // 0 when no field has that name.
  FieldDescriptor GetFieldType(TextPiece name) const;
  // Converts the buffer into the named field (see field_types.h for buffer
  // types). REQUIRES: buffer not null.
  ResultCode SetFieldValue(TextPiece name, const void* buffer, uint32_t size, uint32_t bufferType);
  // Converts the named field into the buffer; *size is the capacity in for
  // texts and the length out ('MBtS' with the needed size when too small).
  ResultCode GetFieldValue(TextPiece name, void* buffer, uint32_t* size, uint32_t bufferType);
  ResultCode ClearRecord();
  ResultCode AddNewRecord();
  ResultCode UpdateRecord();
  ResultCode DeleteRecordByID(const void* id, uint32_t size, uint32_t bufferType);
  ResultCode DeleteAllRecords();
  uint32_t GetRecordCount();
  // Clears the previous search, then runs text.
  ResultCode ExecuteSearch(TextPiece text);
  ResultCode ClearSearch();
  uint32_t GetResultCount();
  ResultCode MoveFirstRecord() { return backEnd_->Move(*this, RecordMove::kFirst); }
  ResultCode MovePrevRecord() { return backEnd_->Move(*this, RecordMove::kPrevious); }
  ResultCode MoveNextRecord() { return backEnd_->Move(*this, RecordMove::kNext); }
  ResultCode MoveLastRecord() { return backEnd_->Move(*this, RecordMove::kLast); }
  ResultCode MoveToRecord(const void* id, uint32_t size, uint32_t bufferType);
  ResultCode Jump(uint32_t count);
  ResultCode SetLockStatus(uint16_t lockType);
  // Writes the records (of the current search) to path; fieldList names the
  // columns (comma-separated; empty: every field but ZUVIDFIELD).
  ResultCode Export(const ZUVString& path, const ZUVString& fieldList, uint32_t* recordCount);
  // Reads path: defines the fields of an empty database and adds the rows.
  ResultCode Import(const ZUVString& path, uint32_t* recordCount);

  // --- typed values (conversions and import) ---
  // 'MNtF' (name as error text) for no such field, 'MITp' for another class.
  ResultCode SetBooleanValue(TextPiece name, bool value);
  ResultCode SetIntegerValue(TextPiece name, int32_t value);
  ResultCode SetUIntegerValue(TextPiece name, uint32_t value);
  ResultCode SetFloatValue(TextPiece name, double value);
  ResultCode SetNumberValue(TextPiece name, const Decimal& value);
  ResultCode SetTextValue(TextPiece name, const ZUVString& value);
  ResultCode GetBooleanValue(TextPiece name, bool* value);
  ResultCode GetIntegerValue(TextPiece name, int32_t* value);
  ResultCode GetUIntegerValue(TextPiece name, uint32_t* value);
  ResultCode GetFloatValue(TextPiece name, double* value);
  // Through a decimal of precision 75 and scale 25.
  ResultCode GetNumberValue(TextPiece name, Decimal* value);
  ResultCode GetTextValue(TextPiece name, ZUVString* value);

  // --- for back ends, the manager and the import/export ---
  std::vector<std::unique_ptr<Field>>& Fields() { return fields_; }
  const std::vector<std::unique_ptr<Field>>& Fields() const { return fields_; }
  // The field of that (normalised) name, or null.
  Field* FindField(TextPiece name) const;
  // The field of a name as a caller gives it (normalised here), or null.
  Field* FindFieldByGivenName(TextPiece name) const;
  // Appends a field made from name and descriptor; null (and no change) for
  // an unsupported type code.
  Field* AppendField(const ZUVString& name, FieldDescriptor descriptor);
  void RemoveField(const Field* field);
  void ClearFieldList() { fields_.clear(); }
  // A plain error text, not logged.
  void SetErrorText(const ZUVString& text) { errorText_ = text; }
  // A record manager failure: the description of code, "  Field:  " field
  // and "  Function:  " operation when given; stored and logged.
  void SetRecordManagerError(int32_t code, int32_t systemError, const ZUVString& field,
                             const ZUVString& operation);
  // Writes an Error line to the event log (no effect without a log).
  void LogError(const ZUVString& message);
  // Gives up the processor through the owner.
  void Yield();
  DatabaseOwner* GetOwner() const { return owner_; }
  LogFile* GetLog() const { return log_; }
  DatabaseBackEnd& GetBackEnd() { return *backEnd_; }
  // The normalised form of a field name for this database's back end.
  ZUVString NormaliseFieldNameFor(TextPiece name) const;

 private:
  // The field for a typed setter/getter; sets the error text when missing.
  Field* FieldForTyped(TextPiece name, FieldKind kind, ResultCode* result);

  DatabaseOwner* const owner_;
  LogFile* const log_;
  void* managerContext_ = nullptr;
  const DatabaseCall* importCall_ = nullptr;
  HashedName name_;
  ZUVString folderPath_;
  ZUVString uniqueIDFieldName_;
  std::vector<std::unique_ptr<Field>> fields_;
  ZUVString errorText_;
  std::unique_ptr<DatabaseBackEnd> backEnd_;
};

// The double as the database system writes it in texts: fixed notation with
// six digits after the point.
ZUVString FormatDouble(double value);
// A double truncated toward zero to 64 bits (NaN 0, clamped), low 32 bits.
uint32_t TruncateDoubleToLow32(double value);

}  // namespace zuv
