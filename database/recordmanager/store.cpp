/*
 * Keeps data files in LMDB environments, sharing one reference-counted Store among those who
 * acquire the same path. A read runs in a read transaction that its thread keeps and renews. A
 * write runs in a transaction of its own under the store's write lock or, when the thread has
 * opened a span with TakeLock, inside the span's long transaction, which commits when the last
 * holder frees it. Reads, writes and spans hold gate_ shared while they run, and changing the map
 * needs it exclusively, so a thread gives up its share first. A full map can make a write run its
 * work again, so work must tolerate being repeated.
 */
#include "database/recordmanager/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>

#include "database/recordmanager/key_transform.h"
#include "database/recordmanager/record_manager.h"

namespace zuv::rm {

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;
// Bounds the retry loops. A forced growth asks for at least double the map, so real growth ends
// long before 24 rounds.
constexpr int kMaxGrowthAttempts = 24;

// Guards the registry and the refs_ of its stores. Acquire also holds it while opening, because
// LMDB forbids opening one file twice in a process.
std::mutex g_registry_mu;
std::map<std::string, Store*>& Registry() {
  // Allocated once and not freed, so it stays usable while other static objects are destroyed at
  // exit.
  static auto* stores = new std::map<std::string, Store*>;
  return *stores;
}

std::atomic<uint64_t> g_initial_map{4 * kGiB};
std::atomic<uint64_t> g_headroom{1 * kGiB};

thread_local int t_last_code = 0;
// Starts at 1, so the 0 in an unused SlotEntry matches no open environment.
std::atomic<uint64_t> g_next_environment_id{1};

uint64_t RoundUp(uint64_t n) { return (n + kMiB - 1) / kMiB * kMiB; }

// A file that cannot be examined counts as empty, so the map is then sized from the headroom and
// the initial size alone.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// A rename survives a power loss only once its folder is synced too. "a" syncs ".", "/a" syncs "/"
// and "/d/a" syncs "/d". Failures are ignored, as the file is already in place.
void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// MDB_NOTFOUND has no case and would become kInternalError, so code for which a missing key is
// normal must test for it before translating.
Status StatusOfCode(int rc) {
  switch (rc) {
    case 0:
      return kOk;
    case MDB_MAP_FULL:
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case MDB_TXN_FULL:
      return kTransactionFull;
    case MDB_CORRUPTED:
    case MDB_PAGE_NOTFOUND:
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE:
      return kCorrupt;
    case MDB_READERS_FULL:
      return kLockNotObtained;
    case ENOENT:
      return kCannotOpen;
    default:
      return kInternalError;
  }
}

// LMDB's own codes lie near -30800 and errno values are small, so both pass unchanged; -1 stands
// for whatever does not fit.
int16_t SystemErrorOfCode(int rc) {
  if (rc >= -32768 && rc <= 32767) return int16_t(rc);
  return -1;
}

// Keeps the first failure, since later ones are often its consequences. The retry loops look for
// MDB_MAP_FULL in failed_code, so work must pass its storage results through here or the map is
// not grown for it.
Status Txn::Check(int rc) {
  if (rc == 0) return kOk;
  if (failed_code_ == 0) failed_code_ = rc;
  return StatusOfCode(rc);
}

// What a change may take of the map at most: its bytes and a node header per
// write, eight times over. Pages split about in half and hold at least the
// bytes written into them, a value that overflows its node rounds up to less
// than twice its size, and the copies of pages the span already held are
// counted once for the whole span (SpanRoom), so the factor leaves margin.
Status Txn::Reserve(uint64_t bytes, uint32_t writes) {
  // No budget is set for transactions that can be thrown away whole and run again, so there is
  // nothing to count.
  if (room_ == nullptr) {
    reserved_ = true;
    return kOk;
  }
  // For example, 1000 bytes in 3 writes need 8 * (1000 + 48) = 8384 bytes of room.
  const uint64_t need = 8 * (bytes + 16 * uint64_t(writes));
  // Refusing here lets RunInSpan repeat the work in a child transaction, so Reserve must come
  // before the first change. A nested run is not refused: it is charged, and the room stops at 0
  // instead of wrapping below it.
  if (!nested_ && need > *room_) return kNeedsNesting;
  *room_ = *room_ > need ? *room_ - need : 0;
  reserved_ = true;
  return kOk;
}

// Searches in a ring from just after the last hit, so counters used in the same order each time
// are found at the first comparison. With a, b, c kept and b found last, the search starts at c,
// then tries a and b.
uint32_t* Txn::Counters::Find(const std::string& key) {
  const size_t count = entries_.size();
  for (size_t i = 0, at = next_; i < count; ++i, ++at) {
    if (at >= count) at = 0;
    if (entries_[at].first == key) {
      next_ = at + 1;
      return &entries_[at].second;
    }
  }
  return nullptr;
}

// Replaces a kept value in place, so each key appears once and FlushCounters writes it once.
void Txn::Counters::Put(const std::string& key, uint32_t value) {
  if (uint32_t* kept = Find(key)) {
    *kept = value;
    return;
  }
  entries_.emplace_back(key, value);
  next_ = entries_.size();
}

void KeyCursors::Bind(MDB_txn* txn, MDB_dbi keys) {
  Close();
  txn_ = txn;
  keys_ = keys;
}

// Opens one cursor per id on first use and keeps it, so each index keeps its own position in the
// shared keys table. The answer is null when nothing is bound or the cursor cannot be opened.
MDB_cursor* KeyCursors::For(uint16_t id) {
  if (txn_ == nullptr) return nullptr;
  for (const auto& [index, cursor] : cursors_) {
    if (index == id) return cursor;
  }
  MDB_cursor* cursor = nullptr;
  if (mdb_cursor_open(txn_, keys_, &cursor) != 0) return nullptr;
  cursors_.emplace_back(id, cursor);
  return cursor;
}

// Must run before the write transaction ends, because LMDB does not allow its cursors to be used
// afterwards. For then answers null until the next Bind.
void KeyCursors::Close() {
  for (const auto& entry : cursors_) mdb_cursor_close(entry.second);
  cursors_.clear();
  txn_ = nullptr;
}

int Store::LastCode() { return t_last_code; }
void Store::ResetLastCode() { t_last_code = 0; }

// Affects later openings and growths, not maps already set. The initial size is at least 1 MiB,
// whereas a headroom of 0 stays 0.
void Store::SetMapSizes(uint64_t initial, uint64_t headroom) {
  g_initial_map = initial < kMiB ? kMiB : RoundUp(initial);
  g_headroom = RoundUp(headroom);
}

Store::~Store() { CloseEnvironment(); }

Status Store::OpenEnvironment(bool create, int* code) {
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  // With the default sizes a 3 GiB file gets 2 * 3 + 1 = 7 GiB, and a small file gets the initial
  // 4 GiB.
  uint64_t map = RoundUp(FileSize(path_) * 2 + g_headroom.load());
  if (map < g_initial_map.load()) map = g_initial_map.load();
  if (rc == 0) rc = mdb_env_set_maxdbs(env, 4);
  if (rc == 0) rc = mdb_env_set_maxreaders(env, 1024);
  if (rc == 0) rc = mdb_env_set_mapsize(env, map);
  // MDB_NOSUBDIR makes the path the data file itself, with its lock file at path plus "-lock".
  // MDB_NOTLS unties read transactions from their threads, which lets ResetIdleSlots reset those
  // of other threads.
  if (rc == 0) rc = mdb_env_open(env, path_.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0664);
  if (rc == 0) {
    int dead = 0;
    // Frees reader entries left by dead processes, whose old snapshots would keep freed pages from
    // being reused.
    mdb_reader_check(env, &dead);
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(env, nullptr, create ? 0 : MDB_RDONLY, &txn);
    unsigned flags = create ? MDB_CREATE : 0;
    if (rc == 0) rc = mdb_dbi_open(txn, "meta", flags, &meta_);
    if (rc == 0) rc = mdb_dbi_open(txn, "records", flags, &records_);
    if (rc == 0) rc = mdb_dbi_open(txn, "keys", flags, &keys_);
    if (rc == 0) {
      // A read-only transaction is committed too, because table handles opened in an aborted one
      // are lost.
      rc = mdb_txn_commit(txn);
    } else if (txn != nullptr) {
      mdb_txn_abort(txn);
    }
    // A missing table thus answers kCorrupt; untranslated it would end as kCannotOpen.
    if (rc == MDB_NOTFOUND) rc = MDB_INVALID;  // not one of our files
  }
  if (rc != 0) {
    // LMDB requires the handle to be closed even when mdb_env_open failed.
    if (env != nullptr) mdb_env_close(env);
    *code = rc;
    Status s = StatusOfCode(rc);
    return s == kCorrupt ? kCorrupt : kCannotOpen;
  }
  env_ = env;
  map_size_ = map;
  environment_id_ = g_next_environment_id.fetch_add(1);
  return kOk;
}

// Cursors go before their transactions and both before the environment, as mdb_env_close demands.
// No work may be running: Destroy ensures this with the gate, Release by the count reaching 0. A
// second call does nothing.
void Store::CloseEnvironment() {
  if (env_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(slots_mu_);
    for (auto& slot : slots_) {
      if (slot->records != nullptr) mdb_cursor_close(slot->records);
      if (slot->txn != nullptr) mdb_txn_abort(slot->txn);
    }
    slots_.clear();
  }
  mdb_env_close(env_);
  env_ = nullptr;
}

// Builds the file under a scratch name and renames it only after the commit and close, so a failed
// init leaves nothing at path. When the path already exists, *code is left untouched.
Status Store::Create(const std::string& path,
                     const std::function<Status(Txn&, Store*)>& init, int* code) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return kDataFileExists;
  std::string scratch = path + ".new";
  ::unlink(scratch.c_str());
  ::unlink((scratch + "-lock").c_str());
  Store maker(scratch);
  Status s = maker.OpenEnvironment(true, code);
  if (s != kOk) return kCannotCreateData;
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(maker.env_, nullptr, 0, &txn);
  if (rc == 0) {
    Txn t(txn);
    s = init(t, &maker);
    if (s != kOk) {
      mdb_txn_abort(txn);
      // This is 0 when init refused for a reason of its own, without a storage failure.
      rc = t.failed_code();
    } else {
      rc = mdb_txn_commit(txn);
      if (rc != 0) s = StatusOfCode(rc);
    }
  } else {
    s = StatusOfCode(rc);
  }
  maker.CloseEnvironment();
  if (s == kOk && ::rename(scratch.c_str(), path.c_str()) != 0) {
    rc = errno;
    s = kCannotCreateData;
  }
  ::unlink((scratch + "-lock").c_str());
  if (s != kOk) {
    ::unlink(scratch.c_str());
    *code = rc;
    return s == kDiskFull ? kDiskFull : kCannotCreateData;
  }
  SyncFolderOf(path);
  return kOk;
}

