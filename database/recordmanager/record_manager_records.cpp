// The record and key operations of the record manager.
#include <algorithm>
#include <cstring>

#include "database/recordmanager/key_transform.h"
#include "database/recordmanager/open_file.h"
#include "database/recordmanager/record_manager.h"

namespace zuv::rm {

namespace {

// The first three kinds look towards higher or lower keys with SeeksForward deciding which; kFirst
// and kLast work without a target, the other four compare whole keys against one.
enum class Seek { kFirst, kLast, kGreater, kGreaterOrEqual, kLess, kLessOrEqual };

// Keys a walk reads ahead: few at first (a walk of one record is common),
// doubling while the walk goes on.
constexpr size_t kFirstReadAhead = 4;
// A long walk seeks less and less often: the batches go 4, 8, 16, 32, 64 and then stay at 64,
// which bounds the memory one key position holds.
constexpr size_t kMostReadAhead = 64;


// Whether the records cursor is at position or one before it, then moved
// to it: a walk in position order steps instead of searching the page.
// False when it is elsewhere (or at no record).
bool StepToRecord(MDB_cursor* cursor, uint32_t position, MDB_val* value) {
  MDB_val k;
  // A record key is four bytes, so any other size is treated like a cursor without a position and
  // the caller falls back to a search.
  if (mdb_cursor_get(cursor, &k, value, MDB_GET_CURRENT) != 0 || k.mv_size != 4) return false;
  uint32_t at = GetBigEndian32(static_cast<const uint8_t*>(k.mv_data));
  // With the cursor at 7 and position 8 wanted, one step is tried. If record 8 was deleted the
  // step lands on 9 or later, and the comparison at the end answers false.
  if (at + 1 == position) {
    if (mdb_cursor_get(cursor, &k, value, MDB_NEXT) != 0 || k.mv_size != 4) return false;
    at = GetBigEndian32(static_cast<const uint8_t*>(k.mv_data));
  }
  return at == position;
}

// The stored bytes of a record, valid while txn lasts and writes nothing.
Status GetRecordValue(Txn& txn, Store* store, uint32_t position, MDB_val* value) {
  // Position 0 stands for no record throughout, so a file without a current record ends here,
  // before storage is asked.
  if (position == 0) return kNoCurrentRecord;
  uint8_t key[4];
  // Big-endian bytes sort in the same order as the numbers, which both the step to the next record
  // and the append in PutRecord depend on.
  PutBigEndian32(position, key);
  MDB_val k{4, key};
  MDB_cursor* cursor = txn.records_cursor();
  if (cursor != nullptr && StepToRecord(cursor, position, value)) return kOk;
  // A search with the cursor leaves it on the record found, so a following request for the next
  // position can step. Without a cursor the record is fetched by key alone.
  int rc = cursor != nullptr ? mdb_cursor_get(cursor, &k, value, MDB_SET)
                             : mdb_get(txn.raw(), store->records(), &k, value);
  if (rc == MDB_NOTFOUND) return kNoCurrentRecord;
  return txn.Check(rc);
}

// Copies the record out, since the mapped bytes are no longer valid once the transaction writes or
// ends. A null record turns the call into a plain check that the position exists.
Status GetRecord(Txn& txn, Store* store, uint32_t position, std::vector<uint8_t>* record) {
  MDB_val v;
  Status s = GetRecordValue(txn, store, position, &v);
  if (s == kOk && record != nullptr) {
    const uint8_t* bytes = static_cast<const uint8_t*>(v.mv_data);
    record->assign(bytes, bytes + v.mv_size);
  }
  return s;
}

// fresh: a new position, past every record there (else the file is
// damaged: kCorrupt); it is appended without a search.
Status PutRecord(Txn& txn, Store* store, uint32_t position, const std::vector<uint8_t>& record,
                 bool fresh = false) {
  uint8_t key[4];
  PutBigEndian32(position, key);
  // LMDB's value type has no const pointer, hence the cast; mdb_put without MDB_RESERVE only reads
  // the bytes.
  MDB_val k{4, key}, v{record.size(), const_cast<uint8_t*>(record.data())};
  // MDB_APPEND makes LMDB place the key at the end, and it answers MDB_KEYEXIST when the key does
  // not sort after the last one there. Without the flag an existing record is replaced.
  int rc = mdb_put(txn.raw(), store->records(), &k, &v, fresh ? MDB_APPEND : 0);
  if (rc == MDB_KEYEXIST) return kCorrupt;
  return txn.Check(rc);
}

// The checks a change makes before its first write (Txn::Reserve): whether a
// key is there. kOk when it is as wanted, else kDuplicateKey (there, absent
// wanted) or missing (not there), or a storage failure.
Status CheckKey(Txn& txn, Store* store, uint16_t id, const uint8_t* key, uint16_t length,
                bool wanted, Status missing) {
  // A stored key is the index id in two bytes followed by the key, so the keys of many indexes
  // share one database and those of one index lie together.
  uint8_t stored[2 + kMaxKeyLength];
  MDB_val k{StoredKeyInto(id, key, length, stored), stored}, v;
  MDB_cursor* cursor = txn.keys_cursor(id);
  int rc = cursor != nullptr ? mdb_cursor_get(cursor, &k, &v, MDB_SET)
                             : mdb_get(txn.raw(), store->keys(), &k, &v);
  // Absence is the good outcome for a key about to be added. For a key about to be deleted the
  // caller picks the answer: DeleteKey passes kKeyNotFound, the record calls pass kCorrupt.
  if (rc == MDB_NOTFOUND) return wanted ? missing : kOk;
  Status s = txn.Check(rc);
  if (s != kOk) return s;
  return wanted ? kOk : kDuplicateKey;
}

// Writes a key checked to be absent.
Status PutKey(Txn& txn, Store* store, uint16_t id, const uint8_t* key, uint16_t length,
              uint32_t position) {
  uint8_t stored[2 + kMaxKeyLength];
  uint8_t value[4];
  PutBigEndian32(position, value);
  MDB_val k{StoredKeyInto(id, key, length, stored), stored}, v{4, value};
  MDB_cursor* cursor = txn.keys_cursor(id);
  // MDB_NOOVERWRITE keeps a key that is there after all from silently getting a new position; the
  // call answers kDuplicateKey instead.
  int rc = cursor != nullptr ? mdb_cursor_put(cursor, &k, &v, MDB_NOOVERWRITE)
                             : mdb_put(txn.raw(), store->keys(), &k, &v, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) return kDuplicateKey;
  return txn.Check(rc);
}

// Deletes a key checked to be there.
Status DelKey(Txn& txn, Store* store, uint16_t id, const uint8_t* key, uint16_t length) {
  uint8_t stored[2 + kMaxKeyLength];
  MDB_val k{StoredKeyInto(id, key, length, stored), stored};
  int rc = mdb_del(txn.raw(), store->keys(), &k, nullptr);
  // The key was found by CheckKey earlier in the same transaction, so its absence now means the
  // stored data contradicts itself.
  if (rc == MDB_NOTFOUND) return kCorrupt;
  return txn.Check(rc);
}

// What Reserve is told for the meta counters a change writes.
constexpr uint64_t kCounterBytes = 32;

// The length must match as well as the id: for a 10-byte key the stored size has to be 12. This is
// what stops a walk at the border to a neighbouring index.
bool HasPrefix(const MDB_val& k, const uint8_t* prefix, uint16_t length) {
  return k.mv_size == size_t(2) + length && std::memcmp(k.mv_data, prefix, 2) == 0;
}

// Reads up to ahead->batch keys after the cursor's one (in the direction
// given) into ahead.
void ReadAhead(MDB_cursor* cursor, const uint8_t* prefix, uint16_t length, bool forward,
               KeyReadAhead* ahead) {
  ahead->keys.clear();
  ahead->positions.clear();
  ahead->next = 0;
  ahead->at_end = false;
  MDB_val k, v;
  // batch is set by the caller before the seek; the loop may stop sooner, and the vector's size
  // tells how many keys there really are.
  while (ahead->positions.size() < ahead->batch) {
    int rc = mdb_cursor_get(cursor, &k, &v, forward ? MDB_NEXT : MDB_PREV);
    // The end of the database and the first key of another index both mean that this index has no
    // more keys in this direction.
    if (rc == MDB_NOTFOUND || (rc == 0 && (!HasPrefix(k, prefix, length) || v.mv_size != 4))) {
      ahead->at_end = true;
      return;
    }
    // at_end stays false here, so the keys already gathered are still handed out and the failure
    // is not mistaken for the end of the index.
    if (rc != 0) return;  // the next call seeks again and answers it
    // The keys are packed back to back without their id prefix, so key i starts at i * length;
    // TakeReadAhead relies on that layout.
    ahead->keys.append(static_cast<const char*>(k.mv_data) + 2, length);
    ahead->positions.push_back(GetBigEndian32(static_cast<const uint8_t*>(v.mv_data)));
  }
}

// The next key of a walk from what was read ahead: kOk with found and
// position, kNoSuchKey at the end, or kNotReadAhead when not read ahead.
constexpr Status kNotReadAhead = Status(-32768);
// Serves one step from memory. The three outcomes matter to SeekIndex: a key and the end of the
// index are final answers, while kNotReadAhead sends it to storage with the batch size set here.
Status TakeReadAhead(Txn& txn, bool forward, const std::string& key_position, uint16_t length,
                     KeyReadAhead* ahead, std::string* found, uint32_t* position) {
  // The buffered keys continue the walk only in the same snapshot, in the same direction and from
  // the very key handed out last. A lookup that moved the key position elsewhere makes the anchor
  // differ, which drops the buffer.
  if (!txn.SameSnapshot(ahead->environment, ahead->snapshot) || ahead->forward != forward ||
      ahead->anchor != key_position) {
    // An interrupted walk counts as a new one, so its batch size starts small again.
    ahead->batch = kFirstReadAhead;
    return kNotReadAhead;
  }
  if (ahead->next < ahead->positions.size()) {
    found->assign(ahead->keys.data() + ahead->next * length, length);
    *position = ahead->positions[ahead->next];
    ++ahead->next;
    // Lookup stores the same key as the new key position, so anchor and position stay equal and
    // the next step matches again.
    ahead->anchor = *found;
    return kOk;
  }
  // This is tested after the buffer is used up, because at_end describes what lies behind the last
  // buffered key and not behind the current one.
  if (ahead->at_end) return kNoSuchKey;
  // A used-up batch shows that the walk goes on: after 4 keys the next refill asks for 8.
  ahead->batch = std::min(ahead->batch * 2, kMostReadAhead);
  return kNotReadAhead;
}

// The direction of the keys that follow what a seek finds.
bool SeeksForward(Seek kind) {
  return kind == Seek::kFirst || kind == Seek::kGreater || kind == Seek::kGreaterOrEqual;
}

// The key a seek finds; with ahead, the keys that follow it in the seek's
// direction are read into ahead as well.
Status SeekKey(Txn& txn, Store* store, uint16_t id, uint16_t length, Seek kind,
               const uint8_t* target, std::string* found, uint32_t* position,
               KeyReadAhead* ahead = nullptr) {
  // The seek works on a cursor of its own, which is closed below on each path after a successful
  // open, before the transaction goes on.
  MDB_cursor* cursor = nullptr;
  Status s = txn.Check(mdb_cursor_open(txn.raw(), store->keys(), &cursor));
  if (s != kOk) return s;
  uint8_t prefix[2], want[2 + kMaxKeyLength], next_prefix[2];
  StoredKeyInto(id, nullptr, 0, prefix);
  // Without a target the wanted key is the bare two-byte id. It sorts before the index's own keys
  // because it is a prefix of them, so kFirst needs no other handling than kGreaterOrEqual.
  const size_t want_size = StoredKeyInto(id, target, target != nullptr ? length : 0, want);
  // The bare prefix of the next id serves as an upper border: kLast looks for it and steps back
  // one key.
  StoredKeyInto(uint16_t(id + 1), nullptr, 0, next_prefix);
  MDB_val k{want_size, want}, v;
  int rc = MDB_NOTFOUND;
  auto equal = [&] { return k.mv_size == want_size && !std::memcmp(k.mv_data, want, want_size); };
  switch (kind) {
    case Seek::kFirst:
    case Seek::kGreaterOrEqual:
      // MDB_SET_RANGE finds the smallest stored key that is not below the wanted one, and the
      // other kinds are built from this by at most one more move.
      rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
      break;
    case Seek::kGreater:
      rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
      // With keys 10, 20 and 30, a target of 20 lands on 20 and must move on to 30, while a target
      // of 15 lands on 20, which is already the answer.
      if (rc == 0 && equal()) rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
      break;
    case Seek::kLast:
    case Seek::kLess:
    case Seek::kLessOrEqual:
      if (kind == Seek::kLast) k = MDB_val{2, next_prefix};
      rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
      // With keys 10, 20 and 30: less than 20 lands on 20 and steps back to 10; less or equal 25
      // lands on 30 and steps back to 20; less or equal 20 lands on 20 and stays, the one case
      // without a step.
      if (rc == 0 && !(kind == Seek::kLessOrEqual && equal())) {
        rc = mdb_cursor_get(cursor, &k, &v, MDB_PREV);
      } else if (rc == MDB_NOTFOUND) {
        // Nothing in the whole database is at or above the wanted key, so the last key of all is
        // the only candidate. Whether it belongs to this index is checked below.
        rc = mdb_cursor_get(cursor, &k, &v, MDB_LAST);
      }
      break;
  }
  // Each of the moves above can end in a neighbouring index, since they share the database. Such a
  // key means that this index has no match.
  if (rc == 0 && (!HasPrefix(k, prefix, length) || v.mv_size != 4)) rc = MDB_NOTFOUND;
  if (rc == 0) {
    // Key and position are copied before the read-ahead, which moves the cursor on. A failure
    // while reading ahead does not change the answer for the key found here.
    found->assign(static_cast<const char*>(k.mv_data) + 2, length);
    *position = GetBigEndian32(static_cast<const uint8_t*>(v.mv_data));
    if (ahead != nullptr) ReadAhead(cursor, prefix, length, SeeksForward(kind), ahead);
  }
  mdb_cursor_close(cursor);
  if (rc == MDB_NOTFOUND) return kNoSuchKey;
  return txn.Check(rc);
}

// Copies the serial segments' bytes of from into to (both long enough).
void CopySerials(const IndexDefinition& index, const std::vector<uint8_t>& from,
                 std::vector<uint8_t>* to) {
  for (const IndexSegment& segment : index.segments) {
    if (segment.mode != kSegmentSerial) continue;
    // A serial takes four bytes, so a segment starting at 6 needs a record of at least 10. A
    // segment that does not fit in both records is left alone.
    if (segment.start + 4 <= from.size() && segment.start + 4 <= to->size()) {
      std::memcpy(to->data() + segment.start, from.data() + segment.start, 4);
    }
  }
}

bool HasSerial(const FileDefinition& definition) {
  for (const IndexDefinition& index : definition.indexes) {
    for (const IndexSegment& segment : index.segments) {
      if (segment.mode == kSegmentSerial) return true;
    }
  }
  return false;
}

// Writes serial into every serial segment of the record.
Status PutSerial(const FileDefinition& definition, uint32_t serial, std::vector<uint8_t>* record) {
  // All serial segments of a file get the same number, even when they belong to different indexes.
  for (const IndexDefinition& index : definition.indexes) {
    for (const IndexSegment& segment : index.segments) {
      if (segment.mode != kSegmentSerial) continue;
      if (segment.start + 4 > record->size()) return kRecordTooShort;
      uint8_t* p = record->data() + segment.start;
      // The serial is stored low byte first: 0x01020304 becomes 04 03 02 01. Positions in stored
      // keys use the opposite order.
      p[0] = uint8_t(serial);
      p[1] = uint8_t(serial >> 8);
      p[2] = uint8_t(serial >> 16);
      p[3] = uint8_t(serial >> 24);
    }
  }
  return kOk;
}

// Per index of a definition: a key (kMaxKeyLength bytes apart) and the key
// count it had. Kept per thread for the write calls.
struct IndexKeys {
  std::vector<uint8_t> keys;
  // A count is read before the change and written back one higher or lower afterwards, so an entry
  // is meaningful just for the indexes whose count changes.
  std::vector<uint32_t> counts;
  std::vector<uint8_t> old_keys;
  std::vector<uint8_t> change;  // RewriteRecord: what happens to each index
  // Resizing keeps both the memory and the old contents, so a caller has to fill an entry in this
  // call before it reads it.
  void Size(size_t indexes) {
    keys.resize(indexes * kMaxKeyLength);
    old_keys.resize(indexes * kMaxKeyLength);
    counts.resize(indexes);
    change.resize(indexes);
  }
  // Slots have a fixed width whatever the real key length, so index i starts at i * kMaxKeyLength
  // and just its first key_length bytes count.
  uint8_t* Key(size_t i) { return keys.data() + i * kMaxKeyLength; }
  uint8_t* OldKey(size_t i) { return old_keys.data() + i * kMaxKeyLength; }
};
// The contents hold from the preparing loop to the writing loop of one call; the next write call
// on the same thread overwrites them.
thread_local IndexKeys t_keys;

// The keys of a new record, each checked to be absent, with the counts.
Status PrepareNewKeys(Txn& txn, Store* store, const StoredDefinition& stored,
                      const std::vector<uint8_t>& record, uint32_t position, IndexKeys* keys,
                      uint64_t* bytes) {
  const auto& indexes = stored.definition.indexes;
  keys->Size(indexes.size());
  for (size_t i = 0; i < indexes.size(); ++i) {
    const uint16_t length = indexes[i].key_length;
    // A key that cannot be built refuses the whole new record, unlike in DeleteRecord, where such
    // an index is skipped.
    Status s = BuildRecordKey(indexes[i], record.data(), uint32_t(record.size()), position,
                              keys->Key(i));
    // A key with duplicates ends in the new position: only a damaged file
    // holds it already, and then the write below refuses it.
    if (s == kOk && indexes[i].duplicates == 0) {
      s = CheckKey(txn, store, stored.ids[i], keys->Key(i), length, false, kOk);
    }
    // The count is read here rather than next to its write, so that a failing read is noticed
    // before anything has been changed.
    if (s == kOk) s = MetaGetU32(txn, store, CountKey(stored.ids[i]), &keys->counts[i]);
    if (s != kOk) return s;
    *bytes += 2 + length + 4 + kCounterBytes;
  }
  return kOk;
}

// Writes the prepared keys of a new record and their counts.
Status PutNewKeys(Txn& txn, Store* store, const StoredDefinition& stored, uint32_t position,
                  IndexKeys* keys) {
  const auto& indexes = stored.definition.indexes;
  for (size_t i = 0; i < indexes.size(); ++i) {
    Status s = PutKey(txn, store, stored.ids[i], keys->Key(i), indexes[i].key_length, position);
    if (s == kOk) s = MetaPutU32(txn, store, CountKey(stored.ids[i]), keys->counts[i] + 1);
    if (s != kOk) return s;
  }
  return kOk;
}

// Copies a record buffer, or answers why not.
Status TakeRecord(const StoredDefinition& stored, const void* record, uint32_t length,
                  std::vector<uint8_t>* bytes) {
  // Longer records are taken in full: with a record_length of 100, a buffer of 120 bytes is stored
  // as 120 and one of 99 is refused.
  if (length < stored.definition.record_length) return kRecordTooShort;
  const uint8_t* p = static_cast<const uint8_t*>(record);
  bytes->assign(p, p + length);
  return kOk;
}

// Hands the serials back to the caller's buffer. TakeRecord made bytes as long as the length given
// by the caller, so a segment that fits in bytes fits in that buffer too.
void WriteBackSerials(const StoredDefinition& stored, const std::vector<uint8_t>& bytes,
                      void* record) {
  for (const IndexDefinition& index : stored.definition.indexes) {
    for (const IndexSegment& segment : index.segments) {
      if (segment.mode == kSegmentSerial && segment.start + 4 <= bytes.size()) {
        std::memcpy(static_cast<uint8_t*>(record) + segment.start, bytes.data() + segment.start,
                    4);
      }
    }
  }
}

// kNone looks relative to a target given by the caller; the other two step from the index's
// remembered key position and ignore the target.
enum class From { kNone, kNext, kPrevious };

// The key a lookup finds inside txn (Lookup's rules; slot: the key position's).
Status SeekIndex(Txn& txn, const IndexRef& ref, Seek kind, From from, const void* target,
                 size_t slot, std::string* found, uint32_t* found_position) {
  Store* store = ref.file->store;
  const std::string& key_position = ref.file->key_positions[slot];
  DefinitionRef scratch;
  IndexInfo info;
  Status r = LoadIndexInfo(txn, ref, &scratch, false, &info);
  if (r != kOk) return r;
  if (!info.exists) return kNoSuchKey;
  const uint8_t* t = static_cast<const uint8_t*>(target);
  // An empty key position means that no key has been found yet. Lookup has then already turned the
  // step into kFirst or kLast, which need no target.
  const bool stepping = from != From::kNone && !key_position.empty();
  if (stepping) {
    // A remembered key of another length than the index now has cannot be compared with its keys,
    // so the step ends as if there were no further key.
    if (key_position.size() != info.key_length) return kNoSuchKey;
    t = reinterpret_cast<const uint8_t*>(key_position.data());
  }
  // Outside a snapshot there is nothing by which a later call could tell that buffered keys still
  // hold, so such a lookup goes to storage and leaves the buffer alone.
  if (!txn.IsSnapshot()) {
    return SeekKey(txn, store, info.id, info.key_length, kind, t, found, found_position);
  }
  // The keys after the one found are read ahead for the steps that follow.
  KeyReadAhead* ahead = &ref.file->read_ahead[slot];
  const bool forward = SeeksForward(kind);
  if (stepping) {
    r = TakeReadAhead(txn, forward, key_position, info.key_length, ahead, found, found_position);
    // Suppose a walk starts with the first key: the seek finds key 1 and buffers 2 to 5. Four
    // steps are served here, and the next one seeks from key 5, finds key 6 and buffers 7 to 14.
    if (r != kNotReadAhead) return r;
  } else {
    // A lookup that is not a step starts a new walk, so it drops back to the small batch however
    // large the last one grew.
    ahead->batch = kFirstReadAhead;
  }
  // The stamp is cleared before the seek and set again after it succeeds, so a failed seek does
  // not leave the previous snapshot's stamp on the buffer.
  ahead->environment = 0;
  ahead->snapshot = 0;
  r = SeekKey(txn, store, info.id, info.key_length, kind, t, found, found_position, ahead);
  if (r == kOk) {
    ahead->environment = txn.environment();
    ahead->snapshot = txn.snapshot();
    ahead->forward = forward;
    ahead->anchor = *found;
  }
  return r;
}

// Where a lookup that reads its key's record as well copies it.
struct RecordCopy {
  void* buffer = nullptr;
  uint32_t capacity = 0;
  // May be null when the caller does not want the record's length.
  uint32_t* length = nullptr;
  Status status = kOk;  // of the record read
};

// Copies the record at position (ReadRecordAt's rules).
Status CopyRecord(Txn& txn, Store* store, uint32_t position, RecordCopy* copy) {
  MDB_val record;
  Status s = GetRecordValue(txn, store, position, &record);
  if (s != kOk) return s;
  // The length is reported before the capacity is compared, so a caller whose buffer is too small
  // learns how much it needs. Nothing is copied in that case.
  if (copy->length != nullptr) *copy->length = uint32_t(record.mv_size);
  if (record.mv_size > copy->capacity) return kBufferTooSmall;
  std::memcpy(copy->buffer, record.mv_data, record.mv_size);
  return kOk;
}

// With copy (data file indexes only), the record of the key found is made
// current and copied as well.
Status Lookup(int16_t index, Seek kind, From from, const void* target, void* key,
              uint32_t* position, RecordCopy* copy = nullptr) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  IndexRef ref;
  s = FindIndex(index, &ref);
  if (s != kOk) return Done(s);
  // A negative position marks a separate index file. Its positions do not lead to records here, so
  // there is nothing to copy.
  if (copy != nullptr && ref.position < 0) return Done(kInvalidArgument);
  uint32_t found_position = 0;
  std::string found;
  // The file's mutex covers its key positions, read-ahead buffers and current record, so it is
  // held until the results have been stored.
  std::lock_guard<std::mutex> lk(ref.file->mu);
  // A separate index file has one key position, in slot 0; a data file has one per index.
  const size_t slot = ref.position < 0 ? 0 : size_t(ref.position);
  std::string& key_position = ref.file->key_positions[slot];
  // The buffers are made at the first lookup and kept parallel to key_positions, one for each
  // slot.
  if (ref.file->read_ahead.size() < ref.file->key_positions.size()) {
    ref.file->read_ahead.resize(ref.file->key_positions.size());
  }
  // Stepping without a key position starts at the near end, so NextKey alone can walk a whole
  // index from its first key.
  if (from == From::kNext) kind = key_position.empty() ? Seek::kFirst : Seek::kGreater;
  if (from == From::kPrevious) kind = key_position.empty() ? Seek::kLast : Seek::kLess;
  Store* store = ref.file->store;
  if (store == nullptr) return Done(kFileNotOpen);
  s = store->Read([&](Txn& txn) {
    Status r = SeekIndex(txn, ref, kind, from, target, slot, &found, &found_position);
    // The record is read in the same transaction as its key, so the two belong together. Its
    // status is kept aside, because a failing record read must not undo the successful key lookup.
    if (r == kOk && copy != nullptr) copy->status = CopyRecord(txn, store, found_position, copy);
    return r;
  });
  if (position != nullptr) *position = s == kOk ? found_position : 0;
  if (s == kOk) {
    // Copies key_length bytes, so the caller's key buffer has to be at least that long.
    if (key != nullptr) std::memcpy(key, found.data(), found.size());
    // A failed lookup leaves the key position as it was. With keys A, B and C, NextKey at C
    // answers kNoSuchKey, and PreviousKey then gives B.
    key_position = found;
    if (copy != nullptr) {
      // A record too large for the buffer still becomes current, so the caller can read it with
      // ReadCurrentRecord and a larger buffer instead of stepping again.
      if (copy->status == kOk || copy->status == kBufferTooSmall) ref.file->current = found_position;
      s = copy->status;
    }
  }
  return Done(s);
}

}  // namespace

