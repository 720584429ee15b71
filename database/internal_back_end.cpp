/*
 * Stores, finds and changes a database's records through the record manager, with the field list
 * serving as the record buffer. A record is a two-byte deletion flag, the four-byte ID, the
 * fixed-width fields at the offsets from ComputeRecordOffsets and then the long texts, each behind
 * a four-byte length. BuildRecord and FillRecordBuffer convert between fields and bytes and must
 * agree on that form. Adding, updating and deleting take the write lock unless SetLockStatus
 * already holds it, and keep the long text indexes in step with the records. An export walk leaves
 * raw bytes in readBuffer_ and formats values from them where it can.
 */
#include "database/internal_back_end.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "database/database.h"
#include "database/field.h"
#include "database/import_export.h"
#include "database/number_text.h"
#include "database/recordmanager/record_manager.h"
#include "database/sortable_number.h"
#include "support/file_system_item.h"
#include "support/zuv_file_spec.h"

namespace zuv {

namespace {

// Layout type codes.
constexpr uint16_t kLayoutDeletionFlag = 0x29;
constexpr uint16_t kLayoutBoolean = 0x08;
constexpr uint16_t kLayoutInteger = 0x33;
constexpr uint16_t kLayoutUInteger = 0x3B;
constexpr uint16_t kLayoutFloat = 0x67;
constexpr uint16_t kLayoutNumber = 0xA0;
constexpr uint16_t kLayoutText = 0x98;
constexpr uint16_t kLayoutLongText = 0xAA;

// A number takes 32 bytes in the record: a two-byte key length and up to 30 bytes of sortable key.
constexpr uint32_t kNumberBytes = 32;
constexpr uint32_t kNumberKeyBytes = 30;
// The length of a text is stored in a single byte, so this limit must not go above 255.
constexpr uint32_t kMaxTextSize = 250;
constexpr uint32_t kDefaultTextSize = 25;
// Up to this many places, NumberField::SetValue takes a stored value as it is, which
// AppendStoredExportValue relies on.
constexpr uint32_t kMaxNumberPlaces = 25;

// PutU16, PutU32 and their readers go byte by byte with the lowest byte first, so the stored form
// does not depend on the machine's byte order or on alignment.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}
uint16_t GetU16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}
// With the highest byte first, comparing keys byte by byte gives the order of the numbers: 258
// becomes 00 00 01 02 and sorts after 255, which is 00 00 00 FF. The long text keys start with a
// record position in this form.
void PutBigEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (24 - 8 * i));
}
uint32_t GetBigEndian32(const uint8_t* at) {
  return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

bool IsIDField(const Field& field) {
  // The hash of the fixed name is computed on the first call and kept, as this test runs for each
  // field of each record.
  static const uint32_t kIDHash = HashedName::Hash(kUniqueIDFieldName, true);
  return field.GetName().GetHash() == kIDHash;
}

// Bytes of a field in the fixed part (LongText and the ID: none).
uint32_t FixedWidth(const Field& field) {
  // Only the kind is looked at, so the ID, being a UInteger, gets 4 here. Callers that lay out or
  // read fields therefore test IsIDField before they use the width.
  switch (field.GetKind()) {
    case FieldKind::kBoolean: return 1;
    case FieldKind::kInteger:
    case FieldKind::kUInteger: return 4;
    case FieldKind::kFloat: return 8;
    case FieldKind::kNumber: return kNumberBytes;
    case FieldKind::kText: return 1 + field.GetSize();
    default: return 0;
  }
}

// The name under which the layout lists a field: a Number called Price with 2 places is "Price_2".
// It has to match what LayoutEntryOf writes, or DeleteField would not find the entry to drop.
ZUVString LayoutNameOf(const Field& field) {
  ZUVString name = field.GetName().GetText();
  if (field.GetKind() == FieldKind::kNumber) {
    name += "_";
    name += ZUVString::FromUnsigned(field.GetSize());
  }
  return name;
}

// The descriptor a layout entry makes (0: none) and the field's name.
FieldDescriptor DescriptorFromLayout(const rm::LayoutEntry& entry, ZUVString* name) {
  *name = ZUVString(TextPiece(entry.name));
  switch (entry.type) {
    case kLayoutBoolean: return MakeDescriptor(kTypeBoolean, 0);
    case kLayoutInteger: return MakeDescriptor(kTypeInteger, 0);
    case kLayoutUInteger: return MakeDescriptor(kTypeUInteger, 0);
    case kLayoutFloat: return MakeDescriptor(kTypeFloat, 0);
    // The stored length includes the length byte, so an entry of length 26 is a text of 25 bytes.
    case kLayoutText: return MakeDescriptor(kTypeText, entry.length > 0 ? entry.length - 1 : 0);
    case kLayoutLongText: return MakeDescriptor(kTypeLongText, 0);
    case kLayoutNumber: {
      uint32_t places = 0;
      // The last underscore separates the places from the name: "Unit_Price_2" becomes the field
      // Unit_Price with 2 places. A name without an underscore is kept whole and has 0 places.
      const size_t cut = name->View().rfind('_');
      if (cut != std::string_view::npos) {
        ZUVString digits = name->Substring(uint32_t(cut));
        digits.TrimLeadingChar('_');
        places = uint32_t(std::max(0, digits.ToInteger()));
        name->SetLength(uint32_t(cut));
      }
      return MakeDescriptor(kTypeNumber, std::min(places, kMaxNumberPlaces));
    }
    // The deletion flag's type ends up here, so it never becomes a field.
    default: return 0;
  }
}

// The reverse of DescriptorFromLayout. A layout entry has no member for decimal places, so those
// of a Number travel in its name.
rm::LayoutEntry LayoutEntryOf(const ZUVString& name, FieldDescriptor descriptor) {
  rm::LayoutEntry entry;
  entry.name = name.ToStdString();
  switch (TypeCodeOf(descriptor)) {
    case kTypeBoolean: entry.type = kLayoutBoolean; break;
    case kTypeInteger: entry.type = kLayoutInteger; break;
    case kTypeUInteger: entry.type = kLayoutUInteger; break;
    case kTypeFloat: entry.type = kLayoutFloat; break;
    case kTypeNumber:
      entry.type = kLayoutNumber;
      entry.length = kNumberKeyBytes;
      entry.name += "_" + std::to_string(SizeOf(descriptor));
      break;
    case kTypeText:
      entry.type = kLayoutText;
      entry.length = SizeOf(descriptor) + 1;
      break;
    case kTypeLongText: entry.type = kLayoutLongText; break;
    default: break;
  }
  return entry;
}

// Names count as equal when their hashes match, the same comparison that IsIDField makes.
bool SameName(const std::string& a, const ZUVString& b) {
  return HashedName::Hash(TextPiece(a), true) == HashedName::Hash(b, true);
}

}  // namespace

// ---- paths and new files ---------------------------------------------------------

ZUVString InternalBackEnd::DatabaseFolderPath(const Database& db) {
  ZUVString path = db.GetFolderPath();
  path += db.GetName().GetText();
  path += kDataFileExtension;
  path += "/";
  return path;
}

ZUVString InternalBackEnd::DataFilePath(const Database& db) {
  ZUVString path = DatabaseFolderPath(db);
  path += kDataFileName;
  path += kDataFileExtension;
  return path;
}

