// The 16-bit status every record manager call answers (0 = success). The
// values the database layer tests are fixed; the others are the record
// manager's own. Plain constants, usable from any thread.
#pragma once

#include <cstdint>

namespace zuv::rm {

using Status = int16_t;

constexpr Status kOk = 0;
constexpr Status kDuplicateKey = 2;         // a unique index already holds the key
constexpr Status kKeyNotFound = 4;          // DeleteKey: no such key in the index
constexpr Status kCannotOpen = 12;          // file missing, or locked by another open
constexpr Status kCorrupt = 14;             // not a data file of ours, or damaged
constexpr Status kCannotCreateIndex = 16;   // an index file could not be written
constexpr Status kCannotCreateData = 17;    // the data file could not be written
constexpr Status kIndexFileExists = 18;
constexpr Status kDataFileExists = 19;
constexpr Status kNumberOutOfRange = 22;    // file or index number outside 1..32767
constexpr Status kCannotClose = 24;
constexpr Status kFileNotOpen = 26;         // no open file or index under that number
constexpr Status kPositionZero = 28;        // AddKey with record position 0
constexpr Status kInvalidArgument = 33;     // null pointer, bad mode, bad definition
constexpr Status kDiskFull = 37;            // no room on the disk or in one transaction's map
constexpr Status kLockNotObtained = 42;     // another thread holds the write lock; retry
constexpr Status kSerialOverflow = 44;      // serial number or record positions exhausted
constexpr Status kNumberInUse = 46;
constexpr Status kNotInitialised = 47;      // thread manager not started, thread not attached
                                            // or not initialised
constexpr Status kKeptByDataFile = 48;      // AddKey/DeleteKey on an index kept from the records
constexpr Status kNotExclusiveForDelete = 56;
constexpr Status kNoCurrentRecord = 100;    // no current record, or it was deleted meanwhile
constexpr Status kNoSuchKey = 101;          // a key lookup found nothing
constexpr Status kTooManyIndexes = 107;     // more than kMaxIndexesPerFile indexes
constexpr Status kTransactionFull = 113;    // one write-lock span changed too many pages
constexpr Status kBufferTooSmall = 153;     // ReadCurrentRecord: capacity below the length
constexpr Status kRecordTooShort = 445;     // a record ends before an index segment
constexpr Status kInternalError = 900;      // any other storage failure (system error in
                                            // the error block)

}  // namespace zuv::rm
