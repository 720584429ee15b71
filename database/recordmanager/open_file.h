// The process-wide table of open files and the helpers that the record
// manager's operations share: thread readiness, the error block, definitions
// and keys inside a transaction. Internal to the record manager.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/recordmanager/definition_codec.h"
#include "database/recordmanager/record_status.h"
#include "database/recordmanager/store.h"

namespace zuv::rm {

// File numbers: a data file takes a multiple of kBlock; its index numbers
// follow it; the rest of the block is left to separate index files.
constexpr int kBlock = 64;
constexpr int kMaxFileNumber = 32767;

// Keys read ahead in one index for the walk (NextKey / PreviousKey) that may
// follow a lookup or a step: the keys that follow anchor in the walk's
// direction, as one committed snapshot holds them. Valid while the snapshot
// and the key position stay those.
struct KeyReadAhead {
  uint64_t environment = 0;
  uint64_t snapshot = 0;
  bool forward = true;
  bool at_end = false;       // no key follows the last one read ahead
  std::string anchor;        // the key the next one follows
  std::string keys;          // the keys, key length bytes each
  std::vector<uint32_t> positions;
  size_t next = 0;           // the next one to hand out
  size_t batch = 0;          // how many were read ahead last
};

struct FileEntry {
  std::mutex mu;  // one call at a time on this open file
  int16_t number = 0;
  bool index_file = false;  // a separate index file
  Store* store = nullptr;
  int fd = -1;              // holds the open's flock
  bool exclusive = false;
  std::thread::id opener;
  std::string path;         // the data file, or the index file
  uint32_t current = 0;     // current record position (data file)
  std::vector<std::string> key_positions;  // per index; [0] for an index file
  std::vector<KeyReadAhead> read_ahead;    // per index, as key_positions
  std::string index_key;    // meta key of a separate index file
  StoredIndexFile index;    // its key form (the id is looked up per call)
  // The record last read at position record_position, kept for the reads of
  // the same committed snapshot (data file; under mu).
  uint64_t record_environment = 0;
  uint64_t record_snapshot = 0;
  uint32_t record_position = 0;
  std::vector<uint8_t> record_bytes;
};

// Which index an index number names.
struct IndexRef {
  std::shared_ptr<FileEntry> file;
  int position = -1;  // the data file's index position; -1 for a separate index file
};

// An index as seen inside one transaction.
struct IndexInfo {
  bool exists = false;  // false: a separate index with no keys yet
  uint16_t id = 0;
  uint16_t key_length = 0;
  bool duplicates = false;
  const IndexDefinition* definition = nullptr;  // data file indexes only
};

// Readiness and the error block of the calling thread.
Status Ready();
Status Done(Status status);
Status DoneWithSystemError(Status status, int system_error);

std::shared_ptr<FileEntry> FindFile(int16_t number);
Status FindDataFile(int16_t number, std::shared_ptr<FileEntry>* file);
Status FindIndex(int16_t number, IndexRef* ref);

// Meta entries.
constexpr const char* kMetaMagic = "magic";
constexpr const char* kMetaMagicValue = "ZUV record store 1";
constexpr const char* kMetaDefinition = "definition";
constexpr const char* kMetaLayout = "layout";
constexpr const char* kMetaNextPosition = "next position";
constexpr const char* kMetaNextSerial = "next serial";
constexpr const char* kMetaNextIndexId = "next index id";
constexpr const char* kMetaRecordCount = "record count";
std::string CountKey(uint16_t id);
std::string IndexFileKey(const std::string& name);

Status MetaGet(Txn& txn, Store* store, const std::string& key, std::string* value);
Status MetaPut(Txn& txn, Store* store, const std::string& key, const std::string& value);
Status MetaGetU32(Txn& txn, Store* store, const std::string& key, uint32_t* value);
Status MetaPutU32(Txn& txn, Store* store, const std::string& key, uint32_t value);
Status LoadDefinition(Txn& txn, Store* store, StoredDefinition* stored);
// The definition as decoded once: the stored bytes are compared with the ones
// last decoded on this thread, so a change (or a rolled back one) is seen.
using DefinitionRef = std::shared_ptr<const StoredDefinition>;
Status CachedDefinition(Txn& txn, Store* store, DefinitionRef* stored);
Status SaveDefinition(Txn& txn, Store* store, const StoredDefinition& stored);
// Resolves ref inside txn; with create a separate index without keys gets an id.
// info->definition points into *scratch.
Status LoadIndexInfo(Txn& txn, const IndexRef& ref, DefinitionRef* scratch, bool create,
                     IndexInfo* info);
Status AdjustCount(Txn& txn, Store* store, const std::string& key, int delta);

// Index keys are stored as the index id (2 bytes, big-endian) + the key.
std::string StoredKey(uint16_t id, const uint8_t* key, uint16_t length);
// The same into out (2 + kMaxKeyLength bytes); answers its length.
size_t StoredKeyInto(uint16_t id, const uint8_t* key, uint16_t length, uint8_t* out);
// Removes every key of an index.
Status DropKeys(Txn& txn, Store* store, uint16_t id);
// Writes every record's key of index (unique check included) and its count.
Status FillIndex(Txn& txn, Store* store, const IndexDefinition& index, uint16_t id);

}  // namespace zuv::rm
