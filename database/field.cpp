/*
 * Maps the type codes of field descriptors, the system's own and the ODBC ones, to a small set of
 * kinds and builds the field object for a kind. The factory and the base constructor both go
 * through this mapping, so a new type code needs an entry there before a field can be made for it.
 * Number fields take their decimal places from the descriptor and bring incoming values to
 * precision 50 at that scale.
 */
#include "database/field.h"

#include <algorithm>

namespace zuv {

FieldKind KindOfTypeCode(uint32_t typeCode) {
  switch (typeCode) {
    case kTypeBoolean:
    case kTypeSQLBit:
      return FieldKind::kBoolean;
    case kTypeInteger:
    case kTypeSQLInteger:
    case kTypeSQLSmallInt:
    case kTypeSQLTinyInt:
      return FieldKind::kInteger;
    case kTypeUInteger:
      return FieldKind::kUInteger;
    case kTypeFloat:
    case kTypeSQLDecimal:
    case kTypeSQLFloat:
    case kTypeSQLReal:
    case kTypeSQLDouble:
      return FieldKind::kFloat;
    case kTypeNumber:
    case kTypeSQLNumeric:
    // A BigInt column can hold 64-bit values, which the int32_t of IntegerField could not take.
    case kTypeSQLBigInt:
      return FieldKind::kNumber;
    case kTypeText:
    case kTypeSQLChar:
    case kTypeSQLVarChar:
      return FieldKind::kText;
    case kTypeLongText:
    case kTypeSQLLongVarChar:
      return FieldKind::kLongText;
    default:
      return FieldKind::kNone;
  }
}

Field::Field(const ZUVString& name, FieldDescriptor descriptor)
    : name_(name, true), descriptor_(descriptor), kind_(KindOf(descriptor)) {}

Field::~Field() = default;

void Field::SetIndexNumber(int32_t number) {
  indexNumber_ = number;
  if (number != 0) {
    descriptor_ |= kFieldIndexed;
  } else {
    descriptor_ &= ~kFieldIndexed;
  }
}

std::unique_ptr<Field> Field::Make(const ZUVString& name, FieldDescriptor descriptor) {
  switch (KindOf(descriptor)) {
    case FieldKind::kBoolean: return std::make_unique<BooleanField>(name, descriptor);
    case FieldKind::kInteger: return std::make_unique<IntegerField>(name, descriptor);
    case FieldKind::kUInteger: return std::make_unique<UIntegerField>(name, descriptor);
    case FieldKind::kFloat: return std::make_unique<FloatField>(name, descriptor);
    case FieldKind::kNumber: return std::make_unique<NumberField>(name, descriptor);
    case FieldKind::kText: return std::make_unique<TextField>(name, descriptor);
    case FieldKind::kLongText: return std::make_unique<LongTextField>(name, descriptor);
    case FieldKind::kNone: break;
  }
  return nullptr;
}

namespace {
// Decimal places of a Number field within the decimal type's limits.
int32_t PlacesOf(const Field& field) {
  // BIGINT columns keep no places; others carry them in the size bits.
  if (TypeCodeOf(field.GetDescriptor()) == kTypeSQLBigInt) return 0;
  return int32_t(std::min<uint32_t>(field.GetSize(), 50));
}
}  // namespace

// The base class is constructed before value_, so PlacesOf can already read the descriptor from
// *this.
NumberField::NumberField(const ZUVString& name, FieldDescriptor descriptor)
    : Field(name, descriptor), value_(50, PlacesOf(*this)) {
  value_.Assign(int32_t(0));
}

void NumberField::ClearValue() {
  // The value is built again so that a scale changed through SetDescriptor takes effect.
  value_ = Decimal(50, PlacesOf(*this));
  value_.Assign(int32_t(0));
}

void NumberField::SetValue(const Decimal& value) {
  const int32_t places = PlacesOf(*this);
  // A value of the stored form already (as read from a record) is taken as it
  // is: rounding it through the wider form gives it back unchanged.
  if (value.GetPrecision() == 50 && value.GetScale() == places && places <= 25) {
    value_ = value;
    return;
  }
  // The value goes through its text into a form with 25 places, is rounded there and then read
  // into the stored form. With 2 places, 3.14159 is stored as 3.14.
  Decimal reduced(75, 25);
  reduced.Assign(value.ToText());
  reduced.Round(places);
  Decimal stored(50, places);
  stored.Assign(reduced.ToText());
  value_ = stored;
}

}  // namespace zuv
