// DatabaseBackEnd: the operations a back end implements for a Database (the
// internal back end over the record manager; an ODBC back end plugs in the
// same way). Database checks names and states common to both and then calls
// these; each answers a result code and leaves error texts in the Database.
// Called by the thread that uses the Database.
#pragma once

#include <cstdint>
#include <functional>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "database/field_types.h"

namespace zuv {

class Database;
class Field;
struct ParsedSearch;

enum class RecordMove { kFirst, kPrevious, kNext, kLast };

class DatabaseBackEnd {
 public:
  virtual ~DatabaseBackEnd() = default;

  // True for the ODBC back end (names keep no spaces or hyphens, NOT is kept
  // in search conditions).
  virtual bool IsODBC() const = 0;

  virtual ResultCode OpenDatabase(Database& db, uint16_t mode) = 0;
  virtual ResultCode CloseDatabase(Database& db) = 0;
  // REQUIRES: the name is normalised, the database holds no record and no
  // field of that name exists. Appends the field on success.
  virtual ResultCode AddField(Database& db, const ZUVString& name, FieldDescriptor descriptor) = 0;
  // REQUIRES: the name is normalised and the database holds no record.
  virtual ResultCode DeleteField(Database& db, const ZUVString& name) = 0;

  virtual ResultCode AddNewRecord(Database& db) = 0;
  virtual ResultCode UpdateRecord(Database& db) = 0;
  virtual ResultCode DeleteRecordByID(Database& db, const void* id, uint32_t size, uint32_t bufferType) = 0;
  virtual ResultCode DeleteAllRecords(Database& db) = 0;
  virtual uint32_t GetRecordCount(Database& db) = 0;

  // REQUIRES: the search state was cleared.
  virtual ResultCode ExecuteSearch(Database& db, const ParsedSearch& search) = 0;
  virtual ResultCode ClearSearch(Database& db) = 0;
  virtual uint32_t GetResultCount(Database& db) = 0;

  virtual ResultCode Move(Database& db, RecordMove move) = 0;
  virtual ResultCode MoveToRecord(Database& db, const void* id, uint32_t size, uint32_t bufferType) = 0;
  virtual ResultCode Jump(Database& db, uint32_t count) = 0;
  virtual ResultCode SetLockStatus(Database& db, uint16_t lockType) = 0;

  // Walks every record an export writes in turn (the current search in its
  // order, else all records) and calls onRecord for each; answers 0 at the
  // normal end. Inside onRecord, AppendExportField gives the record's values
  // (the walk may leave the record buffer unfilled meanwhile); after the
  // walk the record buffer holds the last record walked, as after its move.
  virtual ResultCode ForEachExportRecord(Database& db, const std::function<void()>& onRecord) = 0;
  // Appends the export text of field's value in the record the export walk
  // is at. This default formats the record buffer (AppendExportValue).
  // REQUIRES: inside onRecord of ForEachExportRecord; field is db's.
  virtual void AppendExportField(Database& db, const Field& field, ZUVString* line);
};

}  // namespace zuv