// Paths are compared as text, so callers must spell a file one way. A registered store closed by
// Destroy is opened again in place, and those still holding it then work on the new file.
Status Store::Acquire(const std::string& path, Store** store, int* code) {
  std::lock_guard<std::mutex> lk(g_registry_mu);
  auto& registry = Registry();
  auto it = registry.find(path);
  Store* found = it == registry.end() ? nullptr : it->second;
  bool made = false;
  if (found == nullptr) {
    found = new Store(path);
    made = true;
  }
  if (!found->alive()) {
    Status s = found->OpenEnvironment(false, code);
    if (s != kOk) {
      // Only a store made here is deleted; a registered one still belongs to its other holders.
      if (made) delete found;
      return s;
    }
  }
  if (made) registry[path] = found;
  ++found->refs_;
  *store = found;
  return kOk;
}

// The registry stays locked through the delete, so Acquire cannot hand out a store that is being
// destroyed.
void Store::Release(Store* store) {
  std::lock_guard<std::mutex> lk(g_registry_mu);
  if (--store->refs_ > 0) return;
  Registry().erase(store->path_);
  delete store;
}

// The caller's own span is aborted first: it holds the gate shared, and waiting for the exclusive
// gate would block on itself. The object stays registered until its last Release, and work on it
// answers kFileNotOpen unless it is opened again.
void Store::Destroy(Store* store) {
  if (store->OwnedByCaller()) {
    store->span_cursors_.Close();
    mdb_txn_abort(store->span_);
    store->span_ = nullptr;
    store->span_owner_.store(std::thread::id(), std::memory_order_release);
    store->gate_.unlock_shared();
    std::unique_lock<std::mutex> lk(store->lock_mu_);
    store->ReleaseLockLocked(lk);
  }
  std::lock_guard<std::mutex> lk(g_registry_mu);
  std::unique_lock<std::shared_mutex> gate(store->gate_);
  store->CloseEnvironment();
  ::unlink(store->path_.c_str());
  ::unlink((store->path_ + "-lock").c_str());
}

