// InternalBackEnd: the back end of databases kept by the record manager in
// a folder of indexed files (a data file with its field indexes, the primary
// index on the unique ID, one index file per indexed long text field). It
// fixes the record layout, the layout descriptions and index definitions, the
// long text keys, the lock and retry discipline, and evaluates searches
// against the indexes into a PositionSet that the record moves walk.
// One object per Database, used by the thread that uses that Database; the
// thread must be attached to and initialised in the record manager.
#pragma once

#include <cstdint>
#include <vector>

#include "database/database_back_end.h"
#include "database/position_set.h"
#include "database/recordmanager/file_definition.h"
#include "database/recordmanager/record_status.h"

namespace zuv {

class Field;
struct SearchCondition;

// Record manager calls that meet another thread's write lock are tried this
// many times in a row; from attempt kLockRetryReportFrom on each failure is
// reported.
constexpr int kLockRetryAttempts = 64;
constexpr int kLockRetryReportFrom = 25;

// Long text keys: record position, segment count, segment number, text.
constexpr uint16_t kLongTextKeyLength = 254;
constexpr uint32_t kLongTextSegmentLength = 248;

// The largest record, long texts included.
constexpr uint32_t kMaxRecordLength = 65536;

class InternalBackEnd : public DatabaseBackEnd {
 public:
  InternalBackEnd() = default;
  InternalBackEnd(const InternalBackEnd&) = delete;
  InternalBackEnd& operator=(const InternalBackEnd&) = delete;
  ~InternalBackEnd() override = default;

  bool IsODBC() const override { return false; }
  ResultCode OpenDatabase(Database& db, uint16_t mode) override;
  ResultCode CloseDatabase(Database& db) override;
  ResultCode AddField(Database& db, const ZUVString& name, FieldDescriptor descriptor) override;
  ResultCode DeleteField(Database& db, const ZUVString& name) override;
  ResultCode AddNewRecord(Database& db) override;
  ResultCode UpdateRecord(Database& db) override;
  ResultCode DeleteRecordByID(Database& db, const void* id, uint32_t size, uint32_t bufferType) override;
  ResultCode DeleteAllRecords(Database& db) override;
  uint32_t GetRecordCount(Database& db) override;
  ResultCode ExecuteSearch(Database& db, const ParsedSearch& search) override;
  ResultCode ClearSearch(Database& db) override;
  uint32_t GetResultCount(Database& db) override;
  ResultCode Move(Database& db, RecordMove move) override;
  ResultCode MoveToRecord(Database& db, const void* id, uint32_t size, uint32_t bufferType) override;
  ResultCode Jump(Database& db, uint32_t count) override;
  ResultCode SetLockStatus(Database& db, uint16_t lockType) override;
  ResultCode ForEachExportRecord(Database& db, const std::function<void()>& onRecord) override;
  // From the record's stored bytes where the field's kind allows, else from
  // the record buffer, filled for this record first.
  void AppendExportField(Database& db, const Field& field, ZUVString* line) override;

  // The record manager's number of the open data file; -1 while closed.
  int16_t GetFileNumber() const { return file_; }
  int16_t GetPrimaryIndex() const { return primaryIndex_; }
  uint16_t GetLockState() const { return lockState_; }
  const PositionSet& GetPositionSet() const { return set_; }

  // The paths of a database's files.
  static ZUVString DatabaseFolderPath(const Database& db);
  static ZUVString DataFilePath(const Database& db);
  static ZUVString LongTextIndexPath(const Database& db, const ZUVString& fieldName);
  // The definition of a new database's data file and primary index.
  static rm::FileDefinition NewFileDefinition(const ZUVString& dataFilePath);
  // The two-field layout of a new database.
  static std::vector<rm::LayoutEntry> NewRecordLayout();

 private:
  // Error texts of record manager failures (status -1: the open detail).
  void ReportStatus(Database& db, rm::Status status, const ZUVString& field, const ZUVString& operation);
  // The thread's last error as the status of a failed call.
  void ReportLastError(Database& db, const ZUVString& field, const ZUVString& operation);
  // A call under the retry discipline: answers its last status; *locked is
  // set when every attempt met the lock.
  template <typename Call>
  rm::Status Retry(Database& db, TextPiece operation, bool* locked, Call call);
  // Takes the write lock unless the module holds it; *taken tells Unlock.
  ResultCode LockForWrite(Database& db, const ZUVString& operation, bool* taken);
  void UnlockAfterWrite(bool taken);