// ---- Records ----------------------------------------------------------------

Status AddRecord(int16_t file, void* record, uint32_t length) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (record == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  Store* store = open->store;
  uint32_t position = 0;
  DefinitionRef definition;
  // Kept outside the callback because the serials are copied back from it after the transaction,
  // and per thread so that its memory is reused.
  thread_local std::vector<uint8_t> bytes;
  s = store->WriteReserved([&](Txn& txn) {
    Status w = CachedDefinition(txn, store, &definition);
    if (w != kOk) return w;
    const StoredDefinition& stored = *definition;
    w = TakeRecord(stored, record, length, &bytes);
    if (w == kOk) w = MetaGetU32(txn, store, kMetaNextPosition, &position);
    if (w != kOk) return w;
    // The counter reaches 0 by wrapping: after position 4294967295 is used, the stored next value
    // is 0, and the following call is refused here.
    if (position == 0) return kSerialOverflow;
    const bool serials = HasSerial(stored.definition);
    uint32_t serial = 0;
    if (serials) {
      w = MetaGetU32(txn, store, kMetaNextSerial, &serial);
      if (w != kOk) return w;
      if (serial == 0) return kSerialOverflow;
      // The serial has to be in the record before the keys are built, since its segments are part
      // of those keys.
      w = PutSerial(stored.definition, serial, &bytes);
      if (w != kOk) return w;
    }
    // Counts the record's four-byte key, its bytes and the counters for serial, record count and
    // next position. For 100 bytes that is 4 + 100 + 96 = 200; an index with 10-byte keys adds 2 +
    // 10 + 4 + 32 = 48.
    uint64_t written = 4 + bytes.size() + 3 * kCounterBytes;
    uint32_t records = 0;
    w = PrepareNewKeys(txn, store, stored, bytes, position, &t_keys, &written);
    if (w == kOk) w = MetaGetU32(txn, store, kMetaRecordCount, &records);
    // Each index needs two writes, its key and its count. The other four are the record and the
    // three counters, so one index makes 6.
    if (w == kOk) w = txn.Reserve(written, uint32_t(2 * stored.ids.size() + 4));
    if (w != kOk) return w;
    // From here on only storage failures.
    if (serials) w = MetaPutU32(txn, store, kMetaNextSerial, serial + 1);
    if (w == kOk) w = PutNewKeys(txn, store, stored, position, &t_keys);
    // Passing true appends: the position comes from the counter, so it must lie past all stored
    // records.
    if (w == kOk) w = PutRecord(txn, store, position, bytes, true);
    if (w == kOk) w = MetaPutU32(txn, store, kMetaRecordCount, records + 1);
    // DeleteRecord does not lower this counter, so the position of a deleted record is not handed
    // out again by later adds.
    if (w == kOk) w = MetaPutU32(txn, store, kMetaNextPosition, position + 1);
    return w;
  });
  if (s == kOk) {
    // The current record and the caller's buffer change after the transaction has succeeded; a
    // failed add leaves both as they were.
    open->current = position;
    WriteBackSerials(*definition, bytes, record);
  }
  return Done(s);
}

