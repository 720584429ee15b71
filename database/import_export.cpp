/*
 * Writes a database to a tab-separated text file and reads such a file back. An export writes a
 * header line, a layout line and then one line per record, with the values coming through the back
 * end's AppendExportField. An import reads the layout first, creates the fields when the database
 * has fewer than two or checks a typed layout against the existing ones, and then fills and adds
 * one record per line. The header line also decides whether backslash escapes in texts are decoded
 * on import.
 */
#include "database/import_export.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "core/split_text.h"
#include "database/database.h"
#include "database/database_back_end.h"
#include "database/database_owner.h"
#include "database/field.h"
#include "database/number_text.h"
#include "support/text_codecs.h"
#include "support/zuv_file.h"
#include "support/zuv_file_spec.h"

namespace zuv {

namespace {

// The writer hands its buffer to the file once it holds at least this many bytes; a longer line is
// not split.
constexpr uint32_t kWriteChunk = 65536;
constexpr uint32_t kDisplayCallTraceFlags = 36;

// The letters of a type code; empty when it has none.
ZUVString TypeLetters(FieldDescriptor descriptor) {
  const uint32_t size = SizeOf(descriptor);
  // BigInt gets the letter of an integer although its field kind is Number; AppendExportValue uses
  // no decimal places for it, so the text fits that letter. A size follows only for numbers and
  // texts: a Number with 2 places gives "N,2", a Text of 25 bytes "T,25".
  switch (TypeCodeOf(descriptor)) {
    case kTypeBoolean:
    case kTypeSQLBit:
      return "B";
    case kTypeInteger:
    case kTypeSQLInteger:
    case kTypeSQLSmallInt:
    case kTypeSQLBigInt:
    case kTypeSQLTinyInt:
      return "I";
    case kTypeUInteger:
      return "U";
    case kTypeFloat:
    case kTypeSQLDecimal:
    case kTypeSQLFloat:
    case kTypeSQLReal:
    case kTypeSQLDouble:
      return "F";
    case kTypeNumber:
    case kTypeSQLNumeric:
      return ZUVString("N,") + ZUVString::FromUnsigned(size);
    case kTypeText:
    case kTypeSQLChar:
    case kTypeSQLVarChar:
      return ZUVString("T,") + ZUVString::FromUnsigned(size);
    case kTypeLongText:
    case kTypeSQLLongVarChar:
      return "L";
    default:
      return ZUVString();
  }
}

// A raw tab would start a new column and a raw CR or LF a new line, and the backslash introduces
// the escapes themselves, so a text with one of these has to be escaped.
bool NeedsEscape(std::string_view text) {
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == '\\') return true;
  }
  return false;
}

}  // namespace

void AppendExportText(TextPiece text, ZUVString* line) {
  if (!NeedsEscape(std::string_view(text.data(), text.size()))) {
    *line += text;
    return;
  }
  // Escaping works in place and so needs a copy of the borrowed bytes; texts without special
  // characters skip it.
  ZUVString escaped(text);
  BackslashEscape(&escaped);
  *line += escaped;
}