ZUVString InternalBackEnd::LongTextIndexPath(const Database& db, const ZUVString& fieldName) {
  ZUVString path = DatabaseFolderPath(db);
  path += fieldName;
  path += kIndexFileExtension;
  return path;
}

// Describes an empty database: six bytes per record, which are the deletion flag and the ID, and
// one index without duplicates over the ID. The fields added later go behind these six bytes.
rm::FileDefinition InternalBackEnd::NewFileDefinition(const ZUVString& dataFilePath) {
  rm::FileDefinition definition;
  definition.data_file_name = dataFilePath.ToStdString();
  definition.record_length = 6;
  definition.file_mode = 0xB4;
  definition.growth_step = 4096;
  rm::IndexDefinition primary;
  primary.file_name = std::string(kPrimaryIndexName) + kIndexFileExtension;
  primary.index_name = kUniqueIDFieldName;
  primary.key_length = 4;
  primary.key_type = rm::kKeyFixed;
  primary.duplicates = 0;
  primary.padding = ' ';
  primary.null_key_flag = 1;
  primary.file_mode = 0x1000;
  primary.growth_step = 4096;
  // The ID starts at byte 2, behind the deletion flag, and is 4 bytes long. BuildRecord and
  // FillRecordBuffer use the same position.
  primary.segments.push_back({2, 4, rm::kSegmentSerial});
  definition.indexes.push_back(primary);
  return definition;
}

// These two entries cover the six bytes of NewFileDefinition. Only the second one becomes a field
// when the database is opened.
std::vector<rm::LayoutEntry> InternalBackEnd::NewRecordLayout() {
  return {{kDeletionFlagFieldName, kLayoutDeletionFlag, 2}, {kUniqueIDFieldName, kLayoutUInteger, 4}};
}

// ---- errors, retries, locks ----------------------------------------------------------

void InternalBackEnd::ReportStatus(Database& db, rm::Status status, const ZUVString& field,
                                   const ZUVString& operation) {
  const rm::ErrorBlock block = rm::GetErrorBlock();
  int32_t code = status;
  // -1 is only the general mark of a failed open; the detail in the error block tells the reason.
  if (code == -1) code = block.open_detail;
  db.SetRecordManagerError(code, block.system_error, field, operation);
}

void InternalBackEnd::ReportLastError(Database& db, const ZUVString& field, const ZUVString& operation) {
  ReportStatus(db, rm::GetErrorBlock().last_error, field, operation);
}

// Runs a record manager call again as long as it fails to get a lock, without a pause between
// attempts. Another status, success included, is returned at once. locked becomes true only after
// the last attempt has failed, which lets callers tell a lock conflict (kMRLk) from other errors
// (kMUnk).
template <typename Call>
rm::Status InternalBackEnd::Retry(Database& db, TextPiece operation, bool* locked, Call call) {
  *locked = false;
  rm::Status status = rm::kOk;
  for (int attempt = 0; attempt < kLockRetryAttempts; ++attempt) {
    status = call();
    if (status != rm::kLockNotObtained) return status;
    // Later attempts are reported while the loop still runs, with the attempt number, counted from
    // 0, in parentheses after the operation.
    if (attempt >= kLockRetryReportFrom) {
      ZUVString name(operation);
      name += "(";
      name += ZUVString::FromSigned(attempt);
      name += ")";
      ReportStatus(db, status, ZUVString(), name);
    }
  }
  *locked = true;
  return status;
}

// Takes the write lock for a single operation. If SetLockStatus already holds it, taken stays
// false, so UnlockAfterWrite leaves the caller's lock in place after the operation.
ResultCode InternalBackEnd::LockForWrite(Database& db, const ZUVString& operation, bool* taken) {
  *taken = false;
  if (lockState_ == kLockStateWrite) return kSuccess;
  bool locked = false;
  const rm::Status status = Retry(db, operation, &locked, [&] { return rm::Lock(file_, rm::kLockWrite); });
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), operation);
    return locked ? kMRLk : kMUnk;
  }
  *taken = true;
  return kSuccess;
}

// Must be given the taken value of the matching LockForWrite, and must also run when the operation
// between them failed.
void InternalBackEnd::UnlockAfterWrite(bool taken) {
  if (taken) rm::Lock(file_, rm::kLockFree);
}

// Lets a caller hold the write lock over several operations. lockState_ records this for
// LockForWrite, so it must change together with the lock. The two reset types set only the
// recorded state and make no record manager call.
ResultCode InternalBackEnd::SetLockStatus(Database& db, uint16_t lockType) {
  switch (lockType) {
    case kLockReset0:
    case kLockReset1:
      lockState_ = kLockStateFree;
      return kSuccess;
    case kLockTakeWrite: {
      if (lockState_ == kLockStateWrite) return kSuccess;
      bool locked = false;
      const rm::Status status =
          Retry(db, "SetLockStatus-Write", &locked, [&] { return rm::Lock(file_, rm::kLockWrite); });
      if (status != rm::kOk) {
        ReportStatus(db, status, ZUVString(), "SetLockStatus-Write");
        // The state is free after a failed attempt, so later writes try to take the lock
        // themselves.
        lockState_ = kLockStateFree;
        return kMGen;
      }
      lockState_ = kLockStateWrite;
      return kSuccess;
    }
    case kLockFreeWrite: {
      const rm::Status status = rm::Lock(file_, rm::kLockFree);
      lockState_ = kLockStateFree;
      if (status != rm::kOk) {
        ReportStatus(db, status, ZUVString(), "SetLockStatus-Free");
        return kMGen;
      }
      return kSuccess;
    }
    default:
      db.SetErrorText("Invalid lock type");
      return kMInv;
  }
}

// ---- open, close, layout ------------------------------------------------------------

void InternalBackEnd::ComputeRecordOffsets(Database& db) {
  // Offsets start behind the deletion flag and the ID. With an Integer, a Text of 25 and a Boolean
  // in this order they are 6, 10 and 36, and fixedLength_ is 37. Long texts have no fixed place
  // and begin at fixedLength_. This must run again whenever the field list changes.
  uint32_t offset = 6;
  for (auto& field : db.Fields()) {
    if (IsIDField(*field) || field->GetKind() == FieldKind::kLongText) {
      field->SetRecordOffset(0);
      continue;
    }
    field->SetRecordOffset(offset);
    offset += FixedWidth(*field);
  }
  fixedLength_ = offset;
}

// Copies the index numbers from the file's definition into the fields of the same names. Indexes
// without such a field are passed over. Long text indexes live in files of their own and get their
// numbers from OpenCustomIndex or AddCustomIndex.
ResultCode InternalBackEnd::ReadIndexNumbers(Database& db, const ZUVString& operation) {
  rm::FileDefinition definition;
  const rm::Status status = rm::GetFileDefinition(file_, &definition);
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), operation);
    return kMUnk;
  }
  // The first index of the definition is the one over the ID, as NewFileDefinition creates it.
  primaryIndex_ = definition.indexes.empty() ? int16_t(file_ + 1) : definition.indexes[0].index_number;
  for (size_t i = 0; i < definition.indexes.size(); ++i) {
    const rm::IndexDefinition& index = definition.indexes[i];
    Field* field = db.FindField(TextPiece(index.index_name));
    if (field == nullptr) continue;
    // Where the definition gives no number, indexes are counted up from the one after the data
    // file: with file_ 5, the second index gets 7.
    field->SetIndexNumber(index.index_number >= 0 ? index.index_number : int32_t(file_ + 1 + i));
    // The layout does not store uniqueness, so it is restored from the index, which allows no
    // duplicates for a unique field.
    if (index.duplicates == 0) field->SetDescriptor(field->GetDescriptor() | kFieldUnique);
  }
  return kSuccess;
}