namespace {

// What RewriteRecord does to an index's key.
enum KeyChange : uint8_t { kKeyKept, kKeyMoved, kKeyAdded };

}  // namespace

// Replaces the current record in place. Each index's key is built from the old and the new bytes,
// and just the keys that differ are touched, after all checks have passed.
Status RewriteRecord(int16_t file, void* record, uint32_t length) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (record == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  Store* store = open->store;
  uint32_t position = open->current;
  DefinitionRef definition;
  thread_local std::vector<uint8_t> bytes;
  thread_local std::vector<uint8_t> old;
  s = store->WriteReserved([&](Txn& txn) {
    Status w = CachedDefinition(txn, store, &definition);
    if (w != kOk) return w;
    const StoredDefinition& stored = *definition;
    w = TakeRecord(stored, record, length, &bytes);
    if (w == kOk) w = GetRecord(txn, store, position, &old);
    if (w != kOk) return w;
    const auto& indexes = stored.definition.indexes;
    // The serials of the stored record win over whatever the caller's buffer holds, so a record
    // keeps its number for life. This has to come before the new keys are built.
    for (const IndexDefinition& index : indexes) CopySerials(index, old, &bytes);
    IndexKeys& keys = t_keys;
    keys.Size(indexes.size());
    uint64_t written = 4 + bytes.size();
    uint32_t writes = 1;
    for (size_t i = 0; i < indexes.size(); ++i) {
      const uint16_t key_length = indexes[i].key_length;
      uint8_t* new_key = keys.Key(i);
      uint8_t* old_key = keys.OldKey(i);
      w = BuildRecordKey(indexes[i], bytes.data(), uint32_t(bytes.size()), position, new_key);
      if (w != kOk) return w;
      // Assumed until the old bytes yield a key. An old record without a key for this index has
      // nothing to delete, so the index gains an entry.
      keys.change[i] = kKeyAdded;
      if (BuildRecordKey(indexes[i], old.data(), uint32_t(old.size()), position, old_key) ==
          kOk) {
        // An unchanged key must skip the checks below, or the test that the new key is absent
        // would find the record's own key and answer kDuplicateKey.
        if (std::memcmp(old_key, new_key, key_length) == 0) {
          keys.change[i] = kKeyKept;
          continue;
        }
        keys.change[i] = kKeyMoved;
        w = CheckKey(txn, store, stored.ids[i], old_key, key_length, true, kCorrupt);
        if (w != kOk) return w;
      }
      w = CheckKey(txn, store, stored.ids[i], new_key, key_length, false, kOk);
      // A moved key leaves the number of entries as it was, so a count is read and written just
      // for an added one.
      if (w == kOk && keys.change[i] == kKeyAdded) {
        w = MetaGetU32(txn, store, CountKey(stored.ids[i]), &keys.counts[i]);
        written += kCounterBytes;
        ++writes;
      }
      if (w != kOk) return w;
      // A moved 10-byte key in a 100-byte record gives 104 + 16 = 120 bytes and 1 + 2 = 3 writes.
      // An added key has no delete, so for it the number of writes is an upper bound.
      written += 2 + key_length + 4;
      writes += 2;
    }
    w = txn.Reserve(written, writes);
    if (w != kOk) return w;
    // From here on only storage failures.
    for (size_t i = 0; i < indexes.size() && w == kOk; ++i) {
      const uint16_t key_length = indexes[i].key_length;
      if (keys.change[i] == kKeyKept) continue;
      if (keys.change[i] == kKeyMoved) {
        w = DelKey(txn, store, stored.ids[i], keys.OldKey(i), key_length);
      }
      if (w == kOk) w = PutKey(txn, store, stored.ids[i], keys.Key(i), key_length, position);
      if (w == kOk && keys.change[i] == kKeyAdded) {
        w = MetaPutU32(txn, store, CountKey(stored.ids[i]), keys.counts[i] + 1);
      }
    }
    if (w == kOk) w = PutRecord(txn, store, position, bytes);
    return w;
  });
  // Shows the caller the serials really stored, which may differ from those it passed in.
  if (s == kOk) WriteBackSerials(*definition, bytes, record);
  return Done(s);
}