void AppendExportInteger(int64_t value, ZUVString* line) {
  // Subtracting as unsigned also works for the lowest int64_t, where -value would overflow: the
  // magnitude is then 9223372036854775808.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  const bool negative = value < 0;
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  // The digits come out last to first, so the buffer is filled backwards. The loop body runs once
  // even for 0, which gives "0". The longest result has 19 digits and a sign and fits the 24
  // characters.
  do {
    *--at = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--at = '-';
  *line += TextPiece(at, uint32_t(end - at));
}

void AppendExportValue(const Field& field, ZUVString* line) {
  switch (field.GetKind()) {
    case FieldKind::kBoolean:
      *line += static_cast<const BooleanField&>(field).GetValue() ? "T" : "F";
      return;
    case FieldKind::kInteger: {
      AppendExportInteger(static_cast<const IntegerField&>(field).GetValue(), line);
      return;
    }
    case FieldKind::kUInteger:
      // Widening to int64_t keeps the whole unsigned range: 4294967295 is written without a sign.
      AppendExportInteger(static_cast<const UIntegerField&>(field).GetValue(), line);
      return;
    case FieldKind::kFloat:
      *line += FormatDouble(static_cast<const FloatField&>(field).GetValue());
      return;
    case FieldKind::kNumber: {
      const bool bigint = TypeCodeOf(field.GetDescriptor()) == kTypeSQLBigInt;
      const Decimal& stored = static_cast<const NumberField&>(field).GetValue();
      const int32_t places = bigint ? 0 : int32_t(std::min<uint32_t>(field.GetSize(), 50));
      // Already of the exported form: reading its text again gives it back.
      if (stored.GetPrecision() == 50 && stored.GetScale() == places) {
        AppendNumberText(stored.GetPacked(), line);
        return;
      }
      // A value of another form is read again at precision 50 and the field's places, so its text
      // has the scale that the layout item states.
      Decimal value(50, places);
      value.Assign(stored.ToText());
      *line += value.ToText();
      return;
    }
    case FieldKind::kText:
    case FieldKind::kLongText:
      AppendExportText(static_cast<const TextField&>(field).GetValue(), line);
      return;
    case FieldKind::kNone:
      return;
  }
}

namespace {

// Collects lines in memory and writes them in large blocks. Line reports nothing: a failed write
// is remembered in ok_ and comes out of the final Flush. That call is required, as the destructor
// does not write what is still pending.
class ExportWriter {
 public:
  explicit ExportWriter(std::unique_ptr<ZUVFile> file) : file_(std::move(file)) { pending_.Reserve(kWriteChunk + 1024); }
  void Line(const ZUVString& text) {
    pending_ += text;
    pending_ += "\r\n";
    if (pending_.GetLength() >= kWriteChunk) Flush();
  }
  bool Flush() {
    const uint32_t length = pending_.GetLength();
    const bool written = file_->Write(length, pending_.GetCString()) == length;
    // The pending text is dropped even after a failed write, so the buffer does not keep growing.
    pending_.SetLength(0);
    ok_ = ok_ && written;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<ZUVFile> file_;
  ZUVString pending_;
  bool ok_ = true;
};

}  // namespace

// Builds an item such as "(T,25,X,Q)City", the form ParseTypedItem reads. For a type without
// letters the item is still built, but the result is false.
bool ExportLayoutItem(uint32_t descriptor, const ZUVString& name, ZUVString* item) {
  const ZUVString letters = TypeLetters(descriptor);
  *item = "(";
  *item += letters;
  if (descriptor & kFieldIndexed) *item += ",X";
  if (descriptor & kFieldUnique) *item += ",Q";
  *item += ")";
  *item += name;
  return !letters.IsEmpty();
}

// The columns are resolved before the file is touched, so an unknown field name leaves an existing
// file at the path in place. With an empty list the columns are the database's fields in their
// order, without the ID.
ResultCode ExportDatabase(Database& db, const ZUVString& path, const ZUVString& fieldList, uint32_t* recordCount) {
  uint32_t written = 0;
  if (recordCount) *recordCount = 0;
  std::vector<const Field*> columns;
  if (!fieldList.IsEmpty()) {
    const SplitText names(fieldList, ",");
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
      ZUVString name = names.GetPiece(i);
      name.Trim();
      const Field* field = db.FindField(db.NormaliseFieldNameFor(name));
      if (field == nullptr) {
        db.SetErrorText(name);
        return kMNtF;
      }
      columns.push_back(field);
    }
  } else {
    const uint32_t idHash = HashedName::Hash(kUniqueIDFieldName, true);
    for (const auto& field : db.Fields()) {
      if (field->GetName().GetHash() != idHash) columns.push_back(field.get());
    }
  }
  std::unique_ptr<ZUVFile> file;
  try {
    const ZUVFileSpecification spec(path);
    // An existing file is removed first, so the export does not mix with old content.
    if (spec.Exists()) spec.Delete();
    if (ZUVFileSpecification::CreateFile(spec)) file = ZUVFile::Open(spec, kFileModeWriteOnly);
  } catch (const ZUVFileSystemItem::IsNotAFile&) {
    file.reset();
  }
  if (!file) {
    db.SetErrorText("Failed to open export file.");
    return kMOpF;
  }
  ResultCode result = kSuccess;
  ExportWriter writer(std::move(file));
  writer.Line(kExportHeaderLine);
  ZUVString layout;
  for (size_t i = 0; i < columns.size(); ++i) {
    ZUVString item;
    if (!ExportLayoutItem(columns[i]->GetDescriptor(), columns[i]->GetName().GetText(), &item)) {
      db.SetErrorText("ODBC: There are fields in this database that are types not supported by ZUV.");
      // The export goes on after an unsupported field. This code is returned at the end unless the
      // record walk fails with a code of its own.
      result = kMUnF;
    }
    if (i > 0) layout += "\t";
    layout += item;
  }
  writer.Line(layout);
  ZUVString line;
  line.Reserve(1024);
  DatabaseBackEnd& backEnd = db.GetBackEnd();
  // The back end calls this function once per record and also formats the values, so it can write
  // them from its own stored form. written counts the lines handed to the writer, including those
  // before a walk fails.
  const ResultCode walked = backEnd.ForEachExportRecord(db, [&] {
    if (written % 500 == 0) db.Yield();
    // One buffer serves all records; only its length is reset.
    line.SetLength(0);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += "\t";
      backEnd.AppendExportField(db, *columns[i], &line);
    }
    writer.Line(line);
    ++written;
  });
  if (walked != kSuccess) result = walked;
  // The last Flush writes what is pending and also reports a failed write of an earlier block. An
  // error from the layout or the walk takes precedence over it.
  if (!writer.Flush() && result == kSuccess) {
    db.SetErrorText("Failed to write export file.");
    result = kMOpF;
  }
  if (recordCount) *recordCount = written;
  return result;
}