// Only the calling thread makes itself the span's owner or ends its span, so
// the answer for the calling thread needs no lock.
bool Store::OwnedByCaller() {
  return span_owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// Not recursive: a thread that already holds the lock would wait for itself until the timeout, so
// callers check for a span first. A timeout clears the last code, as no storage call failed.
Status Store::WaitForLock() {
  std::unique_lock<std::mutex> lk(lock_mu_);
  if (!lock_cv_.wait_for(lk, std::chrono::milliseconds(kLockWaitMilliseconds),
                         [this] { return !locked_; })) {
    t_last_code = 0;
    return kLockNotObtained;
  }
  locked_ = true;
  owner_ = std::this_thread::get_id();
  return kOk;
}

// Unlocks lk for the caller. It only forgets the span, so the transaction must have been ended
// before.
void Store::ReleaseLockLocked(std::unique_lock<std::mutex>& lk) {
  locked_ = false;
  owner_ = std::thread::id();
  holders_.clear();
  span_ = nullptr;
  span_owner_.store(std::thread::id(), std::memory_order_release);
  lk.unlock();
  lock_cv_.notify_all();
}

// REQUIRES: the calling thread holds the write lock and no transaction.
void Store::GrowIfNeeded(bool force) {
  std::unique_lock<std::shared_mutex> gate(gate_, std::defer_lock);
  if (env_ == nullptr) return;
  MDB_envinfo info;
  MDB_stat stat;
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat) != 0) return;
  // With 1 GiB used and default headroom the target is 3 GiB, so a 4 GiB map stays; with 2 GiB
  // used it is 5 GiB and the map grows. Forced, the 4 GiB map goes to at least 8 GiB.
  uint64_t used = (uint64_t(info.me_last_pgno) + 1) * stat.ms_psize;
  uint64_t target = RoundUp(used * 2 + g_headroom.load());
  if (force && target < map_size_ * 2) target = map_size_ * 2;
  if (target <= map_size_) return;
  // Taken only once growth is certain, so ordinary writes do not wait for running reads.
  gate.lock();
  ResetIdleSlots(true);  // no transaction may be active while the map changes
  if (mdb_env_set_mapsize(env_, target) == 0) map_size_ = target;
}

