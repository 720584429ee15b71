/*
 * Holds the fields of the current record in memory and converts their values to and from callers'
 * buffers, while a back end does the storing and searching. SetFieldValue turns a buffer into the
 * field's own kind and hands it to a typed setter; GetFieldValue goes the other way. The typed
 * accessors find their field through FieldForTyped and work on memory alone, so a value set here
 * stays in its field until the caller asks for AddNewRecord or UpdateRecord. Back end calls pass
 * this object along, which gives the back end access to the fields. Failures are answered as
 * result codes, some with details left in errorText_.
 */
#include "database/database.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "database/buffer_reads.h"
#include "database/database_names.h"
#include "database/database_owner.h"
#include "database/import_export.h"
#include "database/record_manager_errors.h"
#include "database/search_text.h"
#include "logging/log_file.h"

namespace zuv {

// Six decimals, so 1.5 gives "1.500000". A finite value has at least eight characters and exceeds
// FromReal's field width of 4; the trim matters for short texts such as an infinity, which the
// width pads with a blank.
ZUVString FormatDouble(double value) {
  ZUVString text = ZUVString::FromReal(value, 6);
  text.TrimLeading(" ");
  return text;
}

// Drops the fraction, limits the result to the signed 64-bit range and keeps the low 32 bits. So
// -1.5 gives 0xFFFFFFFF, which a signed reader sees as -1, and 4294967297.0 gives 1. NaN gives 0.
uint32_t TruncateDoubleToLow32(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  int64_t whole;
  // The constant rounds to 2^63 as a double, so this test catches the first value that no longer
  // fits. The limits must be tested before the cast, because converting an out-of-range double to
  // an integer is undefined.
  if (truncated >= 9223372036854775807.0) {
    whole = INT64_MAX;
  } else if (truncated <= -9223372036854775808.0) {
    whole = INT64_MIN;
  } else {
    whole = int64_t(truncated);
  }
  return uint32_t(uint64_t(whole));
}

// Takes over the back end, which must not be null because the forwarding calls use it unchecked.
// The owner and the log may be null; Yield and the logging methods test for that.
Database::Database(DatabaseOwner* owner, LogFile* log, const ZUVString& name, const ZUVString& folderPath,
                   std::unique_ptr<DatabaseBackEnd> backEnd)
    : owner_(owner),
      log_(log),
      name_(name, true),
      folderPath_(folderPath),
      uniqueIDFieldName_(kUniqueIDFieldName),
      backEnd_(std::move(backEnd)) {}

Database::~Database() {
  // Closing happens in the destructor body, while the fields and names still exist for the back
  // end to use. The result code is dropped, as a destructor has no one to answer to.
  if (IsOpen()) backEnd_->CloseDatabase(*this);
}

ZUVString Database::NormaliseFieldNameFor(TextPiece name) const {
  return NormaliseFieldName(name, IsODBC());
}

// Compares name hashes in list order and takes the name as it stands. Names that come from a
// caller and may not be normalised belong in FindFieldByGivenName.
Field* Database::FindField(TextPiece name) const {
  const uint32_t hash = HashedName::Hash(name, true);
  for (const auto& field : fields_) {
    if (field->GetName().GetHash() == hash) return field.get();
  }
  return nullptr;
}

Field* Database::FindFieldByGivenName(TextPiece name) const {
  // A name already in normal form is looked up directly, which saves building a normalised copy on
  // each access.
  if (IsNormalName(name, kMaxFieldNameLength, IsODBC())) return FindField(name);
  return FindField(NormaliseFieldNameFor(name));
}

// Adds to the in-memory list only; the checks for duplicates and existing records are in AddField.
// Answers null and adds nothing when no field can be made. The pointer answered refers to the
// field object itself, so it survives growth of the list but not RemoveField.
Field* Database::AppendField(const ZUVString& name, FieldDescriptor descriptor) {
  std::unique_ptr<Field> field = Field::Make(name, descriptor);
  if (!field) return nullptr;
  fields_.push_back(std::move(field));
  return fields_.back().get();
}

// Matches by object identity, and a pointer not in the list changes nothing. Erasing destroys the
// field, so the caller's pointer is dead afterwards.
void Database::RemoveField(const Field* field) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (it->get() == field) {
      fields_.erase(it);
      // The erase has invalidated the iterator, so the loop must not go on.
      return;
    }
  }
}

