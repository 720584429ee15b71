// Field: one entry of a database's field list, which is also its record
// buffer. The subclasses hold one value of their kind. Fields belong to one
// Database and are used by the thread that uses it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/exceptions.h"
#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "database/field_types.h"
#include "support/decimal.h"

namespace zuv {

class Field : public ZUVObject {
 public:
  Field(const ZUVString& name, FieldDescriptor descriptor);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
  virtual ~Field();

  // Sets the value to its empty state.
  virtual void ClearValue() = 0;

  const HashedName& GetName() const { return name_; }
  FieldDescriptor GetDescriptor() const { return descriptor_; }
  void SetDescriptor(FieldDescriptor descriptor) {
    descriptor_ = descriptor;
    kind_ = KindOf(descriptor);
  }
  FieldKind GetKind() const { return kind_; }
  uint32_t GetSize() const { return SizeOf(descriptor_); }
  bool IsIndexed() const { return (descriptor_ & kFieldIndexed) != 0; }
  bool IsUnique() const { return (descriptor_ & kFieldUnique) != 0; }

  // The record manager's index number of the index serving this field. A
  // non-zero number also sets the indexed bit; zero clears it.
  int32_t GetIndexNumber() const { return indexNumber_; }
  void SetIndexNumber(int32_t number);
  // Byte position of the value in the fixed part of an internal record.
  uint32_t GetRecordOffset() const { return recordOffset_; }
  void SetRecordOffset(uint32_t offset) { recordOffset_ = offset; }

  // A new field of the subclass the type code picks; null for a code
  // without support.
  static std::unique_ptr<Field> Make(const ZUVString& name, FieldDescriptor descriptor);

 private:
  HashedName name_;
  FieldDescriptor descriptor_;
  FieldKind kind_;  // of descriptor_'s type code
  int32_t indexNumber_ = 0;
  uint32_t recordOffset_ = 0;
};

class BooleanField : public Field {
 public:
  using Field::Field;
  void ClearValue() override { value_ = false; }
  bool GetValue() const { return value_; }
  void SetValue(bool value) { value_ = value; }

 private:
  bool value_ = false;
};

class IntegerField : public Field {
 public:
  using Field::Field;
  void ClearValue() override { value_ = 0; }
  int32_t GetValue() const { return value_; }
  void SetValue(int32_t value) { value_ = value; }

 private:
  int32_t value_ = 0;
};

class UIntegerField : public Field {
 public:
  using Field::Field;
  void ClearValue() override { value_ = 0; }
  uint32_t GetValue() const { return value_; }
  void SetValue(uint32_t value) { value_ = value; }

 private:
  uint32_t value_ = 0;
};

class FloatField : public Field {
 public:
  using Field::Field;
  void ClearValue() override { value_ = 0.0; }
  double GetValue() const { return value_; }
  void SetValue(double value) { value_ = value; }

 private:
  double value_ = 0.0;
};

// Holds a decimal of precision 50 with the field's decimal places as scale.
class NumberField : public Field {
 public:
  NumberField(const ZUVString& name, FieldDescriptor descriptor);
  void ClearValue() override;
  const Decimal& GetValue() const { return value_; }
  // The value reduced to the field's decimal places.
  void SetValue(const Decimal& value);

 private:
  Decimal value_;
};

class TextField : public Field {
 public:
  using Field::Field;
  void ClearValue() override { value_.Clear(); }
  const ZUVString& GetValue() const { return value_; }
  void SetValue(const ZUVString& value) { value_ = value; }
  // The same from borrowed bytes, reusing the value's storage when it can.
  void AssignValue(TextPiece value) { value_.Assign(value); }

 private:
  ZUVString value_;
};

class LongTextField : public TextField {
 public:
  using TextField::TextField;
};

}  // namespace zuv