namespace {

// The read slots this thread used last, by store and environment (an entry
// is only followed while its environment is the store's open one).
struct SlotEntry {
  const void* store = nullptr;
  // A new Store may be allocated at a deleted one's address, and reopening replaces the slots; the
  // id tells these apart.
  uint64_t environment = 0;
  void* slot = nullptr;
};
constexpr size_t kThreadSlotEntries = 8;
thread_local SlotEntry t_slots[kThreadSlotEntries];
thread_local size_t t_next_slot_entry = 0;

}  // namespace

// REQUIRES: the gate is held (the environment stays open).
Store::ReadSlot* Store::SlotOfThread() {
  for (const SlotEntry& entry : t_slots) {
    if (entry.store == this && entry.environment == environment_id_) {
      return static_cast<ReadSlot*>(entry.slot);
    }
  }
  const std::thread::id self = std::this_thread::get_id();
  ReadSlot* found = nullptr;
  {
    std::lock_guard<std::mutex> lk(slots_mu_);
    for (auto& slot : slots_) {
      // The system may reuse the id of an ended thread, and the new thread then takes over its
      // slot.
      if (slot->owner == self) found = slot.get();
    }
    if (found == nullptr) {
      slots_.push_back(std::make_unique<ReadSlot>());
      found = slots_.back().get();
      found->owner = self;
    }
  }
  t_slots[t_next_slot_entry] = {this, environment_id_, found};
  t_next_slot_entry = (t_next_slot_entry + 1) % kThreadSlotEntries;
  return found;
}