// The order matters here: the layout gives the fields, the file definition gives their indexes,
// and only then can the long text indexes be opened and the offsets computed. A database that is
// already open is refused before anything changes.
ResultCode InternalBackEnd::OpenDatabase(Database& db, uint16_t mode) {
  if (db.IsOpen() || file_ >= 0) return kMDbO;
  const uint16_t openMode = mode == kOpenModeExclusive ? 0x80 : 0x81;
  const int16_t file = rm::OpenFile(DataFilePath(db), openMode);
  if (file < 0) {
    const rm::ErrorBlock block = rm::GetErrorBlock();
    ReportStatus(db, -1, ZUVString(), "OpenDatabase");
    switch (block.open_detail) {
      case rm::kCannotOpen: return kMDbL;
      case rm::kCorrupt: return kMDCr;
      case rm::kNotInitialised: return kMDNI;
      default: return kMUnk;
    }
  }
  file_ = file;
  lockState_ = kLockStateFree;
  std::vector<rm::LayoutEntry> layout;
  rm::Status status = rm::GetRecordLayout(file_, &layout);
  if (status == rm::kOk) {
    for (const rm::LayoutEntry& entry : layout) {
      ZUVString name;
      const FieldDescriptor descriptor = DescriptorFromLayout(entry, &name);
      // Entries without a usable type and names already in the list are skipped, so a field is not
      // added twice.
      if (descriptor != 0 && db.FindField(name) == nullptr) db.AppendField(name, descriptor);
    }
  }
  // A file without the ID field cannot be used, since records are found by their ID. On each of
  // these failures the fields are dropped and the file is closed, so the object is as it was
  // before the call.
  if (status != rm::kOk || db.FindField(kUniqueIDFieldName) == nullptr ||
      ReadIndexNumbers(db, "OpenDatabase") != kSuccess) {
    // ReadIndexNumbers has already set an error text when it fails; that one is kept.
    if (status != rm::kOk || db.GetErrorText().IsEmpty()) ReportStatus(db, status, ZUVString(), "OpenDatabase");
    db.ClearFieldList();
    rm::CloseFile(file_);
    file_ = -1;
    return kMUnk;
  }
  for (auto& field : db.Fields()) {
    if (field->GetKind() != FieldKind::kLongText) continue;
    if (!ZUVFileSystemItem(LongTextIndexPath(db, field->GetName().GetText())).Exists()) continue;
    // The result is not examined: a field whose index could not be opened keeps index number 0 and
    // is handled as not indexed.
    OpenCustomIndex(db, field.get());
  }
  ComputeRecordOffsets(db);
  ResetSearch(primaryIndex_);
  return kSuccess;
}

// Setting the number to 0 also clears the indexed bit, so later record changes leave these indexes
// alone.
void InternalBackEnd::CloseCustomIndexes(Database& db) {
  for (auto& field : db.Fields()) {
    if (field->GetKind() == FieldKind::kLongText && field->GetIndexNumber() != 0) {
      rm::CloseFile(int16_t(field->GetIndexNumber()));
      field->SetIndexNumber(0);
    }
  }
}

ResultCode InternalBackEnd::CloseDatabase(Database& db) {
  if (file_ >= 0) {
    // The long text indexes must be closed first, as their numbers are kept in the fields that
    // ClearFieldList removes.
    CloseCustomIndexes(db);
    const rm::Status status = rm::CloseFile(file_);
    if (status != rm::kOk) ReportStatus(db, status, ZUVString(), "CloseDatabase");
  }
  file_ = -1;
  primaryIndex_ = -1;
  lockState_ = kLockStateFree;
  db.ClearFieldList();
  ResetSearch(-1);
  // A failed close is reported through the error text only; the state is reset and the result is
  // success either way.
  return kSuccess;
}

// The layout in the file is extended before the field joins the list, so a failed write leaves the
// list unchanged. The index comes last, because its key is described by the field's offset.
ResultCode InternalBackEnd::AddField(Database& db, const ZUVString& name, FieldDescriptor descriptor) {
  std::vector<rm::LayoutEntry> layout;
  rm::Status status = rm::GetRecordLayout(file_, &layout);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "OpenDatabase");
    return kMUnk;
  }
  const uint32_t type = TypeCodeOf(descriptor);
  // Only the system's own types, 1 to 7, can be stored here; the ODBC type codes are refused.
  if (type < kTypeBoolean || type > kTypeLongText) return kMUnk;
  FieldDescriptor flags = descriptor & (kFieldIndexed | kFieldUnique);
  // Uniqueness needs an index, so the flag brings one along. The next line then takes only the
  // uniqueness from Boolean and LongText, so a unique Boolean ends up with an ordinary index.
  if (flags & kFieldUnique) flags |= kFieldIndexed;
  if (type == kTypeBoolean || type == kTypeLongText) flags &= ~kFieldUnique;
  uint32_t size = 0;
  if (type == kTypeText) {
    size = SizeOf(descriptor);
    // Sizes are adjusted without an error: a Text of size 0 gets 25 bytes and one of 400 gets 250.
    // A Number with 40 places gets 25.
    if (size == 0) size = kDefaultTextSize;
    if (size > kMaxTextSize) size = kMaxTextSize;
  } else if (type == kTypeNumber) {
    size = std::min(SizeOf(descriptor), kMaxNumberPlaces);
  }
  const FieldDescriptor final = MakeDescriptor(type, size, flags);
  layout.push_back(LayoutEntryOf(name, final));
  status = rm::PutRecordLayout(file_, layout);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "AddIndex");
    return kMUnk;
  }
  // The field starts without the indexed bit. SetIndexNumber sets it once the index exists, so a
  // failed index creation leaves a plain field.
  Field* field = db.AppendField(name, final & ~kFieldIndexed);
  if (field == nullptr) return kMUnk;
  // AddIndex reads the new field's offset, so it has to be computed by now.
  ComputeRecordOffsets(db);
  if ((final & kFieldIndexed) == 0) return kSuccess;
  const ResultCode result = type == kTypeLongText ? AddCustomIndex(db, field) : AddIndex(db, field);
  return result;
}