// Deletes the current record together with its keys. The keys are not stored with the record, so
// they are rebuilt from its bytes, and all of them are checked before the first delete.
Status DeleteRecord(int16_t file) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  Store* store = open->store;
  uint32_t position = open->current;
  s = store->WriteReserved([&](Txn& txn) {
    DefinitionRef definition;
    thread_local std::vector<uint8_t> old;
    Status w = CachedDefinition(txn, store, &definition);
    if (w == kOk) w = GetRecord(txn, store, position, &old);
    if (w != kOk) return w;
    const StoredDefinition& stored = *definition;
    const auto& indexes = stored.definition.indexes;
    IndexKeys& keys = t_keys;
    keys.Size(indexes.size());
    // Starts with the delete of the record and the write of the record count; each index with a
    // key adds two more.
    uint32_t writes = 2;
    for (size_t i = 0; i < indexes.size(); ++i) {
      // In this method kKeyKept means that the record has no key in the index and kKeyMoved that
      // its key is to be deleted.
      keys.change[i] = kKeyKept;
      if (BuildRecordKey(indexes[i], old.data(), uint32_t(old.size()), position, keys.Key(i)) !=
          kOk) {
        continue;
      }
      keys.change[i] = kKeyMoved;
      w = CheckKey(txn, store, stored.ids[i], keys.Key(i), indexes[i].key_length, true, kCorrupt);
      if (w == kOk) w = MetaGetU32(txn, store, CountKey(stored.ids[i]), &keys.counts[i]);
      if (w != kOk) return w;
      writes += 2;
    }
    uint32_t records = 0;
    w = MetaGetU32(txn, store, kMetaRecordCount, &records);
    // Deletes are reserved at the size of a counter write: a record with two keys makes 2 + 4 = 6
    // writes and 192 bytes.
    if (w == kOk) w = txn.Reserve(kCounterBytes * writes, writes);
    if (w != kOk) return w;
    // From here on only storage failures.
    for (size_t i = 0; i < indexes.size() && w == kOk; ++i) {
      if (keys.change[i] == kKeyKept) continue;
      w = DelKey(txn, store, stored.ids[i], keys.Key(i), indexes[i].key_length);
      if (w == kOk) w = MetaPutU32(txn, store, CountKey(stored.ids[i]), keys.counts[i] - 1);
    }
    uint8_t record_key[4];
    PutBigEndian32(position, record_key);
    MDB_val k{4, record_key};
    if (w == kOk) w = txn.Check(mdb_del(txn.raw(), store->records(), &k, nullptr));
    if (w == kOk) w = MetaPutU32(txn, store, kMetaRecordCount, records - 1);
    return w;
  });
  // Reads of the current record now answer kNoCurrentRecord. The key positions stay, and since a
  // step looks for the nearest greater or lesser key, a walk can go on from the deleted one.
  if (s == kOk) open->current = 0;
  return Done(s);
}