namespace {

// One column of the file's layout line. letter and size stay 0 when the layout has names only.
struct ImportColumn {
  ZUVString name;
  char letter = 0;
  uint32_t size = 0;
  bool indexed = false;
  bool unique = false;
};

// One item of a typed layout; false when it is malformed.
bool ParseTypedItem(const ZUVString& item, ImportColumn* column) {
  uint32_t open = 0;
  uint32_t close = 0;
  // Takes "(N,2,X)Price" apart: inside is "N,2,X", the size is the text from index 2 up to the
  // next comma, here 2, and the name is what follows the parenthesis. Empty parentheses, or N or T
  // with nothing after the letter, make the item malformed.
  if (!item.Find('(', &open) || !item.Find(')', &close, open) || close <= open + 1) return false;
  column->letter = char(kUpperCaseMap[uint8_t(item.GetChar(open + 1))]);
  const ZUVString inside = item.Substring(open + 1, close - open - 1);
  if (column->letter == 'N' || column->letter == 'T') {
    uint32_t end = 0;
    if (!inside.Find(',', &end, 2)) end = inside.GetLength();
    if (inside.GetLength() < 2) return false;
    column->size = uint32_t(std::max(0, inside.Substring(2, end - 2).ToInteger()));
  }
  // Only a letter directly after a comma counts as a flag, so the type letter at index 0 is not
  // taken for one. Q sets both flags, since uniqueness is enforced through an index.
  for (uint32_t i = 0; i + 1 < inside.GetLength(); ++i) {
    if (inside.GetChar(i) != ',') continue;
    const char flag = char(kUpperCaseMap[uint8_t(inside.GetChar(i + 1))]);
    if (flag == 'X') column->indexed = true;
    if (flag == 'Q') column->indexed = column->unique = true;
  }
  column->name = item.Substring(close + 1);
  return true;
}

uint32_t TypeCodeOfLetter(char letter) {
  switch (letter) {
    case 'B': return kTypeBoolean;
    case 'I': return kTypeInteger;
    case 'U': return kTypeUInteger;
    case 'F': return kTypeFloat;
    case 'N': return kTypeNumber;
    case 'T': return kTypeText;
    case 'L': return kTypeLongText;
    // 0 is none of the type codes, so the caller can use it to refuse the layout.
    default: return 0;
  }
}

// Tells which column types of an existing database can take the values of a layout letter. Signed
// and unsigned integers are treated alike, and the numeric letters also accept several ODBC
// numeric and floating types, since values arrive as text and are converted by the field's own
// kind.
bool IsCompatible(char letter, uint32_t code) {
  switch (letter) {
    case 'B':
      return code == kTypeBoolean || code == kTypeSQLBit;
    case 'I':
    case 'U':
      return code == kTypeInteger || code == kTypeUInteger || code == kTypeSQLNumeric ||
             code == kTypeSQLDecimal || code == kTypeSQLInteger || code == kTypeSQLFloat ||
             code == kTypeSQLReal || code == kTypeSQLDouble || code == kTypeSQLBigInt;
    case 'F':
      return code == kTypeFloat || code == kTypeSQLNumeric || code == kTypeSQLDecimal ||
             code == kTypeSQLFloat || code == kTypeSQLReal || code == kTypeSQLDouble;
    case 'N':
      return code == kTypeNumber || code == kTypeSQLNumeric || code == kTypeSQLDecimal ||
             code == kTypeSQLFloat || code == kTypeSQLReal || code == kTypeSQLDouble;
    case 'T':
      return code == kTypeText || code == kTypeSQLChar || code == kTypeSQLVarChar || code == kTypeSQLLongVarChar;
    case 'L':
      return code == kTypeLongText || code == kTypeSQLChar || code == kTypeSQLVarChar ||
             code == kTypeSQLLongVarChar;
    default:
      return false;
  }
}

// Letter case does not matter. A text outside the list, including the empty one, counts as false.
bool IsImportTruth(const ZUVString& value) {
  static constexpr const char* kTruths[] = {"T", "TRUE", "1", "Y", "YES"};
  for (const char* truth : kTruths) {
    if (value.EqualsIgnoreCase(truth)) return true;
  }
  return false;
}

// The places a Number field keeps its values with when they are at most 25
// (its stored form then takes a decimal of precision 50 and those places as
// it is); -1 otherwise.
int32_t ImportPlaces(const Field& field) {
  if (TypeCodeOf(field.GetDescriptor()) == kTypeSQLBigInt) return 0;
  return field.GetSize() <= 25 ? int32_t(field.GetSize()) : -1;
}

// Whether text is "-"? 1-20 digits, then maybe "." and 1 to places digits,
// with a digit other than 0: a value that reading at precision 75, scale 25
// and reducing to places keeps exactly, as reading it at precision 50 and
// those places does.
bool IsPlainDecimal(const ZUVString& text, uint32_t places) {
  // With 2 places, "-12.50" passes: two integer digits, two fraction digits and a digit other than
  // 0. "12.505" has too many fraction digits, and "12.", ".5" and "0.00" fail too; SetImportValue
  // reads those through the wider form.
  const std::string_view view = text.View();
  size_t at = view.size() > 0 && view[0] == '-' ? 1 : 0;
  bool nonZero = false;
  const size_t integerStart = at;
  while (at < view.size() && view[at] >= '0' && view[at] <= '9') nonZero |= view[at++] != '0';
  const size_t integerDigits = at - integerStart;
  if (integerDigits == 0 || integerDigits > 20) return false;
  if (at == view.size()) return nonZero;
  if (view[at] != '.') return false;
  const size_t fractionStart = ++at;
  while (at < view.size() && view[at] >= '0' && view[at] <= '9') nonZero |= view[at++] != '0';
  const size_t fractionDigits = at - fractionStart;
  return at == view.size() && fractionDigits >= 1 && fractionDigits <= places && nonZero;
}

// field: the column's field; null for a column the database does not have.
void SetImportValue(Database& db, const Field* field, const ZUVString& value, bool unescape) {
  if (field == nullptr) return;
  const ZUVString& fieldName = field->GetName().GetText();
  switch (field->GetKind()) {
    case FieldKind::kBoolean: db.SetBooleanValue(fieldName, IsImportTruth(value)); break;
    case FieldKind::kInteger: db.SetIntegerValue(fieldName, value.ToInteger()); break;
    case FieldKind::kUInteger: db.SetUIntegerValue(fieldName, uint32_t(value.ToInteger())); break;
    case FieldKind::kFloat: db.SetFloatValue(fieldName, value.ToReal()); break;
    case FieldKind::kNumber: {
      const int32_t places = ImportPlaces(*field);
      if (places >= 0 && IsPlainDecimal(value, uint32_t(places))) {
        // Exact in either form: read straight into the field's own.
        Decimal number(50, places);
        number.Assign(value);
        db.SetNumberValue(fieldName, number);
        break;
      }
      // Up to 25 places are kept here, so that reducing to the field's places starts from the
      // fuller value.
      Decimal number(75, 25);
      number.Assign(value);
      db.SetNumberValue(fieldName, number);
      break;
    }
    case FieldKind::kText:
    case FieldKind::kLongText: {
      ZUVString text = value;
      // Texts from a file without the header line keep their backslashes as they are.
      if (unescape) BackslashUnescape(&text, false);
      db.SetTextValue(fieldName, text);
      break;
    }
    case FieldKind::kNone:
      break;
  }
}

// Reads the lines of a file through a buffer, as ZUVFile::ReadLine does:
// a line ends at CR, LF or CR LF; the empty text at the end of the file.
class LineReader {
 public:
  explicit LineReader(ZUVFile* file) : file_(file), offset_(file->GetPosition()) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  ZUVString ReadLine() {
    ZUVString line;
    for (;;) {
      // On the first call both positions are 0, which triggers the first read. At the end of the
      // file the text gathered so far is returned, so a last line without a line end is not lost.
      if (next_ == filled_ && !Fill()) return line;
      const char* start = buffer_.data() + next_;
      const char* end = buffer_.data() + filled_;
      const char* stop = start;
      while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
      line.Append(TextPiece(start, uint32_t(stop - start)));
      next_ += uint32_t(stop - start);
      // The chunk ended inside the line: its part is already appended, and the loop reads on.
      if (stop == end) continue;
      ++next_;
      // A CR can be the last byte of a chunk with its LF in the next. *stop has to be tested
      // before Fill, which overwrites the buffer and sets next_ to 0; buffer_[next_] is then the
      // first byte of the new chunk.
      if (*stop == '\r' && (next_ < filled_ || Fill()) && buffer_[next_] == '\n') ++next_;
      return line;
    }
  }

