/*
 * Maps a status code to fixed English text through one switch, keeping no state between calls.
 * Codes 12, 41, 42, 50 and 51 go through WithSystemError to quote the system error; the other
 * codes ignore that argument. The failure level test is separate from the switch, so a code added
 * to one does not reach the other.
 */
#include "database/record_manager_errors.h"

namespace zuv {

namespace {
// head must end with an open parenthesis, since the number and the closing ")." are put after it:
// "Could not unlock data record (" with 5 becomes "Could not unlock data record (5)."
ZUVString WithSystemError(const char* head, int32_t systemError) {
  ZUVString text(head);
  text += ZUVString::FromSigned(systemError);
  text += ").";
  return text;
}
}  // namespace

ZUVString DescribeRecordManagerError(int32_t code, int32_t systemError) {
  switch (code) {
    case 2: return "Key value already exists in index.";
    case 3: return "Key cannot be deleted because its recbyt does not match the associated data record.";
    case 4: return "Target key not found in index so cannot be deleted.";
    case 12:
      return WithSystemError("Database could not be opened because it does not exist or is locked (",
                             systemError);
    case 14: return "File appears corrupt during open and must be rebuilt.";
    case 16: return "Could not create index file (disk may be full).";
    case 17: return "Could not create data file (disk may be full).";
    case 18: return "Index file already exists.";
    case 19: return "Data file already exists.";
    case 22: return "File number is out of range.";
    case 24: return "Could not close file.";
    case 28: return "recbyt is zero.  Cannot insert.";
    case 37:
      return "Disk or folder is full.  Files may have been left in a corrupted state and should be deleted.";
    case 39: return "No more nodes available in index.";
    case 41: return WithSystemError("Could not unlock data record (", systemError);
    case 42: return WithSystemError("Could not obtain data record lock (", systemError);
    case 44:
      return "Serial number overflow.  The serial number in this data file has overflowed the maximum "
             "of 4,294,967,296 (2^32).  Export the records and import them into a new database file "
             "to restart the process.";
    case 46: return "File number is already in use.";
    case 47: return "Database system not initialized.";
    case 50: return WithSystemError("Could not lock index file node (", systemError);
    case 51: return WithSystemError("Could not unlock index file node (", systemError);
    case 54: return "File cannot be modified because it is read-only.";
    case 55: return "File could not be deleted.  It may still be open by another thread process.";
    case 56:
      return "File could not be deleted because it is not opened exclusively.  This file requires "
             "exclusive access for deletion.";
    case 57: return "Proper lock not held for operation.";
    case 62: return "File must be opened exclusively for this operation.";
    case 67: return "File could not be renamed.";
    case 84: return "Maximum users exceeded.";
    case 107: return "Too many index files for this data file.";
    case 113: return "Internal lock table exhausted.";
    case 445: return "Not enough data to assemble key.";
    default: break;
  }
  // Reached by a code without a case, 0 included. It quotes the code itself, not the system error:
  // 99 gives "An unknown error occurred (99)."
  ZUVString text("An unknown error occurred (");
  text += ZUVString::FromSigned(code);
  text += ").";
  return text;
}

// Codes 16 and 17 also mention a full disk in their texts but answer false here.
bool IsRecordManagerFailureLevel(int32_t code) { return code == 37 || code == 39; }

}  // namespace zuv