// Composes the description, then the field and the function where given, as in "...  Field:  Name
// Function:  Open". This text goes to errorText_ even without a log; the log line also gets the
// file.
void Database::SetRecordManagerError(int32_t code, int32_t systemError, const ZUVString& field,
                                     const ZUVString& operation) {
  ZUVString text = DescribeRecordManagerError(code, systemError);
  if (!field.IsEmpty()) {
    text += "  Field:  ";
    text += field;
  }
  if (!operation.IsEmpty()) {
    text += "  Function:  ";
    text += operation;
  }
  errorText_ = text;
  if (log_ == nullptr) return;
  ZUVString line("DB: ");
  line += text;
  line += "  File:  ";
  // Folder and name are joined as they stand, with no separator put between them.
  line += folderPath_;
  line += name_.GetText();
  log_->Write(IsRecordManagerFailureLevel(code) ? kLogFailure : kLogError, line);
}

void Database::LogError(const ZUVString& message) {
  if (log_ != nullptr) log_->LogError(message);
}

void Database::Yield() {
  if (owner_ != nullptr) owner_->Yield();
}

// ---- field definitions ----------------------------------------------------

ResultCode Database::OpenDatabase(uint16_t mode) {
  // A second open is refused here, before the back end sees it.
  if (IsOpen()) return kMDbO;
  return backEnd_->OpenDatabase(*this, mode);
}

ResultCode Database::CloseDatabase() { return backEnd_->CloseDatabase(*this); }

// The checks run from the name to the stored data: an empty normalised name, then existing
// records, then a duplicate. Fields can be added only while the record count is 0. The back end
// receives the normalised name.
ResultCode Database::AddField(TextPiece name, FieldDescriptor descriptor) {
  const ZUVString normalised = NormaliseFieldNameFor(name);
  if (normalised.IsEmpty()) return kMInv;
  if (GetRecordCount() != 0) return kMIRq;
  if (FindField(normalised) != nullptr) return kMUnq;
  return backEnd_->AddField(*this, normalised, descriptor);
}

// Bound to an empty database like AddField, but whether the field exists is left to the back end
// to find out.
ResultCode Database::DeleteField(TextPiece name) {
  const ZUVString normalised = NormaliseFieldNameFor(name);
  if (normalised.IsEmpty()) return kMInv;
  if (GetRecordCount() != 0) return kMIRq;
  return backEnd_->DeleteField(*this, normalised);
}

uint32_t Database::GetFieldCount() const {
  const uint32_t count = uint32_t(fields_.size());
  if (IsODBC()) return count;
  // Outside ODBC the first entry of the list is not counted, so three entries answer 2. Testing
  // for less than 2 also keeps an empty list from wrapping below zero.
  return count < 2 ? 0 : count - 1;
}

void Database::GetFieldInfo(uint32_t index, ZUVString* name, FieldDescriptor* descriptor) const {
  // Skips the uncounted first entry: outside ODBC, index 0 means entry 1.
  const uint32_t entry = IsODBC() ? index : index + 1;
  // The index itself is tested as well as the entry, since index 0xFFFFFFFF plus 1 would wrap to
  // entry 0. Out of range gives an empty name and descriptor 0; either output may be null.
  if (index >= GetFieldCount() || entry >= fields_.size()) {
    if (name) name->Clear();
    if (descriptor) *descriptor = 0;
    return;
  }
  if (name) *name = fields_[entry]->GetName().GetText();
  if (descriptor) *descriptor = fields_[entry]->GetDescriptor();
}

FieldDescriptor Database::GetFieldType(TextPiece name) const {
  const Field* field = FindFieldByGivenName(name);
  return field ? field->GetDescriptor() : 0;
}

// ---- values -----------------------------------------------------------------

namespace {

bool IsTextBuffer(uint32_t bufferType) {
  return bufferType == kBufferCountedText || bufferType == kBufferTerminatedText;
}

// SetFieldValue and GetFieldValue refuse other types through this test, so their final else
// branches can take the one type left over. A new buffer type needs a look at those branches too.
bool IsKnownBuffer(uint32_t bufferType) {
  return IsTextBuffer(bufferType) || bufferType == kBufferUnsigned || bufferType == kBufferSigned ||
         bufferType == kBufferDouble;
}

}  // namespace