 private:
  static constexpr uint32_t kChunk = 65536;
  // Reads the next chunk; false at the end of the file.
  bool Fill() {
    buffer_.resize(kChunk);
    filled_ = file_->ReadAt(offset_, kChunk, buffer_.data());
    offset_ += filled_;
    next_ = 0;
    return filled_ > 0;
  }

  ZUVFile* const file_;
  uint64_t offset_;
  std::vector<char> buffer_;
  uint32_t filled_ = 0;
  uint32_t next_ = 0;
};

// With request 12, an action call named load.zuvmodule, the database Books and 500 records, the
// line starts "12  IMPORT   load  (Books) 500". The final line has a "*" after the count. A
// database without an owner shows nothing.
void ShowProgress(Database& db, uint32_t count, bool last) {
  DatabaseOwner* owner = db.GetOwner();
  if (owner == nullptr) return;
  const DatabaseCall* call = db.GetImportCall();
  ZUVString line = ZUVString::FromUnsigned(call ? call->GetRequestNumber() : 0);
  line += "  IMPORT   ";
  if (call != nullptr) {
    ZUVString name = call->GetCallName();
    // The extension ".zuvmodule" is 10 characters long.
    if (call->IsAction() && name.EndsWith(".zuvmodule", true)) name.RemoveLast(10);
    line += name;
  }
  line += "  (";
  line += db.GetName().GetText();
  line += ") ";
  line += ZUVString::FromUnsigned(count);
  if (last) line += "*";
  line += "  ";
  if (call != nullptr) line += call->GetServerVariable(MemoryOrderCode("VHst"));
  line += "  ";
  if (call != nullptr) line += call->GetServerVariable(MemoryOrderCode("ScrN"));
  owner->DisplayMessage(line, kDisplayCallTraceFlags);
}

}  // namespace