// Gives up kept snapshots, so LMDB can reuse the pages they pinned; the transaction objects stay
// for renewal. Callers passing true hold the gate exclusively. After a commit, false avoids
// waiting for long reads.
void Store::ResetIdleSlots(bool all) {
  std::lock_guard<std::mutex> lk(slots_mu_);
  for (auto& slot : slots_) {
    std::unique_lock<std::mutex> in_use(slot->mu, std::defer_lock);
    if (all) {
      in_use.lock();
    } else if (!in_use.try_lock()) {
      continue;  // being read: it checks for newer commits itself
    }
    if (slot->live) mdb_txn_reset(slot->txn);
    slot->live = false;
  }
}

// Whether no commit came after the snapshot txn sees.
bool Store::IsNewest(MDB_txn* txn) {
  // A failed query counts as not newest, which merely costs a renewal.
  MDB_envinfo info;
  return mdb_env_info(env_, &info) == 0 &&
         uint64_t(info.me_last_txnid) == uint64_t(mdb_txn_id(txn));
}

Status Store::Read(const Work& work) {
  if (OwnedByCaller()) {
    if (span_lost_ != kOk) return span_lost_;
    Txn t(span_);
    // Counters changed in the span may not be in the meta table yet, so reads must see the kept
    // values.
    t.SetCounters(&span_counters_);
    Status s = work(t);
    t_last_code = t.failed_code();
    return s;
  }
  // Repeats only after MDB_MAP_RESIZED. The snapshot stays live after the read, so the next read
  // reuses it if nothing was committed in between.
  for (;;) {
    std::shared_lock<std::shared_mutex> gate(gate_);
    if (env_ == nullptr) return kFileNotOpen;
    ReadSlot* slot = SlotOfThread();
    std::unique_lock<std::mutex> lk(slot->mu);
    if (slot->live && !IsNewest(slot->txn)) {
      mdb_txn_reset(slot->txn);
      slot->live = false;
    }
    if (!slot->live) {
      int rc = slot->txn != nullptr ? mdb_txn_renew(slot->txn)
                                    : mdb_txn_begin(env_, nullptr, MDB_RDONLY, &slot->txn);
      if (rc != 0) {
        // Dropping both makes the next attempt begin afresh instead of renewing a failed
        // transaction.
        if (slot->records != nullptr) mdb_cursor_close(slot->records);
        slot->records = nullptr;
        if (slot->txn != nullptr) mdb_txn_abort(slot->txn);
        slot->txn = nullptr;
        // Another process enlarged the map; size 0 adopts the new one. Both locks must go first:
        // the gate cannot be upgraded while held shared, and ResetIdleSlots takes this slot's
        // mutex as well.
        if (rc == MDB_MAP_RESIZED) {
          lk.unlock();
          gate.unlock();
          std::unique_lock<std::shared_mutex> alone(gate_);
          ResetIdleSlots(true);
          if (env_ != nullptr) mdb_env_set_mapsize(env_, 0);
          continue;
        }
        t_last_code = rc;
        return StatusOfCode(rc);
      }
      slot->live = true;
      const int cursor = slot->records != nullptr
                             ? mdb_cursor_renew(slot->txn, slot->records)
                             : mdb_cursor_open(slot->txn, records_, &slot->records);
      // Not an error: work gets a null records cursor and must cope with it.
      if (cursor != 0) {
        if (slot->records != nullptr) mdb_cursor_close(slot->records);
        slot->records = nullptr;
      }
    }
    Txn t(slot->txn);
    // The environment id is part of the snapshot's name, since transaction ids can recur in
    // another environment.
    t.SetSnapshot(environment_id_, uint64_t(mdb_txn_id(slot->txn)));
    t.SetRecordsCursor(slot->records);
    Status s = work(t);
    t_last_code = t.failed_code();
    return s;
  }
}