// The field's kind picks the conversion, and the typed setter is then called with the field's own
// stored name, not the caller's spelling. The size counts only for counted texts. An unknown field
// answers kMITp, as an unknown buffer type does.
ResultCode Database::SetFieldValue(TextPiece name, const void* buffer, uint32_t size, uint32_t bufferType) {
  if (buffer == nullptr) return kMIPt;
  const Field* field = FindFieldByGivenName(name);
  if (field == nullptr || field->GetKind() == FieldKind::kNone) return kMITp;
  if (!IsKnownBuffer(bufferType)) return kMITp;
  const bool text = IsTextBuffer(bufferType);
  switch (field->GetKind()) {
    case FieldKind::kBoolean: {
      bool value;
      if (text) {
        // Only the words IsTrue knows count as true, so the text "2" gives false although the
        // integer 2 gives true.
        value = TextFromBuffer(buffer, size, bufferType).IsTrue();
      } else if (bufferType == kBufferDouble) {
        value = ReadDouble(buffer) != 0.0;
      } else {
        // Serves signed buffers too, because a test for nonzero does not depend on the sign.
        value = ReadUnsigned(buffer) != 0;
      }
      return SetBooleanValue(field->GetName().GetText(), value);
    }
    case FieldKind::kInteger: {
      int32_t value;
      if (text) {
        value = TextFromBuffer(buffer, size, bufferType).ToInteger();
      } else if (bufferType == kBufferDouble) {
        value = int32_t(TruncateDoubleToLow32(ReadDouble(buffer)));
      } else {
        // Unsigned buffers also come here and keep their bits: 4294967295 is stored as -1.
        value = ReadSigned(buffer);
      }
      return SetIntegerValue(field->GetName().GetText(), value);
    }
    case FieldKind::kUInteger: {
      uint32_t value;
      if (text) {
        // ToInteger wraps at 32 bits, so "4294967295" becomes -1 and the cast restores 4294967295.
        // The text "-1" ends up as the same value.
        value = uint32_t(TextFromBuffer(buffer, size, bufferType).ToInteger());
      } else if (bufferType == kBufferDouble) {
        value = TruncateDoubleToLow32(ReadDouble(buffer));
      } else {
        value = ReadUnsigned(buffer);
      }
      return SetUIntegerValue(field->GetName().GetText(), value);
    }
    case FieldKind::kFloat: {
      double value;
      if (text) {
        value = TextFromBuffer(buffer, size, bufferType).ToReal();
      } else if (bufferType == kBufferUnsigned) {
        // Signed and unsigned need separate branches here, as the same bits 0xFFFFFFFF mean
        // 4294967295.0 in one and -1.0 in the other.
        value = double(ReadUnsigned(buffer));
      } else if (bufferType == kBufferSigned) {
        value = double(ReadSigned(buffer));
      } else {
        value = ReadDouble(buffer);
      }
      return SetFloatValue(field->GetName().GetText(), value);
    }
    case FieldKind::kNumber: {
      // The same wide form that GetNumberValue answers; each buffer type is assigned to it
      // directly.
      Decimal value(75, 25);
      if (text) {
        value.Assign(TextFromBuffer(buffer, size, bufferType));
      } else if (bufferType == kBufferUnsigned) {
        value.Assign(ReadUnsigned(buffer));
      } else if (bufferType == kBufferSigned) {
        value.Assign(ReadSigned(buffer));
      } else {
        value.Assign(ReadDouble(buffer));
      }
      return SetNumberValue(field->GetName().GetText(), value);
    }
    case FieldKind::kText:
    case FieldKind::kLongText: {
      ZUVString value;
      if (text) {
        value = TextFromBuffer(buffer, size, bufferType);
      } else if (bufferType == kBufferUnsigned) {
        value = ZUVString::FromUnsigned(ReadUnsigned(buffer));
      } else if (bufferType == kBufferSigned) {
        value = ZUVString::FromSigned(ReadSigned(buffer));
      } else {
        value = FormatDouble(ReadDouble(buffer));
      }
      return SetTextValue(field->GetName().GetText(), value);
    }
    // Already refused at the top; the case only leads to the return below.
    case FieldKind::kNone:
      break;
  }
  return kMITp;
}