// Answers 0 both on failure and when there is no current record; the status passed to Done is what
// tells them apart.
uint32_t CurrentPosition(int16_t file) {
  Status s = Ready();
  std::shared_ptr<FileEntry> open;
  if (s == kOk) s = FindDataFile(file, &open);
  Done(s);
  if (s != kOk) return 0;
  std::lock_guard<std::mutex> lk(open->mu);
  return open->current;
}

Status CurrentRecordLength(int16_t file, uint32_t* length) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (length == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  // Just the size is used after the read, because the data pointer does not outlive the
  // transaction.
  MDB_val record{0, nullptr};
  s = open->store->Read(
      [&](Txn& txn) { return GetRecordValue(txn, open->store, open->current, &record); });
  *length = s == kOk ? uint32_t(record.mv_size) : 0;
  return Done(s);
}

// Copies the record at position into buffer (the bytes kept from the last
// read when they are of this snapshot); *size gets its length either way.
Status CopyRecord(Txn& txn, const FileEntry& open, uint32_t position, void* buffer, uint32_t capacity,
                  uint32_t* size) {
  const uint8_t* bytes = nullptr;
  // The test for 0 keeps a missing current record from matching a buffer that has not been filled;
  // it goes on to GetRecordValue, which refuses it.
  if (position != 0 && position == open.record_position &&
      txn.SameSnapshot(open.record_environment, open.record_snapshot)) {
    bytes = open.record_bytes.data();
    *size = uint32_t(open.record_bytes.size());
  } else {
    MDB_val record;
    Status r = GetRecordValue(txn, open.store, position, &record);
    if (r != kOk) return r;
    bytes = static_cast<const uint8_t*>(record.mv_data);
    *size = uint32_t(record.mv_size);
  }
  if (*size > capacity) return kBufferTooSmall;
  std::memcpy(buffer, bytes, *size);
  return kOk;
}