Status Store::Write(const Work& work) { return RunWrite(work, false); }

Status Store::WriteReserved(const Work& work) { return RunWrite(work, true); }

// Outside a span both kinds of write run alike. Inside one, reserving promises that work calls
// Txn::Reserve before its first change.
Status Store::RunWrite(const Work& work, bool reserving) {
  if (OwnedByCaller()) return RunInSpan(work, reserving);
  Status s = WaitForLock();
  if (s != kOk) return s;
  s = RunOwnTransaction(work);
  std::unique_lock<std::mutex> lk(lock_mu_);
  ReleaseLockLocked(lk);
  return s;
}

Status Store::RunOwnTransaction(const Work& work) {
  int last = MDB_MAP_FULL;
  for (int attempt = 0; attempt < kMaxGrowthAttempts; ++attempt) {
    // The gate from the previous round is released by now, which growing needs. The first round
    // grows only when the file is near its target, later rounds force it.
    GrowIfNeeded(attempt > 0);
    std::shared_lock<std::shared_mutex> gate(gate_);
    if (env_ == nullptr) return kFileNotOpen;
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env_, nullptr, 0, &txn);
    if (rc == MDB_MAP_RESIZED) {
      gate.unlock();
      std::unique_lock<std::shared_mutex> alone(gate_);
      ResetIdleSlots(true);
      if (env_ != nullptr) mdb_env_set_mapsize(env_, 0);
      continue;
    }
    if (rc != 0) {
      t_last_code = rc;
      return StatusOfCode(rc);
    }
    Txn t(txn);
    Status s = work(t);
    if (s != kOk) {
      mdb_txn_abort(txn);
      if (t.failed_code() == MDB_MAP_FULL) continue;
      t_last_code = t.failed_code();
      return s;
    }
    rc = mdb_txn_commit(txn);
    // LMDB frees the transaction even when the commit fails, so there is nothing to abort.
    if (rc == MDB_MAP_FULL) continue;
    if (rc == 0) ResetIdleSlots(false);
    t_last_code = rc;
    last = rc;
    return StatusOfCode(rc);
  }
  t_last_code = last;
  return kDiskFull;
}