// Describes where the key lies in the record and has the record manager create and complete the
// index. Keys that may repeat are four bytes longer than the data they cover: a unique Integer has
// a key length of 4, another one 8.
ResultCode InternalBackEnd::AddIndex(Database& db, Field* field) {
  if (field == nullptr) return kMNtF;
  const ZUVString name = field->GetName().GetText();
  if (field->GetKind() == FieldKind::kLongText) {
    db.SetErrorText("Cannot index long text field.");
    return kMIRq;
  }
  const bool unique = field->IsUnique();
  rm::IndexDefinition index;
  index.file_name = "+" + name.ToStdString() + kIndexFileExtension;
  index.index_name = name.ToStdString();
  index.duplicates = unique ? 0 : 1;
  index.padding = ' ';
  index.null_key_flag = 1;
  index.growth_step = 4096;
  const uint32_t offset = field->GetRecordOffset();
  uint16_t keyLength = 0;
  switch (field->GetKind()) {
    case FieldKind::kBoolean:
      index.segments.push_back({offset, 1, rm::kSegmentRaw});
      index.key_type = rm::kKeyFixed;
      // A Boolean has just two values, so its index allows duplicates whatever the field's flag
      // says.
      index.duplicates = 1;
      keyLength = 5;
      break;
    case FieldKind::kInteger:
      index.segments.push_back({offset, 4, rm::kSegmentSigned});
      index.key_type = rm::kKeyFixed;
      keyLength = unique ? 4 : 8;
      break;
    case FieldKind::kUInteger:
      index.segments.push_back({offset, 4, rm::kSegmentUnsigned});
      index.key_type = rm::kKeyFixed;
      keyLength = unique ? 4 : 8;
      break;
    case FieldKind::kFloat:
      index.segments.push_back({offset, 8, rm::kSegmentDouble});
      index.key_type = rm::kKeyFixed;
      keyLength = unique ? 8 : 12;
      break;
    case FieldKind::kNumber:
      // The segment starts behind the two-byte key length, so numbers are ordered by the sortable
      // key and not by its length.
      index.segments.push_back({offset + 2, 28, rm::kSegmentRaw});
      index.key_type = rm::kKeyPadded;
      keyLength = unique ? 28 : 32;
      break;
    case FieldKind::kText: {
      const uint16_t size = uint16_t(field->GetSize());
      // The segment skips the length byte. A Text of 25 at offset 6 is indexed from byte 7 over 25
      // bytes, with a key length of 29 when duplicates are allowed.
      index.segments.push_back({offset + 1, size, rm::kSegmentText});
      index.key_type = rm::kKeyPadded;
      keyLength = uint16_t(unique ? size : size + 4);
      break;
    }
    default:
      return kMUnk;
  }
  index.key_length = keyLength;
  rm::Status status = rm::AddIndex(file_, &index);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "AddIndex");
    return kMUnk;
  }
  field->SetIndexNumber(index.index_number);
  status = rm::FinishIndex(index.index_number);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "AddIndex");
    return kMUnk;
  }
  return kSuccess;
}

ResultCode InternalBackEnd::FindFreeFileNumber(Database& db, const ZUVString& operation, const ZUVString& field,
                                               int16_t* number) {
  // The search starts above the data file and the number of its first index; numbers in use are
  // passed over by the probe. The counter is wider than int16_t, so the loop ends after 32767
  // instead of wrapping around. A status other than kNumberInUse stops it at once.
  for (int32_t candidate = file_ + 2; candidate <= 32767; ++candidate) {
    const rm::Status status = rm::ProbeFileNumber(int16_t(candidate));
    if (status == rm::kOk) {
      *number = int16_t(candidate);
      return kSuccess;
    }
    if (status != rm::kNumberInUse) {
      ReportStatus(db, status, field, operation);
      return kMUnk;
    }
  }
  ReportStatus(db, rm::kNumberInUse, field, operation);
  return kMUnk;
}

// Creates the separate index file for a long text field. AddLongTextKey fills it as records are
// added or updated.
ResultCode InternalBackEnd::AddCustomIndex(Database& db, Field* field) {
  const ZUVString name = field->GetName().GetText();
  int16_t number = 0;
  if (FindFreeFileNumber(db, "AddCustomIndex", name, &number) != kSuccess) return kMUnk;
  const ZUVString path = LongTextIndexPath(db, name);
  rm::IndexFileOptions options;
  options.data_file = file_;
  options.key_type = rm::kKeyPadded;
  options.duplicates = 0;
  options.node_size = 4096;
  options.file_mode = 0x30;
  rm::Status status = rm::CreateIndexFile(number, path, kLongTextKeyLength, options);
  // Each step runs only if the one before succeeded. The new file is completed, closed and then
  // opened again in shared mode under the same number.
  if (status == rm::kOk) status = rm::FinishIndex(number);
  if (status == rm::kOk) status = rm::CloseFile(number);
  if (status == rm::kOk) status = rm::OpenIndexFile(number, path, rm::kOpenShared);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "AddCustomIndex");
    return kMUnk;
  }
  // The number is set only after full success, so a field with a failed index keeps 0 and the
  // record methods skip it.
  field->SetIndexNumber(number);
  return kSuccess;
}

// The number is chosen anew at each opening and is not kept in the file, so it must be read from
// the field and never remembered across a close.
ResultCode InternalBackEnd::OpenCustomIndex(Database& db, Field* field) {
  const ZUVString name = field->GetName().GetText();
  int16_t number = 0;
  if (FindFreeFileNumber(db, "OpenCustomIndex", name, &number) != kSuccess) return kMUnk;
  const rm::Status status = rm::OpenIndexFile(number, LongTextIndexPath(db, name), 0x81);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "OpenCustomIndex");
    return kMUnk;
  }
  field->SetIndexNumber(number);
  return kSuccess;
}

