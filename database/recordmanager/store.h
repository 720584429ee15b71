// One data file's transactional store: an LMDB environment in the ".zuvdb"
// file, shared by every open of that file in the process (reference counted),
// with the data file's write lock and its transaction, the map growth and the
// read transactions kept per thread. Internal to the record manager; thread-safe.
#pragma once

#include <lmdb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/recordmanager/record_status.h"

namespace zuv::rm {

// Cursors on the keys of a lock span's own transaction, one per index id,
// opened on first use and kept for the span's later changes: the keys of an
// index that change in order (serial numbers, ascending values) then stay on
// the cursor's page instead of being searched from the root each time. Used
// by the span's owner only; closed before the span's transaction nests, ends
// or is given up (the storage frees a writing transaction's cursors with it,
// so they are never closed after that: the destructor closes nothing).
class KeyCursors {
 public:
  KeyCursors() = default;
  KeyCursors(const KeyCursors&) = delete;
  KeyCursors& operator=(const KeyCursors&) = delete;

  // REQUIRES: txn is a writing transaction whose cursors are all closed.
  void Bind(MDB_txn* txn, MDB_dbi keys);
  // The cursor of index id on the bound transaction; null when none is
  // bound or it can not be opened (look up without one).
  MDB_cursor* For(uint16_t id);
  bool IsBoundTo(MDB_txn* txn) const { return txn_ != nullptr && txn_ == txn; }
  // Closes every cursor and forgets the transaction.
  void Close();

 private:
  MDB_txn* txn_ = nullptr;
  MDB_dbi keys_ = 0;
  std::vector<std::pair<uint16_t, MDB_cursor*>> cursors_;
};

// A transaction handed to the work of one call, with helpers that turn
// storage codes into statuses and remember the first failing code.
class Txn {
 public:
  explicit Txn(MDB_txn* txn) : txn_(txn) {}
  MDB_txn* raw() const { return txn_; }
  // A read of committed state: which environment and which committed
  // transaction it sees. Two reads with the same pair see the same bytes, so
  // what one read found may be kept for the next. 0 for a writing transaction.
  void SetSnapshot(uint64_t environment, uint64_t committed) {
    environment_ = environment;
    snapshot_ = committed;
  }
  bool IsSnapshot() const { return snapshot_ != 0; }
  bool SameSnapshot(uint64_t environment, uint64_t committed) const {
    return snapshot_ != 0 && environment_ == environment && snapshot_ == committed;
  }
  uint64_t environment() const { return environment_; }
  uint64_t snapshot() const { return snapshot_; }
  // The meta counters (MetaGetU32 / MetaPutU32) that changes on a lock
  // span's own transaction write, kept in memory until the span's next nested
  // change or its commit. Null: counters go to the transaction directly.
  class Counters {
   public:
    // The kept value of key; null when it is not kept.
    uint32_t* Find(const std::string& key);
    // Keeps value for key.
    void Put(const std::string& key, uint32_t value);
    void clear() {
      entries_.clear();
      next_ = 0;
    }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

   private:
    std::vector<std::pair<std::string, uint32_t>> entries_;
    // Where the next search starts: the changes of a span look their
    // counters up in the same order each time.
    size_t next_ = 0;
  };
  void SetCounters(Counters* counters) { counters_ = counters; }
  Counters* counters() const { return counters_; }
  // A cursor on the records kept with a read: lookups near the last one
  // stay on its page. Null when there is none (look up from the root).
  void SetRecordsCursor(MDB_cursor* cursor) { records_cursor_ = cursor; }
  MDB_cursor* records_cursor() const { return records_cursor_; }
  // The lock span's key cursors on its own transaction (see KeyCursors);
  // null elsewhere. keys_cursor answers null without them.
  void SetKeyCursors(KeyCursors* cursors) { key_cursors_ = cursors; }
  MDB_cursor* keys_cursor(uint16_t id) const { return key_cursors_ ? key_cursors_->For(id) : nullptr; }
  // kOk for 0; otherwise remembers rc and answers its status.
  Status Check(int rc);
  int failed_code() const { return failed_code_; }

  // The work of Store::WriteReserved calls Reserve before its first change,
  // with the bytes it will write (keys and values) and the number of writes.
  // On a lock span's own transaction it answers kNeedsNesting when the span's
  // room can not surely take them (the work then runs again nested);
  // everywhere else kOk.
  Status Reserve(uint64_t bytes, uint32_t writes);
  // Whether the work runs on a lock span's own transaction: a failure after
  // Reserve then loses the span, so all checks come before it.
  bool unnested() const { return room_ != nullptr && !nested_; }
  bool reserved() const { return reserved_; }
  // Room accounting for WriteReserved (the store's span room).
  void SetRoom(uint64_t* room, bool nested) {
    room_ = room;
    nested_ = nested;
  }