Status ReadCurrentRecord(int16_t file, void* buffer, uint32_t capacity, uint32_t* length) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (buffer == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  // Stays 0 when the record is not found, so the caller's length is 0 then, while a buffer that is
  // too small still gets the full size reported.
  uint32_t size = 0;
  s = open->store->Read(
      [&](Txn& txn) { return CopyRecord(txn, *open, open->current, buffer, capacity, &size); });
  if (length != nullptr) *length = size;
  return Done(s);
}

Status SetCurrentRecord(int16_t file, uint32_t position) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  s = open->store->Read([&](Txn& txn) {
    // The bytes of this record are already held for this snapshot, which also proves that it
    // exists.
    if (position != 0 && position == open->record_position &&
        txn.SameSnapshot(open->record_environment, open->record_snapshot)) {
      return kOk;
    }
    // Without a snapshot the bytes could not be matched to a later read, so just the existence of
    // the record is checked.
    if (!txn.IsSnapshot()) return GetRecord(txn, open->store, position, nullptr);
    // Kept for the read of the record that usually follows.
    open->record_snapshot = 0;
    // This overwrites the held bytes, so the snapshot mark is cleared before it and set again once
    // the new bytes are complete.
    Status r = GetRecord(txn, open->store, position, &open->record_bytes);
    if (r == kOk) {
      open->record_environment = txn.environment();
      open->record_snapshot = txn.snapshot();
      open->record_position = position;
    }
    return r;
  });
  // A position without a record, 0 included, fails above and leaves the current record as it was.
  if (s == kOk) open->current = position;
  return Done(s);
}