// Adds the file's records to those already present. A failure returns at once and leaves the
// fields and records added before it. An empty line ends the data just as the end of the file
// does.
ResultCode ImportDatabase(Database& db, const ZUVString& path, uint32_t* recordCount) {
  if (recordCount) *recordCount = 0;
  std::unique_ptr<ZUVFile> file;
  try {
    file = ZUVFile::Open(ZUVFileSpecification(path), kFileModeReadOnly);
  } catch (const ZUVFileSystemItem::IsNotAFile&) {
    file.reset();
  }
  if (!file) {
    db.SetErrorText("Failed to open import file.");
    return kMOpF;
  }
  LineReader reader(file.get());
  ZUVString line = reader.ReadLine();
  // The header line is optional; without it the first line is already the layout.
  const bool header = line.EqualsIgnoreCase(kExportHeaderLine);
  if (header) line = reader.ReadLine();
  if (line.IsEmpty()) {
    db.SetErrorText("Missing field layout.");
    return kMIFt;
  }
  const bool typed = line.StartsWith("(");
  std::vector<ImportColumn> columns;
  const SplitText items(line, "\t");
  for (uint32_t i = 0; i < items.GetCount(); ++i) {
    ZUVString item = items.GetPiece(i);
    item.Trim();
    ImportColumn column;
    if (typed) {
      if (!ParseTypedItem(item, &column)) {
        db.SetErrorText(item);
        return kMIFt;
      }
    } else {
      column.name = item;
    }
    columns.push_back(column);
  }
  // A database with fewer than two fields has none to match the columns to, so the layout has to
  // supply the types and sizes from which they are created.
  if (db.Fields().size() < 2) {
    if (!typed) {
      db.SetErrorText("Required field layout information not found in import file.");
      return kMIFt;
    }
    for (const ImportColumn& column : columns) {
      const uint32_t code = TypeCodeOfLetter(column.letter);
      if (code == 0) {
        db.SetErrorText(column.name);
        return kMIFt;
      }
      FieldDescriptor descriptor = MakeDescriptor(code, column.size);
      if (column.indexed) descriptor |= kFieldIndexed;
      if (column.unique) descriptor |= kFieldUnique;
      const ResultCode added = db.AddField(column.name, descriptor);
      if (added != kSuccess) return added;
    }
  } else if (typed) {
    bool compatible = true;
    for (const ImportColumn& column : columns) {
      // A column that the database lacks is no mismatch; its values are skipped later.
      const Field* field = db.FindField(db.NormaliseFieldNameFor(column.name));
      if (field != nullptr && !IsCompatible(column.letter, TypeCodeOf(field->GetDescriptor()))) compatible = false;
    }
    if (!compatible) {
      db.SetErrorText("Field types in database do not match field layout information in import file.");
      return kMIFt;
    }
  }
  std::vector<const Field*> targets;
  // Columns are matched to fields once, and only after AddField has run, so that new fields are
  // found. A null entry marks a column to skip.
  for (const ImportColumn& column : columns) targets.push_back(db.FindField(db.NormaliseFieldNameFor(column.name)));
  uint32_t count = 0;
  for (line = reader.ReadLine(); !line.IsEmpty(); line = reader.ReadLine()) {
    ++count;
    if (recordCount) *recordCount = count;
    // Fields without a column, or without a value on a short line, stay cleared instead of keeping
    // the previous record's values.
    db.ClearRecord();
    const SplitText values(line, "\t");
    // Values beyond the columns of the layout are ignored.
    for (uint32_t i = 0; i < values.GetCount() && i < columns.size(); ++i) {
      SetImportValue(db, targets[i], values.GetPiece(i), header);
    }
    const ResultCode added = db.AddNewRecord();
    if (added != kSuccess) {
      // The error text becomes the number of the failing record, counted from 1. If the third
      // record fails, it is "3", recordCount is 3 and two records have been added.
      db.SetErrorText(ZUVString::FromUnsigned(count));
      return added;
    }
    for (int i = 0; i < 100; ++i) db.Yield();
    if (count % 500 == 0) ShowProgress(db, count, false);
  }
  if (count > 0) ShowProgress(db, count, true);
  return kSuccess;
}

}  // namespace zuv