// Replaces the data file by one whose layout and indexes lack the field. What the new file needs
// is read from the old one first, since that is gone after DeleteFile. The ID field cannot be
// deleted.
ResultCode InternalBackEnd::DeleteField(Database& db, const ZUVString& name) {
  Field* field = db.FindField(name);
  if (field == nullptr || IsIDField(*field)) {
    db.SetErrorText(name);
    return kMNtF;
  }
  std::vector<rm::LayoutEntry> layout;
  rm::FileDefinition definition;
  rm::Status status = rm::GetRecordLayout(file_, &layout);
  if (status == rm::kOk) status = rm::GetFileDefinition(file_, &definition);
  if (status != rm::kOk) {
    ReportStatus(db, status, name, "OpenDatabase");
    return kMUnk;
  }
  const ZUVString layoutName = LayoutNameOf(*field);
  std::vector<rm::LayoutEntry> reducedLayout;
  for (const rm::LayoutEntry& entry : layout) {
    if (!SameName(entry.name, layoutName)) reducedLayout.push_back(entry);
  }
  // Position and width are noted now, because the field object is destroyed or at least out of the
  // list after RemoveField.
  const uint32_t removedStart = field->GetRecordOffset();
  const uint32_t removedWidth = FixedWidth(*field);
  rm::FileDefinition reduced = definition;
  reduced.indexes.clear();
  for (rm::IndexDefinition index : definition.indexes) {
    // The index of the removed field is left out; the one over the ID is always kept.
    if (SameName(index.index_name, name) && index.index_number != primaryIndex_) continue;
    for (rm::IndexSegment& segment : index.segments) {
      // Key segments behind the field move forward by its width. If an Integer at offset 6 goes, a
      // Text key at byte 11 moves to byte 7, while the ID key at byte 2 stays. A long text has
      // width 0 and moves nothing.
      if (removedWidth != 0 && segment.start > removedStart) segment.start -= removedWidth;
    }
    // The old numbers belong to the old file. CreateFiles gets the definition by pointer, and the
    // numbers are taken from it again afterwards.
    index.index_number = -1;
    reduced.indexes.push_back(index);
  }
  reduced.data_file_name = DataFilePath(db).ToStdString();
  reduced.file_number = -1;

  // Noted before CloseCustomIndexes, which sets the index number to 0.
  const bool hadLongTextIndex = field->GetKind() == FieldKind::kLongText && field->GetIndexNumber() != 0;
  CloseCustomIndexes(db);
  auto fail = [&](rm::Status failed) {
    ReportStatus(db, failed, name, "DeleteField");
    return kMUnk;
  };
  status = rm::DeleteFile(file_);
  if (status != rm::kOk) {
    // The old file is still in use when it could not be deleted, so the long text indexes closed
    // above are opened again before the error is returned.
    for (auto& other : db.Fields()) {
      if (other->GetKind() != FieldKind::kLongText) continue;
      if (ZUVFileSystemItem(LongTextIndexPath(db, other->GetName().GetText())).Exists()) {
        OpenCustomIndex(db, other.get());
      }
    }
    return fail(status);
  }
  file_ = -1;
  if (hadLongTextIndex) ZUVFileSpecification(LongTextIndexPath(db, name)).Delete();
  status = rm::CreateFiles(&reduced);
  if (status != rm::kOk) {
    // The old file is gone and no new one exists. With file_ at -1 and no fields, the object is in
    // the state of a closed database.
    db.ClearFieldList();
    return fail(status);
  }
  file_ = reduced.file_number;
  status = rm::PutRecordLayout(file_, reducedLayout);
  if (status != rm::kOk) return fail(status);
  db.RemoveField(field);
  for (auto& other : db.Fields()) {
    // Numbers from the old file must not stay in the fields; ReadIndexNumbers sets them again for
    // the new file. Long text fields already have 0 from CloseCustomIndexes.
    if (other->GetKind() != FieldKind::kLongText) other->SetIndexNumber(0);
  }
  ComputeRecordOffsets(db);
  if (ReadIndexNumbers(db, "DeleteField") != kSuccess) return kMUnk;
  for (const rm::IndexDefinition& index : reduced.indexes) {
    // The indexes of the new file have to be completed one by one, as after AddIndex.
    status = rm::FinishIndex(index.index_number);
    if (status != rm::kOk) return fail(status);
  }
  for (auto& other : db.Fields()) {
    if (other->GetKind() != FieldKind::kLongText) continue;
    if (!ZUVFileSystemItem(LongTextIndexPath(db, other->GetName().GetText())).Exists()) continue;
    if (OpenCustomIndex(db, other.get()) != kSuccess) return kMUnk;
  }
  // The search state refers to the old file's indexes, so it starts again on the new primary
  // index.
  ResetSearch(primaryIndex_);
  return kSuccess;
}

// ---- records ----------------------------------------------------------------------

ResultCode InternalBackEnd::BuildRecord(Database& db, std::vector<uint8_t>* record, uint32_t* length) {
  // The buffer is kept between records: clear only the fixed part, the long
  // texts after it are written over and the length ends with them.
  if (record->size() < kMaxRecordLength) record->resize(kMaxRecordLength);
  uint8_t* bytes = record->data();
  // Zeroing the fixed part also clears the deletion flag and the unused ends of texts and numbers,
  // so no bytes of the previous record get into this one.
  std::memset(bytes, 0, fixedLength_);
  for (const auto& field : db.Fields()) {
    if (IsIDField(*field)) {
      // The ID has its own place behind the deletion flag; its record offset of 0 is not used.
      PutU32(bytes + 2, static_cast<const UIntegerField&>(*field).GetValue());
      continue;
    }
    uint8_t* at = bytes + field->GetRecordOffset();
    switch (field->GetKind()) {
      case FieldKind::kBoolean:
        at[0] = static_cast<const BooleanField&>(*field).GetValue() ? 1 : 0;
        break;
      case FieldKind::kInteger:
        PutU32(at, uint32_t(static_cast<const IntegerField&>(*field).GetValue()));
        break;
      case FieldKind::kUInteger:
        PutU32(at, static_cast<const UIntegerField&>(*field).GetValue());
        break;
      case FieldKind::kFloat: {
        const double value = static_cast<const FloatField&>(*field).GetValue();
        std::memcpy(at, &value, sizeof value);
        break;
      }
      case FieldKind::kNumber: {
        // Numbers are stored as a sortable key, so an index can compare their raw bytes.
        // PackedFromSortable turns the key back when the record is read.
        const ZUVString key = SortableFromPacked(static_cast<const NumberField&>(*field).GetValue().GetPacked());
        const uint32_t keyLength = std::min(key.GetLength(), kNumberKeyBytes);
        PutU16(at, uint16_t(keyLength));
        std::memcpy(at + 2, key.GetCString(), keyLength);
        break;
      }
      case FieldKind::kText: {
        const ZUVString& text = static_cast<const TextField&>(*field).GetValue();
        // A longer text is cut to the field's size without an error; the size is at most 250 for
        // fields made by AddField and so fits the length byte.
        const uint32_t textLength = std::min(text.GetLength(), field->GetSize());
        at[0] = uint8_t(textLength);
        std::memcpy(at + 1, text.GetCString(), textLength);
        break;
      }
      default:
        break;
    }
  }
  // The long texts follow in field order, without names or numbers. FillRecordBuffer depends on
  // this same order to assign them.
  uint32_t end = fixedLength_;
  for (const auto& field : db.Fields()) {
    if (field->GetKind() != FieldKind::kLongText) continue;
    const ZUVString& text = static_cast<const TextField&>(*field).GetValue();
    // The sum is computed in 64 bits, so a very long text cannot wrap around and pass the test.
    // The check comes before the copy, which would otherwise write past the buffer.
    if (uint64_t(end) + 4 + text.GetLength() > kMaxRecordLength) {
      db.SetErrorText("The record with its long texts is longer than 65,536 bytes.");
      return kMUnk;
    }
    PutU32(bytes + end, text.GetLength());
    std::memcpy(bytes + end + 4, text.GetCString(), text.GetLength());
    end += 4 + text.GetLength();
  }
  *length = end;
  return kSuccess;
}