Status ReadRecordAt(int16_t file, uint32_t position, void* buffer, uint32_t capacity,
                    uint32_t* length) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (buffer == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(open->mu);
  uint32_t size = 0;
  s = open->store->Read([&](Txn& txn) {
    Status r = CopyRecord(txn, *open, position, buffer, capacity, &size);
    // The record becomes current even when the buffer is too small, so that the caller can repeat
    // the read with ReadCurrentRecord. Other failures keep the old one.
    if (r == kOk || r == kBufferTooSmall) open->current = position;
    return r;
  });
  if (length != nullptr) *length = size;
  return Done(s);
}

Status EntryCount(int16_t index, uint32_t* count) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (count == nullptr) return Done(kInvalidArgument);
  IndexRef ref;
  s = FindIndex(index, &ref);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(ref.file->mu);
  Store* store = ref.file->store;
  *count = 0;
  s = store->Read([&](Txn& txn) {
    DefinitionRef scratch;
    IndexInfo info;
    Status r = LoadIndexInfo(txn, ref, &scratch, false, &info);
    // An index that has not been made yet is no error: the call succeeds with the count of 0 set
    // above.
    if (r != kOk || !info.exists) return r;
    return MetaGetU32(txn, store, CountKey(info.id), count);
  });
  return Done(s);
}

Status Lock(int16_t file, uint16_t mode) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (file < 1) return Done(kNumberOutOfRange);
  std::shared_ptr<FileEntry> open = FindFile(file);
  if (open == nullptr) return Done(kFileNotOpen);
  std::lock_guard<std::mutex> lk(open->mu);
  // A mode other than these two is refused, but just after the file number has been checked and
  // the file found.
  if (mode == kLockWrite) return Done(open->store->TakeLock(file));
  if (mode == kLockFree) return Done(open->store->FreeLock(file));
  return Done(kInvalidArgument);
}

// ---- Keys --------------------------------------------------------------------

Status TransformKey(int16_t index, void* key) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (key == nullptr) return Done(kInvalidArgument);
  IndexRef ref;
  s = FindIndex(index, &ref);
  if (s != kOk) return Done(s);
  // The keys of a separate index file are used as the caller gives them, so the call succeeds and
  // leaves the key unchanged.
  if (ref.position < 0) return Done(kOk);
  std::lock_guard<std::mutex> lk(ref.file->mu);
  s = ref.file->store->Read([&](Txn& txn) {
    DefinitionRef scratch;
    IndexInfo info;
    Status r = LoadIndexInfo(txn, ref, &scratch, false, &info);
    // The caller's key is changed in place, using the segments of the index as the definition
    // describes them.
    if (r == kOk) TransformSegmentValues(*info.definition, static_cast<uint8_t*>(key));
    return r;
  });
  return Done(s);
}

// Finds an entry by its key value. With duplicates, the part that tells them apart is left out of
// the comparison, so the caller need not know a position, and the lowest one is found.
Status FindRecord(int16_t index, const void* key, uint32_t* position) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (key == nullptr) return Done(kInvalidArgument);
  IndexRef ref;
  s = FindIndex(index, &ref);
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(ref.file->mu);
  Store* store = ref.file->store;
  std::string found;
  uint32_t found_position = 0;
  s = store->Read([&](Txn& txn) {
    DefinitionRef scratch;
    IndexInfo info;
    Status r = LoadIndexInfo(txn, ref, &scratch, false, &info);
    if (r != kOk) return r;
    if (!info.exists) return kNoSuchKey;
    // The duplicate suffix at the end is not compared: with 24-byte keys and a 4-byte suffix, the
    // first 20 bytes decide.
    uint16_t compared = info.key_length - (info.duplicates ? kDuplicateSuffixLength : 0);
    // Reads key_length bytes from the caller even for an index with duplicates, so the buffer must
    // have room for the suffix though its contents do not matter.
    std::string target(static_cast<const char*>(key), info.key_length);
    // A suffix of zeros sorts before that of any real position, so the seek lands on the first of
    // the duplicates.
    if (info.duplicates) std::memset(target.data() + compared, 0, kDuplicateSuffixLength);
    r = SeekKey(txn, store, info.id, info.key_length, Seek::kGreaterOrEqual,
                reinterpret_cast<const uint8_t*>(target.data()), &found, &found_position);
    // The seek may have landed on the next greater key, which is no match here.
    if (r == kOk && std::memcmp(found.data(), target.data(), compared) != 0) r = kNoSuchKey;
    return r;
  });
  if (position != nullptr) *position = s == kOk ? found_position : 0;
  if (s == kOk) {
    // The full stored key is remembered, suffix included, so NextKey goes on with the next
    // duplicate of the same value.
    ref.file->key_positions[ref.position < 0 ? 0 : ref.position] = found;
    if (ref.position >= 0) ref.file->current = found_position;
  }
  return Done(s);
}