  void ComputeRecordOffsets(Database& db);
  ResultCode ReadIndexNumbers(Database& db, const ZUVString& operation);
  ResultCode AddIndex(Database& db, Field* field);
  ResultCode AddCustomIndex(Database& db, Field* field);
  ResultCode OpenCustomIndex(Database& db, Field* field);
  void CloseCustomIndexes(Database& db);
  ResultCode FindFreeFileNumber(Database& db, const ZUVString& operation, const ZUVString& field,
                                int16_t* number);
  ResultCode AddLongTextKey(Database& db, uint32_t position, int16_t index, const ZUVString& text);
  ResultCode DeleteLongTextKey(Database& db, uint32_t position, int16_t index);

  ResultCode BuildRecord(Database& db, std::vector<uint8_t>* record, uint32_t* length);
  void FillRecordBuffer(Database& db, const uint8_t* record, uint32_t length);
  // The export text of a field from the stored record; false when that
  // needs the record buffer (long texts, a record without the field, forms
  // the buffer would reduce).
  bool AppendStoredExportValue(const Field& field, const uint8_t* record, uint32_t length, ZUVString* line) const;
  // Reads the current record into record (grown as needed).
  rm::Status ReadCurrent(Database& db, const ZUVString& operation, bool* locked, std::vector<uint8_t>* record,
                         uint32_t* length);
  ResultCode ConvertID(Database& db, const void* id, uint32_t size, uint32_t bufferType, uint32_t* value);
  // Makes the record with that ID current, filling the buffer when populate.
  ResultCode MoveToID(Database& db, uint32_t id, bool populate, const ZUVString& operation);
  // Makes the record at position current and fills the buffer from it.
  ResultCode LoadPosition(Database& db, uint32_t position, const char* operation);
  // Makes the record at position current and reads it into readBuffer_
  // (grown as needed).
  rm::Status ReadRecordAt(uint32_t position, uint32_t* length);

  // Search evaluation (internal_search.cpp).
  ResultCode AddConditionPositions(Database& db, const SearchCondition& condition, PositionSet* target,
                                   bool mayCreate, uint32_t* keysExamined);
  ResultCode ScanTextIndex(Database& db, Field* field, const SearchCondition& condition, PositionSet* target,
                           bool mayCreate, uint32_t* keysExamined);
  ResultCode ScanLongTextIndex(Database& db, Field* field, const SearchCondition& condition,
                               PositionSet* target, bool mayCreate, uint32_t* keysExamined);
  // The next key of the walk in a direction, passing non-members when the
  // set filters. Answers the status of the last lookup. With load, the
  // record may come with the step (stepRead_).
  rm::Status StepKey(int16_t index, bool forward, bool first, bool load, uint8_t* key, uint32_t* position);
  void CountKey(Database& db, uint32_t* keysExamined);
  // An AND group whose conditions all bound one Integer, UInteger or Float
  // field: its positions come from one walk of that field's index between
  // the bounds, each with a hit per condition.
  bool IsSingleFieldRange(Database& db, const std::vector<SearchCondition>& group) const;
  // With walked, the positions it adds are appended there in index order.
  ResultCode AddRangePositions(Database& db, const std::vector<SearchCondition>& group, PositionSet* target,
                               uint32_t* keysExamined, std::vector<uint32_t>* walked);
  // A result much smaller than the walked index is put in that index's order
  // once, so that the moves do not pass over every non-member key. walked:
  // the members already in that order (from a walk of that index), or null.
  void BuildMemberOrder(Database& db, std::vector<uint32_t>* walked);
  // The cleared search state.
  void ResetSearch(int16_t primaryIndex);

  int16_t file_ = -1;
  int16_t primaryIndex_ = -1;
  uint32_t fixedLength_ = 6;
  uint16_t lockState_ = 0;
  PositionSet set_;
  // The members in walk order (BuildMemberOrder); the moves use it while
  // orderActive_, positioned at cursor_ once positioned_.
  std::vector<uint32_t> order_;
  bool orderActive_ = false;
  bool positioned_ = false;
  int64_t cursor_ = 0;
  // Record buffers kept between records (written records, read records).
  std::vector<uint8_t> writeBuffer_;
  std::vector<uint8_t> readBuffer_;
  // The member StepKey read into readBuffer_ for the move that follows; 0
  // for none.
  uint32_t stepRead_ = 0;
  uint32_t stepReadLength_ = 0;
  // During ForEachExportRecord the moves leave the record in readBuffer_
  // (exportLength_ bytes) and fill the record buffer only when asked;
  // exportUnfilled_ while the buffer does not hold it yet.
  bool exporting_ = false;
  bool exportUnfilled_ = false;
  uint32_t exportLength_ = 0;
};

}  // namespace zuv
