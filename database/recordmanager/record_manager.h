// The record manager: indexed data files of variable-length records, kept in
// one transactional store per data file (see README.md for the files). Any
// thread may call it once it is attached and initialised; each call answers a
// Status (record_status.h) and leaves it as the last error of the calling
// thread's error block. File numbers are process-wide: a number opened on one
// thread may be used on another, but one open file should be used by one
// thread at a time (each keeps its own current record and key positions).
//
// Writes and transactions. Every change of a record together with all its
// index keys is one transaction. While a thread holds a data file's write lock
// (Lock mode 2), all its changes to that data file and to the separate index
// files that belong to it form one transaction, committed when the last of its
// files frees the lock (Lock mode 0, CloseFile, CloseEverything, DetachThread).
// A write without the lock is a transaction of its own. Nothing is lost or
// half-written by a crash at any point: after a crash the files hold exactly
// the committed transactions.
//
// Locks. A thread that writes, or asks for the lock, while another thread holds
// the write lock of the same data file waits up to kLockWaitMilliseconds for
// it and then answers kLockNotObtained (42); callers retry. Readers never wait
// and see the last committed state; the lock holder sees its own changes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text_piece.h"
#include "database/recordmanager/file_definition.h"
#include "database/recordmanager/record_status.h"

namespace zuv::rm {

// How long one attempt waits for another thread's write lock: 64 attempts
// cover about 2.5 seconds of contention.
constexpr int kLockWaitMilliseconds = 40;

// Open modes (bits). Without kOpenShared the file is opened exclusively:
// no other open of it, in this process or another, is allowed meanwhile.
constexpr uint16_t kOpenShared = 0x01;
constexpr uint16_t kOpenPermanent = 0x80;  // accepted; no effect
// Lock modes.
constexpr uint16_t kLockFree = 0;
constexpr uint16_t kLockWrite = 2;

// The calling thread's error block.
struct ErrorBlock {
  int16_t last_error = 0;    // the status of the thread's last call
  int16_t system_error = 0;  // errno (or the storage's code) of the last failure, else 0
  int16_t open_detail = 0;   // why the last failed open failed: kCannotOpen,
                             // kCorrupt or kNotInitialised
};

// ---- System and threads -------------------------------------------------

// Starts the thread manager; the three values are accepted and ignored.
// Answers 0 also when already started.
Status StartThreadManager(int reserved1 = 0, int reserved2 = 0, int reserved3 = 0);
// Closes every file of every thread (committing held write locks) and forgets
// all attachments. REQUIRES: no other thread is inside a call.
Status StopThreadManager();
// Attach and detach are counted per thread: the thread stays attached until
// as many detaches as attaches. The last detach runs CloseEverything.
// Attach answers kNotInitialised when the thread manager is not started.
Status AttachThread();
Status DetachThread();
// Initialises the calling thread for file calls (counted like attach). The
// values (3, 25, 32 by the callers) are checked to be non-negative and
// otherwise ignored: buffers and files grow as needed.
// REQUIRES: the thread is attached.
Status Initialise(int buffers, int files, int node_sectors);
// Ends one Initialise; the last one closes every file the calling thread
// opened (committing its write locks). Files of other threads stay open.
Status CloseEverything();
// A copy of the calling thread's error block (available in any state).
ErrorBlock GetErrorBlock();

// ---- Files --------------------------------------------------------------
// All file calls answer kNotInitialised unless the thread is attached and
// initialised, and kFileNotOpen for a number that is not open.

// Creates the data file and its indexes from the definition (the data file
// must not exist: kDataFileExists), opens them exclusively and writes the new
// file number and the index numbers into the definition. A new data file has
// an empty record layout. Creation is atomic: the data file appears complete
// or not at all.
Status CreateFiles(FileDefinition* definition);
// Closes the data file of a definition (CloseFile of its file number).
Status CloseFiles(const FileDefinition& definition);
// Opens the data file at path with its indexes (modes above). Answers the file
// number, or -1 with open_detail (and last_error) set: kCannotOpen when the
// file is missing or the open conflicts with another, kCorrupt when it is not a
// sound data file, kNotInitialised.
int16_t OpenFile(TextPiece path, uint16_t mode);
// Closes a data file or a separate index file. A held write lock of the file
// is freed (and the changes committed when it was the last holder).
Status CloseFile(int16_t file);
// Deletes an open data file with its indexes and its index files and closes
// it. REQUIRES: opened exclusively (else kNotExclusiveForDelete). Separate
// index files that belonged to it stay, and are empty when the data file is
// created again.
Status DeleteFile(int16_t file);
// The data file's definition, index numbers and file number filled in.
Status GetFileDefinition(int16_t file, FileDefinition* definition);
// The record layout as last written (empty for a new data file).
Status GetRecordLayout(int16_t file, std::vector<LayoutEntry>* layout);
// Replaces the record layout.
Status PutRecordLayout(int16_t file, const std::vector<LayoutEntry>& layout);
// Adds an index to an open data file and fills it from the records already
// there (kDuplicateKey when a unique index would hold a key twice: nothing
// changes). Writes the new index number into the definition. The index's
// file_name is only recorded.
Status AddIndex(int16_t file, IndexDefinition* definition);
// Checks that an index is complete and rebuilds its keys from the records
// when it is not. Answers 0 for a separate index file.
Status FinishIndex(int16_t index);
// 0 when the number can be given to CreateIndexFile / OpenIndexFile,
// kNumberInUse when a file or a data file's index range holds it,
// kNumberOutOfRange outside 1..32767. A data file reserves its own number and
// the kMaxIndexesPerFile numbers after it; the 16 numbers after those are
// left to separate index files (so probing from file + 2 finds them first).
Status ProbeFileNumber(int16_t number);
// Creates a separate index file at path (".zuvdx" appended when missing;
// kIndexFileExists when it exists) under the given free number and opens it
// exclusively. Its keys are kept with options.data_file, which must be open.
// A separate index has no segments: keys are given in their final form.
Status CreateIndexFile(int16_t number, TextPiece path, uint16_t key_length,
                       const IndexFileOptions& options);
// Opens a separate index file under the given free number (open modes above);
// its data file is opened with it when no open of it exists.
Status OpenIndexFile(int16_t number, TextPiece path, uint16_t mode);
// Removes an open separate index file with its keys, and closes it.
// REQUIRES: opened exclusively.
Status DeleteIndexFile(int16_t index);

// ---- Records (data file number) -----------------------------------------

// Adds a record of length bytes (at least the definition's record length).
// Serial segments get the next serial number, written into record as well.
// The record gets the next record position (positions start at 1, grow by one
// per record and are never given again, not even after a delete) and becomes
// current. kDuplicateKey when a unique index holds one of its keys: nothing is
// written. kRecordTooShort when the record ends before an index segment.
Status AddRecord(int16_t file, void* record, uint32_t length);
// Replaces the current record (same rules; the serial number is kept from the
// stored record and written into record). Keys that change are moved.
Status RewriteRecord(int16_t file, void* record, uint32_t length);
// Deletes the current record and the keys of its data file's indexes (keys of
// separate index files are the caller's). No record is current afterwards.
Status DeleteRecord(int16_t file);
// The current record's position; 0 when none.
uint32_t CurrentPosition(int16_t file);
// The current record's length. kNoCurrentRecord when none or deleted meanwhile.
Status CurrentRecordLength(int16_t file, uint32_t* length);
// Copies the current record into buffer (kBufferTooSmall when capacity is
// below its length) and answers its length in *length when not null.
Status ReadCurrentRecord(int16_t file, void* buffer, uint32_t capacity, uint32_t* length);
// Makes the record at position current. kNoCurrentRecord when none is there.
Status SetCurrentRecord(int16_t file, uint32_t position);
// SetCurrentRecord and ReadCurrentRecord in one call: makes the record at
// position current and copies it into buffer; kBufferTooSmall (the record
// current, its length in *length) when capacity is below its length.
Status ReadRecordAt(int16_t file, uint32_t position, void* buffer, uint32_t capacity,
                    uint32_t* length);
// The number of keys in an index (data file index or separate index file).
Status EntryCount(int16_t index, uint32_t* count);
// kLockWrite takes the data file's write lock for the calling thread (again:
// no effect); kLockFree frees this file's hold (not held: no effect).
Status Lock(int16_t file, uint16_t mode);

// ---- Keys (index number) -----------------------------------------------
// Key buffers hold the index's key length bytes. Every lookup fills key with
// the key found and *position with its record position (0 and kNoSuchKey when
// there is none), and leaves the index's key position of that open file there
// for NextKey / PreviousKey. Lookups do not change the current record, except
// FindRecord. Targets compare over the whole key length (suffix included).

// Transforms record-form segment values, laid out one after another, into the
// index's key form in place (see the segment modes). A separate index's keys
// are already in key form: no change.
Status TransformKey(int16_t index, void* key);
// Finds the first key equal to the given key (without the duplicate suffix)
// and makes its record current. kNoSuchKey when there is none.
Status FindRecord(int16_t index, const void* key, uint32_t* position);
Status FirstKey(int16_t index, void* key, uint32_t* position);
Status LastKey(int16_t index, void* key, uint32_t* position);
// The keys after / before the index's key position (which need not exist any
// more). Without a key position NextKey answers the first key and PreviousKey
// the last.
Status NextKey(int16_t index, void* key, uint32_t* position);
Status PreviousKey(int16_t index, void* key, uint32_t* position);
// NextKey (forward) or PreviousKey of a data file's index that also makes the
// record of the key found current and copies it into buffer, as ReadRecordAt
// does, from the same committed state. When the key is found but its record
// can not be read, the key position moves all the same and the record's
// status is answered (kBufferTooSmall with *length: the record is current).
Status StepKeyAndRecord(int16_t index, bool forward, void* key, uint32_t* position, void* buffer,
                        uint32_t capacity, uint32_t* length);
// The first key greater than / greater than or equal to target.
Status GreaterKey(int16_t index, const void* target, void* key, uint32_t* position);
Status GreaterOrEqualKey(int16_t index, const void* target, void* key, uint32_t* position);
// The last key less than / less than or equal to target.
Status LessKey(int16_t index, const void* target, void* key, uint32_t* position);
Status LessOrEqualKey(int16_t index, const void* target, void* key, uint32_t* position);
// Adds a key of a separate index file for a record position (kPositionZero for
// 0, kDuplicateKey when the key is there; with duplicates the suffix is
// filled in). kKeptByDataFile on a data file's index: those follow the records.
Status AddKey(int16_t index, const void* key, uint32_t position);
// Deletes a key of a separate index file (kKeyNotFound when it is not there).
Status DeleteKey(int16_t index, const void* key);

// ---- Storage tuning ------------------------------------------------------

// The memory map reserved for a data file opened from now on: at least
// initial_bytes, and at least twice the file's size plus headroom_bytes; it
// grows by itself while the disk has room (README.md). Defaults 4 GiB and
// 1 GiB; tests make them small.
void SetMapSizes(uint64_t initial_bytes, uint64_t headroom_bytes);

}  // namespace zuv::rm