// The caller must hold the write lock. On kOk the gate stays held shared beyond this call, until
// the span ends or is restarted, so the environment cannot close under it.
Status Store::BeginSpan() {
  for (int attempt = 0; attempt < kMaxGrowthAttempts; ++attempt) {
    gate_.lock_shared();
    if (env_ == nullptr) {
      gate_.unlock_shared();
      return kFileNotOpen;
    }
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env_, nullptr, 0, &txn);
    if (rc == MDB_MAP_RESIZED) {
      gate_.unlock_shared();
      std::unique_lock<std::shared_mutex> alone(gate_);
      ResetIdleSlots(true);
      if (env_ != nullptr) mdb_env_set_mapsize(env_, 0);
      continue;
    }
    if (rc != 0) {
      gate_.unlock_shared();
      t_last_code = rc;
      return StatusOfCode(rc);
    }
    std::lock_guard<std::mutex> lk(lock_mu_);
    span_ = txn;
    span_owner_.store(std::this_thread::get_id(), std::memory_order_release);
    span_dirty_ = false;
    span_room_ = SpanRoom();
    span_lost_ = kOk;
    span_counters_.clear();
    return kOk;
  }
  return kDiskFull;
}

// REQUIRES: the span's transaction has begun (no other writer commits).
uint64_t Store::SpanRoom() {
  MDB_envinfo info;
  MDB_stat stat;
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat) != 0) return 0;
  const uint64_t page = stat.ms_psize;
  // A 4 GiB map of 4096-byte pages has 1048576; with 262144 used, 524288 remain after allowing for
  // copies, and half of them give 1 GiB of room.
  const uint64_t pages = info.me_mapsize / page;
  const uint64_t used = uint64_t(info.me_last_pgno) + 1;
  // Each page of the file may be copied once by the span; of the rest, half.
  return pages > 2 * used ? (pages - 2 * used) * page / 2 : 0;
}

// Reserving work writes straight into the span, sparing a child transaction, because its size was
// checked beforehand. Other work runs in a child, so its failure can be undone alone.
Status Store::RunInSpan(const Work& work, bool reserving) {
  if (span_lost_ != kOk) {
    t_last_code = 0;
    return span_lost_;
  }
  if (!reserving) {
    // The child is given no kept counters, so it must find their values in the meta table.
    Status s = FlushCounters();
    if (s == kOk) s = RunNested(work, false);
    // From here on, reserving work that needs any room goes through a child as well.
    if (s == kOk) span_room_ = 0;  // its size is not known
    return s;
  }
  Txn t(span_);
  t.SetRoom(&span_room_, false);
  t.SetCounters(&span_counters_);
  if (!span_cursors_.IsBoundTo(span_)) span_cursors_.Bind(span_, keys_);
  t.SetKeyCursors(&span_cursors_);
  Status s = work(t);
  if (s == kOk) {
    span_dirty_ = true;
    return kOk;
  }
  // Without a reservation nothing has been changed, so the same work can start over in a child.
  if (s == kNeedsNesting && !t.reserved()) {
    s = FlushCounters();
    return s == kOk ? RunNested(work, true) : s;
  }
  // A refusal before Reserve and without a storage error leaves the span usable. Otherwise
  // span_lost_ blocks further work and makes EndSpan abort everything.
  t_last_code = t.failed_code();
  // Changed halfway, or the transaction may be marked failed by the storage.
  if (t.reserved() || t.failed_code() != 0) span_lost_ = s;
  return s;
}

Status Store::FlushCounters() {
  for (const auto& [key, value] : span_counters_) {
    uint8_t bytes[4];
    PutBigEndian32(value, bytes);
    // mdb_put only reads the key, so casting away const does not let it be changed.
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{4, bytes};
    const int rc = mdb_put(span_, meta_, &k, &v, 0);
    if (rc != 0) {
      t_last_code = rc;
      span_lost_ = StatusOfCode(rc);
      return span_lost_;
    }
  }
  span_counters_.clear();
  return kOk;
}

