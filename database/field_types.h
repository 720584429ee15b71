// The shared vocabulary of the database system: the 32-bit field descriptor
// with its type codes and flags, the buffer types through which modules pass
// values, the lock types, and the fixed names and file extensions. Plain
// constants and pure functions; usable from any thread.
#pragma once

#include <cstdint>

namespace zuv {

using FieldDescriptor = uint32_t;

// Descriptor bits.
constexpr FieldDescriptor kFieldSizeMask = 0x0000FFFF;
constexpr FieldDescriptor kFieldTypeMask = 0x00FF0000;
constexpr FieldDescriptor kFieldAutoUnique = 0x01000000;
constexpr FieldDescriptor kFieldIndexed = 0x02000000;
constexpr FieldDescriptor kFieldUnique = 0x04000000;
constexpr FieldDescriptor kFieldUniqueID = 0x80000000;  // ODBC back end only

// The system's own type codes.
constexpr uint32_t kTypeBoolean = 1;
constexpr uint32_t kTypeInteger = 2;
constexpr uint32_t kTypeUInteger = 3;
constexpr uint32_t kTypeFloat = 4;
constexpr uint32_t kTypeNumber = 5;
constexpr uint32_t kTypeText = 6;
constexpr uint32_t kTypeLongText = 7;

// Type codes of ODBC columns (0x40 + SQL type, 0x80 + negative SQL type).
constexpr uint32_t kTypeSQLChar = 0x41;
constexpr uint32_t kTypeSQLNumeric = 0x42;
constexpr uint32_t kTypeSQLDecimal = 0x43;
constexpr uint32_t kTypeSQLInteger = 0x44;
constexpr uint32_t kTypeSQLSmallInt = 0x45;
constexpr uint32_t kTypeSQLFloat = 0x46;
constexpr uint32_t kTypeSQLReal = 0x47;
constexpr uint32_t kTypeSQLDouble = 0x48;
constexpr uint32_t kTypeSQLDateTime = 0x49;
constexpr uint32_t kTypeSQLInterval = 0x4A;
constexpr uint32_t kTypeSQLTimestamp = 0x4B;
constexpr uint32_t kTypeSQLVarChar = 0x4C;
constexpr uint32_t kTypeSQLLongVarChar = 0x81;
constexpr uint32_t kTypeSQLBinary = 0x82;
constexpr uint32_t kTypeSQLVarBinary = 0x83;
constexpr uint32_t kTypeSQLLongVarBinary = 0x84;
constexpr uint32_t kTypeSQLBigInt = 0x85;
constexpr uint32_t kTypeSQLTinyInt = 0x86;
constexpr uint32_t kTypeSQLBit = 0x87;
constexpr uint32_t kTypeSQLWChar = 0x88;
constexpr uint32_t kTypeSQLWVarChar = 0x89;
constexpr uint32_t kTypeSQLWLongVarChar = 0x8A;

// What a type code behaves as; kKindNone for the codes without support.
enum class FieldKind { kNone, kBoolean, kInteger, kUInteger, kFloat, kNumber, kText, kLongText };

constexpr uint32_t TypeCodeOf(FieldDescriptor descriptor) { return (descriptor & kFieldTypeMask) >> 16; }
constexpr uint32_t SizeOf(FieldDescriptor descriptor) { return descriptor & kFieldSizeMask; }
constexpr FieldDescriptor MakeDescriptor(uint32_t typeCode, uint32_t size, FieldDescriptor flags = 0) {
  return ((typeCode << 16) & kFieldTypeMask) | (size & kFieldSizeMask) | flags;
}
// The behaviour of a type code (table of the field subclasses).
FieldKind KindOfTypeCode(uint32_t typeCode);
inline FieldKind KindOf(FieldDescriptor descriptor) { return KindOfTypeCode(TypeCodeOf(descriptor)); }

// Buffer types of values crossing the module boundary.
constexpr uint32_t kBufferCountedText = 0x10000000;
constexpr uint32_t kBufferTerminatedText = 0x20000000;
constexpr uint32_t kBufferUnsigned = 0x30000000;
constexpr uint32_t kBufferSigned = 0x40000000;
constexpr uint32_t kBufferDouble = 0x50000000;

// Lock types of SetLockStatus.
constexpr uint16_t kLockReset0 = 0;
constexpr uint16_t kLockReset1 = 1;
constexpr uint16_t kLockTakeWrite = 2;
constexpr uint16_t kLockFreeWrite = 3;
// Lock states.
constexpr uint16_t kLockStateFree = 0;
constexpr uint16_t kLockStateWrite = 2;

// Open modes of OpenDatabase.
constexpr uint16_t kOpenModeShared = 2;
constexpr uint16_t kOpenModeExclusive = 3;

// Fixed names.
inline constexpr const char* kDataFileExtension = ".zuvdb";
inline constexpr const char* kIndexFileExtension = ".zuvdx";
inline constexpr const char* kUniqueIDFieldName = "ZUVIDFIELD";
inline constexpr const char* kDeletionFlagFieldName = "ZUVDELFLAG";
inline constexpr const char* kDataFileName = "data";
inline constexpr const char* kPrimaryIndexName = "ZUVPrimaryKey";

// Search markers: a space, "_", 0x01, the keyword, 0x01, "_", a space.
inline constexpr const char* kSearchOrMarker = " _\x01_ZUV_DB_OR_\x01_ ";
inline constexpr const char* kSearchAndMarker = " _\x01_ZUV_DB_AND_\x01_ ";
inline constexpr const char* kSearchOrderByMarker = " _\x01_ZUV_DB_ORDER_BY_\x01_ ";
inline constexpr const char* kSearchNotMarker = "NOT ";

}  // namespace zuv