namespace {

// On entry *size is the room in the buffer, including the terminating 0. For "abc", a size of 3
// answers kMBtS, sets *size to 4 and writes nothing; a size of 4 copies the text and sets *size to
// 3. A caller that reuses the variable must therefore reset it before the next read.
ResultCode CopyTextOut(const ZUVString& text, void* buffer, uint32_t* size) {
  const uint32_t length = text.GetLength();
  if (*size < length + 1) {
    *size = length + 1;
    return kMBtS;
  }
  std::memcpy(buffer, text.GetCString(), length);
  static_cast<char*>(buffer)[length] = 0;
  *size = length;
  return kSuccess;
}

// Copied bytewise because the caller's buffer may have any alignment, as with the matching reads
// in buffer_reads.h.
void WriteUnsigned(void* buffer, uint32_t value) { std::memcpy(buffer, &value, sizeof value); }
void WriteSigned(void* buffer, int32_t value) { std::memcpy(buffer, &value, sizeof value); }
void WriteDouble(void* buffer, double value) { std::memcpy(buffer, &value, sizeof value); }

}  // namespace

// Reads the field in its own kind, prepares the requested form and writes it only at the end. The
// size is required for text buffers and is neither read nor changed for the numeric ones, which
// must have room for 4 bytes, or 8 for a double.
ResultCode Database::GetFieldValue(TextPiece name, void* buffer, uint32_t* size, uint32_t bufferType) {
  if (buffer == nullptr) return kMIPt;
  const Field* field = FindFieldByGivenName(name);
  if (field == nullptr || field->GetKind() == FieldKind::kNone) return kMUnF;
  if (!IsKnownBuffer(bufferType)) return kMITp;
  if (IsTextBuffer(bufferType) && size == nullptr) return kMIPt;
  // Only the form the buffer takes is made.
  const bool wantText = bufferType == kBufferCountedText || bufferType == kBufferTerminatedText;
  const bool wantUnsigned = bufferType == kBufferUnsigned;
  const bool wantSigned = bufferType == kBufferSigned;
  // Whatever remains is a double, which holds because IsKnownBuffer has already passed the type.
  const bool wantDouble = !wantText && !wantUnsigned && !wantSigned;
  ResultCode result = kSuccess;
  ZUVString text;
  uint32_t asUnsigned = 0;
  int32_t asSigned = 0;
  double asDouble = 0.0;
  switch (field->GetKind()) {
    case FieldKind::kBoolean: {
      bool value = false;
      result = GetBooleanValue(field->GetName().GetText(), &value);
      // "1" and "0" can be given back to SetFieldValue, where IsTrue reads them as true and false.
      if (wantText) text = value ? "1" : "0";
      asUnsigned = value ? 1 : 0;
      asSigned = value ? 1 : 0;
      asDouble = value ? 1.0 : 0.0;
      break;
    }
    case FieldKind::kInteger: {
      int32_t value = 0;
      result = GetIntegerValue(field->GetName().GetText(), &value);
      if (wantText) text = ZUVString::FromSigned(value);
      asUnsigned = uint32_t(value);
      asSigned = value;
      asDouble = double(value);
      break;
    }
    case FieldKind::kUInteger: {
      uint32_t value = 0;
      result = GetUIntegerValue(field->GetName().GetText(), &value);
      if (wantText) text = ZUVString::FromUnsigned(value);
      asUnsigned = value;
      asSigned = int32_t(value);
      asDouble = double(value);
      break;
    }
    case FieldKind::kFloat: {
      double value = 0.0;
      result = GetFloatValue(field->GetName().GetText(), &value);
      if (wantText) text = FormatDouble(value);
      asUnsigned = TruncateDoubleToLow32(value);
      // Derived from the unsigned form so both carry the same bits: -1.5 gives 0xFFFFFFFF and -1.
      asSigned = int32_t(asUnsigned);
      asDouble = value;
      break;
    }
    case FieldKind::kNumber: {
      // The cast relies on the kind just switched on. The shortcut below skips the typed getter,
      // so result keeps its initial kSuccess.
      const Decimal& stored = static_cast<const NumberField*>(field)->GetValue();
      if (wantText && stored.GetScale() <= 25) {
        // Within the wide form's places: the wide copy would read the same.
        text = stored.ToText();
        break;
      }
      Decimal value(75, 25);
      result = GetNumberValue(field->GetName().GetText(), &value);
      // The text is needed for a double as well, since the double is parsed from it a few lines
      // down.
      if (wantText || wantDouble) text = value.ToText();
      if (wantUnsigned) asUnsigned = value.ToUnsigned();
      if (wantSigned) asSigned = value.ToSigned();
      if (wantDouble) asDouble = std::strtod(text.GetCString(), nullptr);
      break;
    }
    case FieldKind::kText:
    case FieldKind::kLongText: {
      result = GetTextValue(field->GetName().GetText(), &text);
      if (wantUnsigned || wantSigned) {
        // Text with no number in it reads as 0. The unsigned form reuses the signed bits, so "-5"
        // gives 4294967291.
        asSigned = text.ToInteger();
        asUnsigned = uint32_t(asSigned);
      }
      if (wantDouble) asDouble = text.ToReal();
      break;
    }
    case FieldKind::kNone:
      return kMUnF;
  }
  // A failed read leaves the caller's buffer untouched.
  if (result != kSuccess) return result;
  switch (bufferType) {
    case kBufferCountedText:
    case kBufferTerminatedText:
      return CopyTextOut(text, buffer, size);
    case kBufferUnsigned:
      WriteUnsigned(buffer, asUnsigned);
      return kSuccess;
    case kBufferSigned:
      WriteSigned(buffer, asSigned);
      return kSuccess;
    // Only kBufferDouble can arrive here.
    default:
      WriteDouble(buffer, asDouble);
      return kSuccess;
  }
}