Status FirstKey(int16_t index, void* key, uint32_t* position) {
  return Lookup(index, Seek::kFirst, From::kNone, nullptr, key, position);
}
Status LastKey(int16_t index, void* key, uint32_t* position) {
  return Lookup(index, Seek::kLast, From::kNone, nullptr, key, position);
}
// The kind given here holds when there is a key position; Lookup replaces it with kFirst when
// there is none.
Status NextKey(int16_t index, void* key, uint32_t* position) {
  return Lookup(index, Seek::kGreater, From::kNext, nullptr, key, position);
}
Status PreviousKey(int16_t index, void* key, uint32_t* position) {
  return Lookup(index, Seek::kLess, From::kPrevious, nullptr, key, position);
}
// Does the work of a key step and a record read in one transaction. If the key is found but the
// record does not fit, the key and position are still filled in and the answer is kBufferTooSmall.
Status StepKeyAndRecord(int16_t index, bool forward, void* key, uint32_t* position, void* buffer,
                        uint32_t capacity, uint32_t* length) {
  if (buffer == nullptr) return Done(kInvalidArgument);
  RecordCopy copy;
  copy.buffer = buffer;
  copy.capacity = capacity;
  copy.length = length;
  return forward ? Lookup(index, Seek::kGreater, From::kNext, nullptr, key, position, &copy)
                 : Lookup(index, Seek::kLess, From::kPrevious, nullptr, key, position, &copy);
}
// The target is compared over its full key length, duplicate suffix included, and need not be
// stored. The remembered key position plays no part in the search but is moved to the key found.
Status GreaterKey(int16_t index, const void* target, void* key, uint32_t* position) {
  if (target == nullptr) return Done(kInvalidArgument);
  return Lookup(index, Seek::kGreater, From::kNone, target, key, position);
}
Status GreaterOrEqualKey(int16_t index, const void* target, void* key, uint32_t* position) {
  if (target == nullptr) return Done(kInvalidArgument);
  return Lookup(index, Seek::kGreaterOrEqual, From::kNone, target, key, position);
}
Status LessKey(int16_t index, const void* target, void* key, uint32_t* position) {
  if (target == nullptr) return Done(kInvalidArgument);
  return Lookup(index, Seek::kLess, From::kNone, target, key, position);
}
Status LessOrEqualKey(int16_t index, const void* target, void* key, uint32_t* position) {
  if (target == nullptr) return Done(kInvalidArgument);
  return Lookup(index, Seek::kLessOrEqual, From::kNone, target, key, position);
}

namespace {

// A write to a separate index file: its keys live in its data file, so the
// change is one transaction of that data file, under the file's mutex.
// forAdd tells whether a missing index may be made (not on the lock span's
// own transaction: that writes before the change's checks).
template <typename Change>
Status WriteSeparateIndex(int16_t index, bool forAdd, Change change) {
  // The caller's change runs inside the transaction and does its own checks and Reserve; this part
  // settles which file, which lock and whether the index exists.
  IndexRef ref;
  Status s = FindIndex(index, &ref);
  if (s != kOk) return s;
  // An index of a data file changes together with its records, so writing its keys separately
  // would let the two drift apart.
  if (ref.position >= 0) return kKeptByDataFile;
  std::lock_guard<std::mutex> lk(ref.file->mu);
  Store* store = ref.file->store;
  return store->WriteReserved([&](Txn& txn) {
    DefinitionRef scratch;
    IndexInfo info;
    Status w = LoadIndexInfo(txn, ref, &scratch, false, &info);
    if (w == kOk && !info.exists && forAdd) {
      if (txn.unnested()) return kNeedsNesting;
      w = LoadIndexInfo(txn, ref, &scratch, true, &info);
    }
    if (w != kOk) return w;
    // A missing index reaches the change when none may be made, so a caller that passes false for
    // forAdd has to look at info.exists itself.
    return change(txn, store, info);
  });
}

}  // namespace

Status AddKey(int16_t index, const void* key, uint32_t position) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (key == nullptr) return Done(kInvalidArgument);
  // Lookups report 0 when nothing is found, so it cannot be stored as the position of a key.
  if (position == 0) return Done(kPositionZero);
  return Done(WriteSeparateIndex(index, true, [&](Txn& txn, Store* store, const IndexInfo& info) {
    // A copy, so that the suffix can be filled in without changing the caller's key.
    uint8_t bytes[kMaxKeyLength];
    std::memcpy(bytes, key, info.key_length);
    if (info.duplicates) {
      // The position replaces whatever the caller had in the suffix. Equal key values with
      // different positions thus become different stored keys, and only the same pair of value and
      // position counts as a duplicate.
      PutBigEndian32(position, bytes + info.key_length - kDuplicateSuffixLength);
    }
    uint32_t count = 0;
    Status w = CheckKey(txn, store, info.id, bytes, info.key_length, false, kOk);
    if (w == kOk) w = MetaGetU32(txn, store, CountKey(info.id), &count);
    // Covers the key entry and the count: for a 10-byte key 2 + 10 + 4 + 32 = 48 bytes in two
    // writes.
    if (w == kOk) w = txn.Reserve(2 + info.key_length + 4 + kCounterBytes, 2);
    if (w != kOk) return w;
    // From here on only storage failures.
    w = PutKey(txn, store, info.id, bytes, info.key_length, position);
    if (w == kOk) w = MetaPutU32(txn, store, CountKey(info.id), count + 1);
    return w;
  }));
}

Status DeleteKey(int16_t index, const void* key) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (key == nullptr) return Done(kInvalidArgument);
  // Passing false keeps a delete from making an index that is not there.
  return Done(WriteSeparateIndex(index, false, [&](Txn& txn, Store* store, const IndexInfo& info) {
    if (!info.exists) return kKeyNotFound;
    const uint8_t* bytes = static_cast<const uint8_t*>(key);
    uint32_t count = 0;
    // The key is used exactly as given, so in an index with duplicates the caller must supply the
    // suffix of the entry meant, as the lookups return it.
    Status w = CheckKey(txn, store, info.id, bytes, info.key_length, true, kKeyNotFound);
    if (w == kOk) w = MetaGetU32(txn, store, CountKey(info.id), &count);
    if (w == kOk) w = txn.Reserve(2 * kCounterBytes, 2);
    if (w != kOk) return w;
    // From here on only storage failures.
    w = DelKey(txn, store, info.id, bytes, info.key_length);
    if (w == kOk) w = MetaPutU32(txn, store, CountKey(info.id), count - 1);
    return w;
  }));
}

}  // namespace zuv::rm