Status Store::RunNested(const Work& work, bool reserving) {
  // LMDB forbids using a parent transaction or its cursors while a child is active; RunInSpan
  // binds them again later.
  span_cursors_.Close();
  for (int attempt = 0; attempt < kMaxGrowthAttempts; ++attempt) {
    MDB_txn* child = nullptr;
    int rc = mdb_txn_begin(env_, span_, 0, &child);
    Status s;
    if (rc != 0) {
      s = StatusOfCode(rc);
    } else {
      Txn t(child);
      if (reserving) t.SetRoom(&span_room_, true);
      s = work(t);
      if (s == kOk) {
        rc = mdb_txn_commit(child);
        s = StatusOfCode(rc);
      } else {
        rc = t.failed_code();
        mdb_txn_abort(child);
      }
    }
    if (s == kOk) {
      span_dirty_ = true;
      return kOk;
    }
    t_last_code = rc;
    // Once earlier changes are in the span, restarting would lose them, so a full map is reported
    // and only the child is undone.
    if (rc != MDB_MAP_FULL || span_dirty_) return s;
    // Nothing of the span is at stake yet: start it again in a larger map.
    mdb_txn_abort(span_);
    {
      std::lock_guard<std::mutex> lk(lock_mu_);
      span_ = nullptr;
      span_owner_.store(std::thread::id(), std::memory_order_release);
    }
    // Growing needs the gate exclusively, so the span's share must go first; BeginSpan takes it
    // again.
    gate_.unlock_shared();
    GrowIfNeeded(true);
    s = BeginSpan();
    // No span is left to end, so the write lock is released here and the thread no longer owns
    // anything.
    if (s != kOk) {
      std::unique_lock<std::mutex> lk(lock_mu_);
      ReleaseLockLocked(lk);
      return s;
    }
  }
  return kDiskFull;
}

// Holders on one thread share a single span and transaction. A holder that takes the lock twice is
// still released by one FreeLock.
Status Store::TakeLock(int16_t holder) {
  {
    std::lock_guard<std::mutex> lk(lock_mu_);
    if (locked_ && span_ != nullptr && owner_ == std::this_thread::get_id()) {
      holders_.insert(holder);
      return kOk;
    }
  }
  Status s = WaitForLock();
  if (s != kOk) return s;
  // Must precede BeginSpan, as the map cannot change while the span's transaction is active.
  GrowIfNeeded(false);
  s = BeginSpan();
  std::unique_lock<std::mutex> lk(lock_mu_);
  if (s != kOk) {
    ReleaseLockLocked(lk);
    return s;
  }
  holders_.insert(holder);
  return kOk;
}

Status Store::EndSpan() {
  // A failed flush sets span_lost_, which is why it is read only afterwards; the span is then
  // aborted instead of committed.
  if (span_lost_ == kOk) FlushCounters();
  span_counters_.clear();
  const Status lost = span_lost_;
  span_cursors_.Close();
  int rc = 0;
  if (lost != kOk) {
    mdb_txn_abort(span_);
  } else {
    rc = mdb_txn_commit(span_);
    if (rc == 0) ResetIdleSlots(false);
  }
  {
    std::lock_guard<std::mutex> lk(lock_mu_);
    span_ = nullptr;
    span_owner_.store(std::thread::id(), std::memory_order_release);
    span_lost_ = kOk;
  }
  gate_.unlock_shared();
  std::unique_lock<std::mutex> lk(lock_mu_);
  ReleaseLockLocked(lk);
  t_last_code = rc;
  return lost != kOk ? lost : StatusOfCode(rc);
}

// Only the call that frees the last holder commits, so only that call can report a failed commit.
// Without a span of the calling thread it answers kOk.
Status Store::FreeLock(int16_t holder) {
  {
    std::lock_guard<std::mutex> lk(lock_mu_);
    if (!(locked_ && span_ != nullptr && owner_ == std::this_thread::get_id())) return kOk;
    holders_.erase(holder);
    if (!holders_.empty()) return kOk;
  }
  // Called after lock_mu_ is released, because EndSpan locks it itself.
  return EndSpan();
}

void Store::FreeAllLocksOfThread() {
  // Commits the span whatever holders remain. The status is dropped, but a commit failure stays in
  // LastCode.
  if (OwnedByCaller()) EndSpan();
}

}  // namespace zuv::rm