// The reverse of BuildRecord. Lengths found in the record are limited by the field's size or the
// record's length before bytes are taken, so a short or damaged record does not lead to reads
// beyond its end.
void InternalBackEnd::FillRecordBuffer(Database& db, const uint8_t* record, uint32_t length) {
  // Each field is set from the record or, when the record has no value for
  // it, cleared: the values of the previous record never show through.
  for (auto& field : db.Fields()) {
    if (IsIDField(*field)) {
      if (length >= 6) {
        static_cast<UIntegerField&>(*field).SetValue(GetU32(record + 2));
      } else {
        field->ClearValue();
      }
      continue;
    }
    if (field->GetKind() == FieldKind::kLongText) {
      // Long texts are only cleared here; the loop at the end fills those that the record really
      // has.
      field->ClearValue();
      continue;
    }
    const uint32_t offset = field->GetRecordOffset();
    // A record that ends before or inside a field has no complete value for it.
    if (offset + FixedWidth(*field) > length) {
      field->ClearValue();
      continue;
    }
    const uint8_t* at = record + offset;
    switch (field->GetKind()) {
      case FieldKind::kBoolean:
        static_cast<BooleanField&>(*field).SetValue(at[0] != 0);
        break;
      case FieldKind::kInteger:
        static_cast<IntegerField&>(*field).SetValue(int32_t(GetU32(at)));
        break;
      case FieldKind::kUInteger:
        static_cast<UIntegerField&>(*field).SetValue(GetU32(at));
        break;
      case FieldKind::kFloat: {
        double value;
        std::memcpy(&value, at, sizeof value);
        static_cast<FloatField&>(*field).SetValue(value);
        break;
      }
      case FieldKind::kNumber: {
        const uint32_t keyLength = std::min<uint32_t>(GetU16(at), kNumberKeyBytes);
        // With this precision and scale the value is already in the stored form, so SetValue takes
        // it without rounding.
        Decimal value(50, int32_t(field->GetSize()));
        value.SetPacked(PackedFromSortable(TextPiece(reinterpret_cast<const char*>(at + 2), keyLength)));
        static_cast<NumberField&>(*field).SetValue(value);
        break;
      }
      case FieldKind::kText: {
        const uint32_t textLength = std::min<uint32_t>(at[0], field->GetSize());
        static_cast<TextField&>(*field).AssignValue(TextPiece(reinterpret_cast<const char*>(at + 1), textLength));
        break;
      }
      default:
        field->ClearValue();
        break;
    }
  }
  // at moves from one long text to the next. When a length or its bytes would pass the end of the
  // record, the loop stops, and this field and the following ones stay empty.
  uint32_t at = fixedLength_;
  for (auto& field : db.Fields()) {
    if (field->GetKind() != FieldKind::kLongText) continue;
    if (uint64_t(at) + 4 > length) break;
    const uint32_t textLength = GetU32(record + at);
    if (uint64_t(at) + 4 + textLength > length) break;
    static_cast<TextField&>(*field).AssignValue(TextPiece(reinterpret_cast<const char*>(record + at + 4), textLength));
    at += 4 + textLength;
  }
}

rm::Status InternalBackEnd::ReadCurrent(Database& db, const ZUVString& operation, bool* locked,
                                        std::vector<uint8_t>* record, uint32_t* length) {
  // The buffer only ever grows, so later reads need no new memory.
  if (record->size() < kMaxRecordLength) record->resize(kMaxRecordLength);
  rm::Status status = Retry(db, operation, locked, [&] {
    return rm::ReadCurrentRecord(file_, record->data(), uint32_t(record->size()), length);
  });
  // The record is longer than the buffer: its real length is asked for and the read is done once
  // more. Both reads go through Retry, so locked belongs to the last one made.
  if (status == rm::kBufferTooSmall) {
    uint32_t needed = 0;
    if (rm::CurrentRecordLength(file_, &needed) == rm::kOk) {
      record->resize(needed);
      status = Retry(db, operation, locked, [&] {
        return rm::ReadCurrentRecord(file_, record->data(), uint32_t(record->size()), length);
      });
    }
  }
  return status;
}

// Splits the upper-case text into segments and adds one key for each, all pointing to the same
// record. A key holds the record position in bytes 0 to 3, the number of segments in byte 4, the
// segment's own number in byte 5 and the text from byte 6. An empty text gets no key.
ResultCode InternalBackEnd::AddLongTextKey(Database& db, uint32_t position, int16_t index, const ZUVString& text) {
  ZUVString upper(text);
  upper.ToUpper();
  const uint32_t length = upper.GetLength();
  // Rounds up: a text of exactly kLongTextSegmentLength bytes needs one segment, one byte more
  // needs two.
  uint32_t segments = (length + kLongTextSegmentLength - 1) / kLongTextSegmentLength;
  // The segment count and number are single bytes: texts are keyed up to 255 segments.
  segments = std::min<uint32_t>(segments, 255);
  uint8_t key[kLongTextKeyLength];
  for (uint32_t s = 0; s < segments; ++s) {
    // The last segment is usually shorter; zeroing first keeps bytes of the previous segment out
    // of its key.
    std::memset(key, 0, sizeof key);
    PutBigEndian32(key, position);
    key[4] = uint8_t(segments);
    key[5] = uint8_t(s);
    const uint32_t start = s * kLongTextSegmentLength;
    const uint32_t count = std::min(kLongTextSegmentLength, length - start);
    std::memcpy(key + 6, upper.GetCString() + start, count);
    bool locked = false;
    const rm::Status status = Retry(db, "AddLongTextKey", &locked, [&] { return rm::AddKey(index, key, position); });
    if (status != rm::kOk) {
      ReportStatus(db, status, ZUVString(), "AddLongTextKey");
      return locked ? kMRLk : kMUnk;
    }
  }
  return kSuccess;
}

// Removes the keys of one record without knowing its old text. The position in front, highest byte
// first, keeps a record's keys together, and the target with zeros after it sorts at or before the
// first of them. After each deletion the same search finds the next key, until one of another
// position turns up or none is found.
ResultCode InternalBackEnd::DeleteLongTextKey(Database& db, uint32_t position, int16_t index) {
  uint8_t target[kLongTextKeyLength] = {};
  PutBigEndian32(target, position);
  uint8_t found[kLongTextKeyLength];
  for (;;) {
    uint32_t foundPosition = 0;
    const rm::Status lookup = rm::GreaterOrEqualKey(index, target, found, &foundPosition);
    if (lookup != rm::kOk || GetBigEndian32(found) != position) return kSuccess;
    bool locked = false;
    const rm::Status status = Retry(db, "DeleteLongTextKey", &locked, [&] { return rm::DeleteKey(index, found); });
    if (status != rm::kOk) {
      ReportStatus(db, status, ZUVString(), "DeleteLongTextKey");
      return locked ? kMRLk : kMUnk;
    }
  }
}

// Stores the field values as a new record, then reads its ID back and adds the long text keys. The
// lock is held across all of this, so the record and its keys are written under one lock.
ResultCode InternalBackEnd::AddNewRecord(Database& db) {
  bool taken = false;
  ResultCode result = LockForWrite(db, "AddNewRecord", &taken);
  if (result != kSuccess) return result;
  // Writes have their own buffer, separate from readBuffer_, which MoveToID fills while an update
  // is waiting to be written.
  std::vector<uint8_t>& record = writeBuffer_;
  uint32_t length = 0;
  result = BuildRecord(db, &record, &length);
  if (result == kSuccess) {
    bool locked = false;
    const rm::Status status =
        Retry(db, "AddNewRecord", &locked, [&] { return rm::AddRecord(file_, record.data(), length); });
    if (status != rm::kOk) {
      ReportStatus(db, status, ZUVString(), "AddNewRecord");
      // A duplicate key is told apart because it means that a unique field's value is already in
      // use, which the caller can correct.
      result = status == rm::kDuplicateKey ? kMUnq : locked ? kMRLk : kMUnk;
    }
  }
  if (result == kSuccess) {
    if (Field* id = db.FindField(kUniqueIDFieldName)) {
      // The record manager supplies the ID through its serial key segment, so the field takes it
      // from the record bytes after the add.
      static_cast<UIntegerField*>(id)->SetValue(GetU32(record.data() + 2));
    }
    // The keys need the record's position, which is known only once the record has been added. 0
    // is not a valid position.
    const uint32_t position = rm::CurrentPosition(file_);
    for (auto& field : db.Fields()) {
      if (field->GetKind() != FieldKind::kLongText || field->GetIndexNumber() == 0) continue;
      if (position == 0) {
        ReportLastError(db, field->GetName().GetText(), "AddNewRecord");
        result = kMUnk;
        break;
      }
      result = AddLongTextKey(db, position, int16_t(field->GetIndexNumber()),
                              static_cast<const TextField&>(*field).GetValue());
      if (result != kSuccess) break;
    }
  }
  UnlockAfterWrite(taken);
  return result;
}