 private:
  MDB_txn* txn_;
  int failed_code_ = 0;
  uint64_t environment_ = 0;
  uint64_t snapshot_ = 0;
  MDB_cursor* records_cursor_ = nullptr;
  KeyCursors* key_cursors_ = nullptr;
  Counters* counters_ = nullptr;
  uint64_t* room_ = nullptr;
  bool nested_ = false;
  bool reserved_ = false;
};

// What Reserve answers when a change must run in a nested transaction.
constexpr Status kNeedsNesting = Status(-32767);

// The status of a storage code (MDB_* or errno).
Status StatusOfCode(int rc);
// The error block's system error for a storage code.
int16_t SystemErrorOfCode(int rc);

class Store {
 public:
  using Work = std::function<Status(Txn&)>;

  // Creates a new store at path, running init in its first transaction; the
  // file appears under path only when complete. kDataFileExists when it exists.
  static Status Create(const std::string& path, const std::function<Status(Txn&, Store*)>& init,
                       int* code);
  // Opens (or shares) the store at path; every Acquire needs one Release.
  static Status Acquire(const std::string& path, Store** store, int* code);
  static void Release(Store* store);
  // Closes the store and deletes its files; the object lives on (dead) until
  // released, and comes alive again when a store is created at its path and
  // acquired. REQUIRES: the calling thread is the only user.
  static void Destroy(Store* store);
  static void SetMapSizes(uint64_t initial, uint64_t headroom);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }
  bool alive() const { return env_ != nullptr; }
  MDB_dbi meta() const { return meta_; }
  MDB_dbi records() const { return records_; }
  MDB_dbi keys() const { return keys_; }

  // Runs work on the committed state (the newest snapshot when the call
  // began), or on the calling thread's own transaction when it holds the
  // write lock.
  Status Read(const Work& work);
  // Runs work as one change: inside the calling thread's lock transaction, or
  // as a transaction of its own (waiting for another thread's lock first).
  // A failing work leaves nothing changed.
  Status Write(const Work& work);
  // Write for a work that calls txn.Reserve before its first change and after
  // it fails only for storage failures. Inside a lock span it runs on the
  // span's transaction itself, without the cost of a nested one, while the
  // span's room surely holds its changes.
  Status WriteReserved(const Work& work);
  // The write lock for holder (an open file) on the calling thread.
  Status TakeLock(int16_t holder);
  // Ends holder's hold; the last hold commits and frees the lock.
  Status FreeLock(int16_t holder);
  // Ends every hold of the calling thread, committing.
  void FreeAllLocksOfThread();
  // The last storage code of a failed Read/Write/FreeLock on this thread.
  static int LastCode();
  static void ResetLastCode();

 private:
  explicit Store(std::string path) : path_(std::move(path)) {}
  ~Store();

  Status OpenEnvironment(bool create, int* code);
  void CloseEnvironment();
  bool OwnedByCaller();
  Status WaitForLock();
  void ReleaseLockLocked(std::unique_lock<std::mutex>& lk);
  void GrowIfNeeded(bool force);
  Status RunWrite(const Work& work, bool reserving);
  Status RunOwnTransaction(const Work& work);
  Status RunInSpan(const Work& work, bool reserving);
  Status RunNested(const Work& work, bool reserving);
  // The bytes the span may write unnested, from the map's free pages.
  uint64_t SpanRoom();
  // Writes span_counters_ into the span's transaction (a failure loses the
  // span) and empties it.
  Status FlushCounters();
  Status BeginSpan();
  Status EndSpan();

  const std::string path_;
  int refs_ = 0;                 // under the registry's mutex
  MDB_env* env_ = nullptr;
  MDB_dbi meta_ = 0, records_ = 0, keys_ = 0;
  uint64_t map_size_ = 0;
  uint64_t environment_id_ = 0;  // new for every opened environment

  // Every transaction holds the gate shared; resizing the map holds it alone.
  std::shared_mutex gate_;

  // The write lock and its transaction.
  std::mutex lock_mu_;
  std::condition_variable lock_cv_;
  bool locked_ = false;
  std::thread::id owner_;
  std::set<int16_t> holders_;     // open files holding the lock (span only)
  MDB_txn* span_ = nullptr;       // the lock holder's transaction
  std::atomic<std::thread::id> span_owner_{};  // whose span_ it is; none: no span
  bool span_dirty_ = false;
  // What the span may still write without nested transactions (see
  // Txn::Reserve); 0 once a change of unknown size was made.
  uint64_t span_room_ = 0;
  // A change failed on the span's transaction after it began writing: the
  // span is lost and every later call of it answers span_lost_.
  Status span_lost_ = kOk;
  Txn::Counters span_counters_;
  KeyCursors span_cursors_;  // on span_ while it runs unnested changes

  // Read transactions, one per thread that reads: kept between its reads
  // while no commit came after the snapshot it sees (see Read).
  struct ReadSlot {
    std::mutex mu;  // the thread's read, or a reset by another thread
    std::thread::id owner;
    MDB_txn* txn = nullptr;
    MDB_cursor* records = nullptr;  // on txn while live (may be null)
    bool live = false;  // begun or renewed, not reset
  };
  ReadSlot* SlotOfThread();
  // Resets every slot not in use, so that no idle reader holds back the reuse
  // of pages; all when the gate is held alone (REQUIRES for all).
  void ResetIdleSlots(bool all);
  bool IsNewest(MDB_txn* txn);
  std::mutex slots_mu_;
  std::vector<std::unique_ptr<ReadSlot>> slots_;
};

}  // namespace zuv::rm