// Common lookup of the typed accessors. The name must already be normalised, because FindField is
// used directly. Every path sets *result, which is why the accessors can declare theirs without a
// value. A failure answers null and leaves the name in errorText_; success does not clear an older
// text there.
Field* Database::FieldForTyped(TextPiece name, FieldKind kind, ResultCode* result) {
  Field* field = FindField(name);
  if (field == nullptr) {
    errorText_ = ZUVString(name);
    *result = kMNtF;
    return nullptr;
  }
  const FieldKind actual = field->GetKind();
  // A request for kText also accepts a kLongText field; any other kind has to match exactly.
  const bool textual = kind == FieldKind::kText && (actual == FieldKind::kText || actual == FieldKind::kLongText);
  if (actual != kind && !textual) {
    errorText_ = ZUVString(name);
    *result = kMITp;
    return nullptr;
  }
  *result = kSuccess;
  return field;
}

// Pattern of the typed setters: change the field when name and kind fit, otherwise answer
// FieldForTyped's code and change nothing. The back end is not called.
ResultCode Database::SetBooleanValue(TextPiece name, bool value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kBoolean, &result)) {
    static_cast<BooleanField*>(field)->SetValue(value);
  }
  return result;
}

ResultCode Database::SetIntegerValue(TextPiece name, int32_t value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kInteger, &result)) {
    static_cast<IntegerField*>(field)->SetValue(value);
  }
  return result;
}

ResultCode Database::SetUIntegerValue(TextPiece name, uint32_t value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kUInteger, &result)) {
    static_cast<UIntegerField*>(field)->SetValue(value);
  }
  return result;
}

ResultCode Database::SetFloatValue(TextPiece name, double value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kFloat, &result)) {
    static_cast<FloatField*>(field)->SetValue(value);
  }
  return result;
}

ResultCode Database::SetNumberValue(TextPiece name, const Decimal& value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kNumber, &result)) {
    static_cast<NumberField*>(field)->SetValue(value);
  }
  return result;
}

ResultCode Database::SetTextValue(TextPiece name, const ZUVString& value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kText, &result)) {
    // Also reached for kLongText fields, so those must be TextField objects too for this cast to
    // hold.
    static_cast<TextField*>(field)->SetValue(value);
  }
  return result;
}