// Replaces the record whose ID is in the ID field. MoveToID makes that record current without
// populating, since filling the fields would overwrite the new values. Building the bytes first
// means that a record too long to store fails before the file is touched.
ResultCode InternalBackEnd::UpdateRecord(Database& db) {
  bool taken = false;
  ResultCode result = LockForWrite(db, "UpdateRecord", &taken);
  if (result != kSuccess) return result;
  std::vector<uint8_t>& record = writeBuffer_;
  uint32_t length = 0;
  result = BuildRecord(db, &record, &length);
  if (result == kSuccess) {
    const Field* id = db.FindField(kUniqueIDFieldName);
    const uint32_t value = id ? static_cast<const UIntegerField*>(id)->GetValue() : 0;
    // Whatever the reason for the failed move, the caller gets kMNtF.
    if (MoveToID(db, value, false, "UpdateRecord") != kSuccess) result = kMNtF;
  }
  if (result == kSuccess) {
    bool locked = false;
    const rm::Status status =
        Retry(db, "UpdateRecord", &locked, [&] { return rm::RewriteRecord(file_, record.data(), length); });
    if (status != rm::kOk) {
      ReportStatus(db, status, ZUVString(), "UpdateRecord");
      result = status == rm::kDuplicateKey ? kMUnq : locked ? kMRLk : kMUnk;
    }
  }
  if (result == kSuccess) {
    const uint32_t position = rm::CurrentPosition(file_);
    for (auto& field : db.Fields()) {
      if (field->GetKind() != FieldKind::kLongText || field->GetIndexNumber() == 0) continue;
      const int16_t index = int16_t(field->GetIndexNumber());
      // The old keys go first, found by position alone. Their number depends on the old text, so
      // they cannot simply be overwritten by the new ones.
      result = DeleteLongTextKey(db, position, index);
      if (result == kSuccess) {
        result = AddLongTextKey(db, position, index, static_cast<const TextField&>(*field).GetValue());
      }
      if (result != kSuccess) break;
    }
  }
  UnlockAfterWrite(taken);
  return result;
}

// Brings an ID from a caller's buffer to 32 bits. Only counted text uses size; the binary types
// read 4 bytes or, for a double, 8 from id, so the buffer must hold at least that many. Copying
// with memcpy allows an unaligned buffer.
ResultCode InternalBackEnd::ConvertID(Database& db, const void* id, uint32_t size, uint32_t bufferType,
                                      uint32_t* value) {
  switch (bufferType) {
    case kBufferCountedText:
      *value = uint32_t(ZUVString(static_cast<const char*>(id), size).ToInteger());
      return kSuccess;
    case kBufferTerminatedText:
      *value = uint32_t(ZUVString(static_cast<const char*>(id)).ToInteger());
      return kSuccess;
    case kBufferUnsigned:
    case kBufferSigned:
      std::memcpy(value, id, sizeof *value);
      return kSuccess;
    case kBufferDouble: {
      double number;
      std::memcpy(&number, id, sizeof number);
      *value = TruncateDoubleToLow32(number);
      return kSuccess;
    }
    default:
      db.SetErrorText("Only UInteger unique ID allowed for internal database system.");
      return kMITp;
  }
}

// Makes the record with this ID current, for a later rewrite or delete, and fills the fields only
// when populate is set. An ID that does not exist gives kMNtF, a lasting lock conflict kMRLk.
ResultCode InternalBackEnd::MoveToID(Database& db, uint32_t id, bool populate, const ZUVString& operation) {
  uint8_t key[16] = {};
  PutU32(key, id);
  // The ID is written as it stands in the record; the record manager then turns it into the form
  // its index compares.
  rm::Status status = rm::TransformKey(primaryIndex_, key);
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), operation);
    return kMUnk;
  }
  bool locked = false;
  uint32_t position = 0;
  status = Retry(db, operation, &locked, [&] { return rm::FindRecord(primaryIndex_, key, &position); });
  if (status == rm::kNoSuchKey) {
    ReportStatus(db, status, ZUVString(), operation);
    return kMNtF;
  }
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), operation);
    return locked ? kMRLk : kMUnk;
  }
  std::vector<uint8_t>& record = readBuffer_;
  uint32_t length = 0;
  // The record is read even without populate, so a record that cannot be read fails here and not
  // in the caller's next step.
  status = ReadCurrent(db, operation, &locked, &record, &length);
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), operation);
    return locked ? kMRLk : kMUnk;
  }
  if (populate) FillRecordBuffer(db, record.data(), length);
  return kSuccess;
}

ResultCode InternalBackEnd::MoveToRecord(Database& db, const void* id, uint32_t size, uint32_t bufferType) {
  uint32_t value = 0;
  const ResultCode result = ConvertID(db, id, size, bufferType, &value);
  if (result != kSuccess) return result;
  return MoveToID(db, value, true, "MoveToRecord");
}

// Reads into readBuffer_ without changing the fields. When the buffer is too small, length holds
// the size needed, and one more read follows.
rm::Status InternalBackEnd::ReadRecordAt(uint32_t position, uint32_t* length) {
  std::vector<uint8_t>& record = readBuffer_;
  if (record.size() < kMaxRecordLength) record.resize(kMaxRecordLength);
  rm::Status status = rm::ReadRecordAt(file_, position, record.data(), uint32_t(record.size()), length);
  if (status == rm::kBufferTooSmall) {
    record.resize(*length);
    status = rm::ReadRecordAt(file_, position, record.data(), uint32_t(record.size()), length);
  }
  return status;
}

// Gets the record at a position into readBuffer_ and, outside an export, into the fields.
ResultCode InternalBackEnd::LoadPosition(Database& db, uint32_t position, const char* operation) {
  bool locked = false;
  uint32_t length = 0;
  rm::Status status = rm::kOk;
  // readBuffer_ may already hold this record from a preceding step; then only its length is needed
  // and the read is saved. 0 stands for no such record.
  if (stepRead_ != 0 && stepRead_ == position) {
    length = stepReadLength_;
  } else {
    status = Retry(db, operation, &locked, [&] { return ReadRecordAt(position, &length); });
  }
  // The mark is used once and cleared even after a failure, because later calls may put other
  // bytes into readBuffer_.
  stepRead_ = 0;
  if (status != rm::kOk) {
    ReportStatus(db, status, ZUVString(), operation);
    return locked ? kMRLk : kMUnk;
  }
  // During an export the fields are left unfilled, and AppendExportField takes the values straight
  // from the bytes. The length is kept for it and for the end of the walk.
  if (exporting_) {
    exportUnfilled_ = true;
    exportLength_ = length;
    return kSuccess;
  }
  FillRecordBuffer(db, readBuffer_.data(), length);
  return kSuccess;
}

