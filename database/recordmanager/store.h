// One data file's transactional store: an LMDB environment in the ".zuvdb"
// file, shared by every open of that file in the process (reference counted),
// with the data file's write lock and its transaction, the map growth and the
// pool of read transactions. Internal to the record manager; thread-safe.
#pragma once

#include <lmdb.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/recordmanager/record_status.h"

namespace zuv::rm {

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
  // kOk for 0; otherwise remembers rc and answers its status.
  Status Check(int rc);
  int failed_code() const { return failed_code_; }

 private:
  MDB_txn* txn_;
  int failed_code_ = 0;
  uint64_t environment_ = 0;
  uint64_t snapshot_ = 0;
};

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

  // Runs work on the committed state, or on the calling thread's own
  // transaction when it holds the write lock.
  Status Read(const Work& work);
  // Runs work as one change: inside the calling thread's lock transaction, or
  // as a transaction of its own (waiting for another thread's lock first).
  // A failing work leaves nothing changed.
  Status Write(const Work& work);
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
  Status RunOwnTransaction(const Work& work);
  Status RunInSpan(const Work& work);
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
  bool span_dirty_ = false;

  std::mutex pool_mu_;
  std::vector<MDB_txn*> read_pool_;
};

}  // namespace zuv::rm