// Pattern of the typed getters: on failure *value is not written, so callers that look at it
// regardless must give it a starting value.
ResultCode Database::GetBooleanValue(TextPiece name, bool* value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kBoolean, &result)) {
    *value = static_cast<BooleanField*>(field)->GetValue();
  }
  return result;
}

ResultCode Database::GetIntegerValue(TextPiece name, int32_t* value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kInteger, &result)) {
    *value = static_cast<IntegerField*>(field)->GetValue();
  }
  return result;
}

ResultCode Database::GetUIntegerValue(TextPiece name, uint32_t* value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kUInteger, &result)) {
    *value = static_cast<UIntegerField*>(field)->GetValue();
  }
  return result;
}

ResultCode Database::GetFloatValue(TextPiece name, double* value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kFloat, &result)) {
    *value = static_cast<FloatField*>(field)->GetValue();
  }
  return result;
}

ResultCode Database::GetNumberValue(TextPiece name, Decimal* value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kNumber, &result)) {
    Decimal wide(75, 25);
    // Goes through text to bring the field's value into the wide form, so callers get one form
    // whatever scale the field was defined with.
    wide.Assign(static_cast<NumberField*>(field)->GetValue().ToText());
    *value = wide;
  }
  return result;
}

ResultCode Database::GetTextValue(TextPiece name, ZUVString* value) {
  ResultCode result;
  if (Field* field = FieldForTyped(name, FieldKind::kText, &result)) {
    *value = static_cast<TextField*>(field)->GetValue();
  }
  return result;
}

// ---- records and searches -------------------------------------------------------

ResultCode Database::ClearRecord() {
  // Empties the values but keeps the field definitions, and does not touch stored records.
  for (auto& field : fields_) field->ClearValue();
  return kSuccess;
}

ResultCode Database::AddNewRecord() { return backEnd_->AddNewRecord(*this); }

ResultCode Database::UpdateRecord() { return backEnd_->UpdateRecord(*this); }

// Only a null id is refused here; how size and bufferType are read is up to the back end.
ResultCode Database::DeleteRecordByID(const void* id, uint32_t size, uint32_t bufferType) {
  if (id == nullptr) return kMIPt;
  return backEnd_->DeleteRecordByID(*this, id, size, bufferType);
}

ResultCode Database::DeleteAllRecords() { return backEnd_->DeleteAllRecords(*this); }

uint32_t Database::GetRecordCount() { return backEnd_->GetRecordCount(*this); }

ResultCode Database::ExecuteSearch(TextPiece text) {
  // The old search is dropped before the new text is parsed, so after a syntax error no earlier
  // results remain to be taken for the new ones.
  backEnd_->ClearSearch(*this);
  ParsedSearch search;
  ZUVString errorText;
  const ResultCode parsed = ParseSearchText(text, !IsODBC(), &search, &errorText);
  if (parsed != kSuccess) {
    // Only a parsing failure is recorded here; for later failures this method just passes on the
    // back end's code.
    errorText_ = errorText;
    return parsed;
  }
  return backEnd_->ExecuteSearch(*this, search);
}

ResultCode Database::ClearSearch() { return backEnd_->ClearSearch(*this); }

uint32_t Database::GetResultCount() { return backEnd_->GetResultCount(*this); }

ResultCode Database::MoveToRecord(const void* id, uint32_t size, uint32_t bufferType) {
  if (id == nullptr) return kMIPt;
  return backEnd_->MoveToRecord(*this, id, size, bufferType);
}

ResultCode Database::Jump(uint32_t count) {
  // Moving by nothing succeeds without asking the back end, even if no search has been run.
  if (count == 0) return kSuccess;
  return backEnd_->Jump(*this, count);
}

ResultCode Database::SetLockStatus(uint16_t lockType) { return backEnd_->SetLockStatus(*this, lockType); }

ResultCode Database::Export(const ZUVString& path, const ZUVString& fieldList, uint32_t* recordCount) {
  return ExportDatabase(*this, path, fieldList, recordCount);
}

ResultCode Database::Import(const ZUVString& path, uint32_t* recordCount) {
  return ImportDatabase(*this, path, recordCount);
}

}  // namespace zuv