ResultCode InternalBackEnd::DeleteRecordByID(Database& db, const void* id, uint32_t size, uint32_t bufferType) {
  uint32_t value = 0;
  ResultCode result = ConvertID(db, id, size, bufferType, &value);
  if (result != kSuccess) return result;
  bool taken = false;
  result = LockForWrite(db, "DeleteRecordByID", &taken);
  if (result != kSuccess) return result;
  result = MoveToID(db, value, false, "DeleteRecordByID");
  // A missing record is reported as a general failure here, unlike in MoveToRecord.
  if (result == kMNtF) result = kMUnk;
  if (result == kSuccess) {
    // The long text keys are removed while the record is still current and its position can be
    // asked for. A failure there keeps the record itself from being deleted.
    const uint32_t position = rm::CurrentPosition(file_);
    for (auto& field : db.Fields()) {
      if (field->GetKind() != FieldKind::kLongText || field->GetIndexNumber() == 0) continue;
      result = DeleteLongTextKey(db, position, int16_t(field->GetIndexNumber()));
      if (result != kSuccess) break;
    }
  }
  if (result == kSuccess) {
    bool locked = false;
    const rm::Status status = Retry(db, "DeleteRecordByID", &locked, [&] { return rm::DeleteRecord(file_); });
    if (status != rm::kOk) {
      ReportStatus(db, status, ZUVString(), "DeleteRecordByID");
      result = locked ? kMRLk : kMUnk;
    }
  }
  UnlockAfterWrite(taken);
  return result;
}

// Moves to the first record again after each deletion, so no position in a shrinking index has to
// be kept. It ends with success when no first record is left. Each deletion takes its own lock
// unless the caller holds one.
ResultCode InternalBackEnd::DeleteAllRecords(Database& db) {
  for (uint32_t deleted = 0;; ++deleted) {
    const ResultCode moved = Move(db, RecordMove::kFirst);
    if (moved == kMEOF) return kSuccess;
    if (moved != kSuccess) return moved;
    const Field* idField = db.FindField(kUniqueIDFieldName);
    const uint32_t id = idField ? static_cast<const UIntegerField*>(idField)->GetValue() : 0;
    // An ID of 0 counts as no usable ID; stopping here prevents a loop that never gets past the
    // same record.
    if (id == 0) {
      ReportLastError(db, ZUVString(), "DeleteAllRecords");
      return kMNtF;
    }
    if (deleted % 500 == 0) db.Yield();
    const ResultCode result = DeleteRecordByID(db, &id, sizeof id, kBufferUnsigned);
    if (result != kSuccess) return result;
  }
}

// Counts the entries of the ID index, which has one per record, instead of reading records. A
// closed database and a failed count both give 0.
uint32_t InternalBackEnd::GetRecordCount(Database&) {
  if (file_ < 0) return 0;
  uint32_t count = 0;
  if (rm::EntryCount(primaryIndex_, &count) != rm::kOk) return 0;
  return count;
}

ResultCode InternalBackEnd::ForEachExportRecord(Database& db, const std::function<void()>& onRecord) {
  // Ends the walk's mode however the walk ends; the buffer then gets the
  // last record loaded (a failed or final move leaves readBuffer_ as it was;
  // after a thrown failure the buffer is left as it is).
  struct WalkEnd {
    // The cleanup is in a destructor so that it also runs when onRecord throws.
    InternalBackEnd* self;
    Database& db;
    ~WalkEnd() {
      self->exporting_ = false;
      if (self->exportUnfilled_ && std::uncaught_exceptions() == 0) {
        self->FillRecordBuffer(db, self->readBuffer_.data(), self->exportLength_);
      }
      self->exportUnfilled_ = false;
    }
  };
  ResultCode result;
  {
    // exporting_ must be set before the first move, so that the first record is kept as raw bytes
    // too. The inner scope ends the mode before the result is looked at.
    exporting_ = true;
    exportUnfilled_ = false;
    WalkEnd end{this, db};
    result = Move(db, RecordMove::kFirst);
    while (result == kSuccess) {
      onRecord();
      result = Move(db, RecordMove::kNext);
    }
  }
  // Reaching the end of the records is how a complete walk finishes.
  if (result == kMEOF) return kSuccess;
  ReportLastError(db, ZUVString(), "Export");
  return result;
}

// Tries the raw bytes first. If one value cannot be written from them, the whole record is filled
// into the fields and the flag is cleared, so the remaining columns of this record go straight to
// the base class and the filling happens once.
void InternalBackEnd::AppendExportField(Database& db, const Field& field, ZUVString* line) {
  if (exportUnfilled_) {
    if (AppendStoredExportValue(field, readBuffer_.data(), exportLength_, line)) return;
    FillRecordBuffer(db, readBuffer_.data(), exportLength_);
    exportUnfilled_ = false;
  }
  DatabaseBackEnd::AppendExportField(db, field, line);
}

// Each case gives what FillRecordBuffer and then AppendExportValue give.
bool InternalBackEnd::AppendStoredExportValue(const Field& field, const uint8_t* record, uint32_t length,
                                              ZUVString* line) const {
  // The ID has to be handled before the width test, since its offset of 0 does not point to its
  // value.
  if (IsIDField(field)) {
    if (length < 6) return false;
    AppendExportInteger(GetU32(record + 2), line);
    return true;
  }
  const uint32_t offset = field.GetRecordOffset();
  const uint32_t width = FixedWidth(field);
  // False sends the caller to the filled fields: for long texts, whose place depends on the ones
  // before them, and for fields that a short record lacks, which are then written as cleared
  // values.
  if (width == 0 || offset + width > length) return false;
  const uint8_t* at = record + offset;
  switch (field.GetKind()) {
    case FieldKind::kBoolean:
      *line += at[0] != 0 ? "T" : "F";
      return true;
    case FieldKind::kInteger:
      AppendExportInteger(int32_t(GetU32(at)), line);
      return true;
    case FieldKind::kUInteger:
      AppendExportInteger(GetU32(at), line);
      return true;
    case FieldKind::kFloat: {
      double value;
      std::memcpy(&value, at, sizeof value);
      *line += FormatDouble(value);
      return true;
    }
    case FieldKind::kNumber: {
      // The buffer keeps a stored value as it is when its places are the
      // field's size (at most 25), and the export writes it as it is.
      if (TypeCodeOf(field.GetDescriptor()) == kTypeSQLBigInt || field.GetSize() > kMaxNumberPlaces) return false;
      const uint32_t keyLength = std::min<uint32_t>(GetU16(at), kNumberKeyBytes);
      AppendSortableNumberText(TextPiece(reinterpret_cast<const char*>(at + 2), keyLength), line);
      return true;
    }
    case FieldKind::kText: {
      // The same limit as in FillRecordBuffer, so both ways give the same text.
      const uint32_t textLength = std::min<uint32_t>(at[0], field.GetSize());
      AppendExportText(TextPiece(reinterpret_cast<const char*>(at + 1), textLength), line);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zuv
