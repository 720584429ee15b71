// Threads, the file table, and the file operations of the record manager.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "database/recordmanager/key_transform.h"
#include "database/recordmanager/open_file.h"
#include "database/recordmanager/record_manager.h"

namespace zuv::rm {

namespace {

// Gates the calls together with g_generation. StopThreadManager cannot reach the thread_local
// state of other threads, so it raises the generation instead, and every ThreadState that noted
// the older number stops being Current(). The generation starts at 1, so a fresh ThreadState,
// whose generation is 0, does not match by accident.
std::atomic<bool> g_started{false};
std::atomic<uint64_t> g_generation{1};

// Guards the map behind Files(). The entries are shared pointers, so a caller that looked one up
// keeps it alive after the lock is dropped, even when another thread takes the number out of the
// map meanwhile.
std::mutex g_files_mu;
// The map is allocated once and not deleted, so a thread that ends while the process is exiting
// can still walk it from ~ThreadState.
std::map<int16_t, std::shared_ptr<FileEntry>>& Files() {
  static auto* files = new std::map<int16_t, std::shared_ptr<FileEntry>>;
  return *files;
}

void CloseFilesOf(bool all);

// The counts mean something only while generation equals g_generation. After a stop they are
// stale, and AttachThread resets them before it counts again.
struct ThreadState {
  uint64_t generation = 0;
  int attached = 0;
  int initialised = 0;
  ErrorBlock error;
  bool Current() const { return generation == g_generation.load() && attached > 0; }
  // A thread that ends without detaching still gives up the files it opened, and with them their
  // write locks. After StopThreadManager nothing is left to do, and Current() is false then.
  ~ThreadState() {
    if (Current()) CloseFilesOf(false);
  }
};
thread_local ThreadState t_state;

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Examples: "/d/a.zuvdb" gives "/d", "/a.zuvdb" gives "/" and "a.zuvdb" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The canonical path of a file that exists, or of one in an existing folder.
std::string Canonical(const std::string& path) {
  // Folders are compared as text in IndexFileName and DataNameFor, so two spellings of one path,
  // through links or "..", have to become the same string first.
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
  // realpath fails for a file that is about to be created. Its folder is resolved instead and the
  // name put back; when the folder is missing too, the path stays as given and a later step
  // reports the failure.
  std::string folder = FolderOf(path);
  if (::realpath(folder.c_str(), buffer) != nullptr) {
    std::string f = buffer;
    return (f == "/" ? f : f + "/") + BaseName(path);
  }
  return path;
}

std::string WithExtension(const std::string& name, const char* extension) {
  return EndsWith(name, extension) ? name : name + extension;
}

// The file an index of a data file lives in; empty for a member index.
std::string IndexFilePath(const std::string& data_path, const std::string& name) {
  // With the data file "/d/a.zuvdb", the name "x" gives "/d/x.zuvdx", "/e/x" gives "/e/x.zuvdx",
  // and "+x" gives nothing because it has no file of its own.
  if (name.empty() || name[0] == '+') return "";
  std::string file = WithExtension(name, ".zuvdx");
  if (file.find('/') != std::string::npos) return file;
  return FolderOf(data_path) + "/" + file;
}

// Any failure of stat counts as not existing, a folder that may not be searched included. errno is
// left set, and callers such as OpenDataFile report it.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Writes a small text file completely or not at all.
bool WriteWhole(const std::string& path, const std::string& text) {
  // The scratch file lies in the same folder, because rename replaces a name atomically only
  // within one file system.
  std::string scratch = path + ".new";
  int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
  if (fd < 0) return false;
  // A short write counts as a failure. The fsync comes before the rename, so that after a crash
  // the final name does not lead to contents that never reached the disk.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(scratch.c_str(), path.c_str()) != 0) {
    ::unlink(scratch.c_str());
    return false;
  }
  return true;
}

// Opens path and takes the open's share lock. -1 with errno on failure.
int OpenWithShareLock(const std::string& path, bool exclusive) {
  // Reading access is enough for flock. O_CLOEXEC keeps a started program from inheriting the
  // descriptor, which would hold the share lock on after this process closed it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // LOCK_NB makes a conflict fail at once instead of waiting. An flock lock belongs to the open
  // file description, so two opens within this process conflict just as those of two processes do.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // close may overwrite errno, and the caller reports the reason the lock was refused.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Lowest free block for a data file. REQUIRES: g_files_mu held.
int16_t FreeBlock() {
  auto& files = Files();
  // Data files sit at multiples of kBlock, beginning at kBlock itself. FindIndex and ProbeLocked
  // rely on this when they round a number down to find its data file.
  for (int start = kBlock; start + kBlock - 1 <= kMaxFileNumber; start += kBlock) {
    // The first number in use at or after start decides: when it lies within the block, the block
    // is taken, even if only a separate index file holds it.
    auto it = files.lower_bound(int16_t(start));
    if (it == files.end() || it->first > start + kBlock - 1) return int16_t(start);
  }
  return -1;
}

Status ProbeLocked(int16_t number) {
  if (number < 1) return kNumberOutOfRange;
  auto& files = Files();
  if (files.count(number)) return kNumberInUse;
  // Rounds down to the only number a data file covering this one could have. Numbers below kBlock
  // give 0, which is not in the map, so they are free unless held directly.
  int16_t block = int16_t(number / kBlock * kBlock);
  auto it = files.find(block);
  // Only the first kMaxIndexesPerFile numbers after a data file are reserved for its indexes, used
  // or not. The rest of the block stays free for separate index files, and a separate index file
  // at the block's start reserves nothing.
  if (it != files.end() && !it->second->index_file && number - block <= kMaxIndexesPerFile) {
    return kNumberInUse;
  }
  return kOk;
}

// Expects the entry to be out of the table already. The fields are reset on the way, so a second
// call on the same entry does nothing.
void CloseOpenFile(const std::shared_ptr<FileEntry>& file) {
  std::lock_guard<std::mutex> lk(file->mu);
  if (file->store != nullptr) {
    // The lock is freed while this entry still holds its claim on the store; after Release the
    // pointer must not be used here any more.
    file->store->FreeLock(file->number);
    Store::Release(file->store);
    file->store = nullptr;
  }
  // Closing the descriptor ends the share lock. It comes after the store is given up, so an
  // exclusive open elsewhere cannot succeed while this one still uses the store.
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
}

// Finding and erasing under one lock means that of two threads closing the same number only one
// gets the entry; the other gets null and answers kFileNotOpen.
std::shared_ptr<FileEntry> TakeFile(int16_t number) {
  std::lock_guard<std::mutex> lk(g_files_mu);
  auto& files = Files();
  auto it = files.find(number);
  if (it == files.end()) return nullptr;
  std::shared_ptr<FileEntry> file = it->second;
  files.erase(it);
  return file;
}

// Closes the calling thread's files (all threads' with all).
void CloseFilesOf(bool all) {
  // Entries leave the table under the lock but are closed after it is dropped. Closing can commit
  // a transaction, and lookups of other threads would have to wait for that.
  std::vector<std::shared_ptr<FileEntry>> closing;
  {
    std::lock_guard<std::mutex> lk(g_files_mu);
    auto& files = Files();
    for (auto it = files.begin(); it != files.end();) {
      // What counts is the thread that opened the file, not the one that used it last. A file
      // opened on thread A and used on thread B closes when A is done.
      if (all || it->second->opener == std::this_thread::get_id()) {
        closing.push_back(it->second);
        it = files.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Index files first: they may share their data file's store.
  for (auto& file : closing) {
    if (file->index_file) CloseOpenFile(file);
  }
  for (auto& file : closing) {
    if (!file->index_file) CloseOpenFile(file);
  }
}

// Opens a data file at path. The number answered, or -1 with *status.
int16_t OpenDataFile(const std::string& given, uint16_t mode, Status* status, int* code) {
  // The order is share lock, store, check of the contents, then number. Each failure gives back
  // what the earlier steps took, and the table is changed only when all have succeeded.
  std::string path = Canonical(given);
  // Exclusive is the default: mode 0, which CreateFiles passes, lacks kOpenShared and so asks for
  // the exclusive lock.
  bool exclusive = (mode & kOpenShared) == 0;
  if (!Exists(path)) {
    *code = errno;
    *status = kCannotOpen;
    return -1;
  }
  int fd = OpenWithShareLock(path, exclusive);
  if (fd < 0) {
    *code = errno;
    *status = kCannotOpen;
    return -1;
  }
  Store* store = nullptr;
  Status s = Store::Acquire(path, &store, code);
  if (s != kOk) {
    ::close(fd);
    *status = s;
    return -1;
  }
  // The magic value and the definition are read in one snapshot, so an unusable file is refused at
  // open and not at its first use. The decoded definition is dropped here; later calls load it
  // themselves.
  s = store->Read([&](Txn& txn) {
    std::string magic;
    StoredDefinition stored;
    if (MetaGet(txn, store, kMetaMagic, &magic) != kOk || magic != kMetaMagicValue) {
      return kCorrupt;
    }
    return LoadDefinition(txn, store, &stored);
  });
  // A corrupt file keeps its own status, while other read failures become kCannotOpen, with the
  // storage's code telling them apart.
  if (s != kOk) {
    *code = Store::LastCode();
    Store::Release(store);
    ::close(fd);
    *status = s == kCorrupt ? kCorrupt : kCannotOpen;
    return -1;
  }
  auto file = std::make_shared<FileEntry>();
  file->store = store;
  file->fd = fd;
  file->exclusive = exclusive;
  file->opener = std::this_thread::get_id();
  file->path = path;
  // One slot for each possible index, not just for those defined now, so AddIndex can use the next
  // slot without resizing.
  file->key_positions.resize(kMaxIndexesPerFile);
  std::lock_guard<std::mutex> lk(g_files_mu);
  // The block is chosen and filled under the same hold of the lock; otherwise two threads opening
  // at once could both pick it.
  int16_t number = FreeBlock();
  // No whole block is free. EMFILE, too many open files, is the nearest system error for that.
  if (number < 0) {
    Store::Release(store);
    ::close(fd);
    *code = EMFILE;
    *status = kCannotOpen;
    return -1;
  }
  file->number = number;
  Files()[number] = file;
  *status = kOk;
  return number;
}

// The text of a separate index file.
std::string IndexFileText(const std::string& data_name, const StoredIndexFile& x) {
  // One name and value per line, parted by the first space. ReadIndexFileText has to know the same
  // first line and the same names. The index id is left out, since the data file's store holds it.
  std::ostringstream out;
  out << "ZUV separate index\n"
      << "data " << data_name << "\n"
      << "key_length " << x.key_length << "\n"
      << "key_type " << int(x.options.key_type) << "\n"
      << "duplicates " << int(x.options.duplicates) << "\n"
      << "node_size " << x.options.node_size << "\n"
      << "file_mode " << x.options.file_mode << "\n";
  return out.str();
}

bool ReadIndexFileText(const std::string& path, std::string* data_name, StoredIndexFile* x) {
  std::ifstream in(path);
  std::string line;
  // The index files written by CreateFiles start with another line, so giving one of them to
  // OpenIndexFile ends in kCorrupt.
  if (!std::getline(in, line) || line != "ZUV separate index") return false;
  bool have_data = false, have_length = false;
  while (std::getline(in, line)) {
    // Splitting at the first space keeps later spaces in the value, so a data file name may
    // contain them. Lines without a space and names not known here are passed over.
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string name = line.substr(0, space), value = line.substr(space + 1);
    unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
    if (name == "data") {
      *data_name = value;
      have_data = !value.empty();
    } else if (name == "key_length") {
      x->key_length = uint16_t(n);
      // The range is checked on the full number and not on the narrowed one: 65540 would be stored
      // as 4, but have_length stays false and the file is refused.
      have_length = n > 0 && n <= kMaxKeyLength;
    } else if (name == "key_type") {
      x->options.key_type = uint8_t(n);
    } else if (name == "duplicates") {
      x->options.duplicates = n ? 1 : 0;
    } else if (name == "node_size") {
      x->options.node_size = uint32_t(n);
    } else if (name == "file_mode") {
      x->options.file_mode = uint16_t(n);
    }
  }
  // Only the data file name and the key length are required. Other fields that are absent keep the
  // defaults of StoredIndexFile.
  return have_data && have_length;
}

// The meta name of a separate index file: its name when it lies beside the
// data file, else its full path.
std::string IndexFileName(const std::string& index_path, const std::string& data_path) {
  // With only the base name in the store, a folder holding both files can be moved and the index
  // is still found. "/d/x.zuvdx" beside "/d/a.zuvdb" is kept as "x.zuvdx"; from another folder the
  // full path is the name.
  return FolderOf(index_path) == FolderOf(data_path) ? BaseName(index_path) : index_path;
}

// The mirror of IndexFileName, for the text in the index file. OpenIndexFile resolves a name
// without a leading slash against the index file's own folder.
std::string DataNameFor(const std::string& index_path, const std::string& data_path) {
  return FolderOf(index_path) == FolderOf(data_path) ? BaseName(data_path) : data_path;
}

Status OpenIndexFileAt(int16_t number, const std::string& index_path, const std::string& data_path,
                       const StoredIndexFile& x, bool exclusive, int* code) {
  // The path locked here is that of the index file, so exclusive and shared opens are counted for
  // each index file on its own.
  int fd = OpenWithShareLock(index_path, exclusive);
  if (fd < 0) {
    *code = errno;
    return kCannotOpen;
  }
  Store* store = nullptr;
  Status s = Store::Acquire(data_path, &store, code);
  if (s != kOk) {
    ::close(fd);
    return s;
  }
  auto file = std::make_shared<FileEntry>();
  file->number = number;
  file->index_file = true;
  file->store = store;
  file->fd = fd;
  file->exclusive = exclusive;
  file->opener = std::this_thread::get_id();
  file->path = index_path;
  // A separate index file is a single index, so it needs one key position only.
  file->key_positions.resize(1);
  file->index_key = IndexFileKey(IndexFileName(index_path, data_path));
  // The id in x is not relied on. LoadIndexInfo reads the id from the store, because x has none
  // when it came from the text file.
  file->index = x;
  std::lock_guard<std::mutex> lk(g_files_mu);
  // The callers probed the number earlier but let go of the lock since, so another open may have
  // taken it. This probe, in the same hold as the insertion, is the one that decides.
  if (ProbeLocked(number) != kOk) {
    Store::Release(store);
    ::close(fd);
    return kNumberInUse;
  }
  Files()[number] = file;
  return kOk;
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------

Status Ready() {
  // Forgets the storage code of an earlier call, so that the code Done picks up after a failure
  // belongs to the present call.
  Store::ResetLastCode();
  if (!g_started.load() || !t_state.Current() || t_state.initialised == 0) {
    return kNotInitialised;
  }
  return kOk;
}

// For failures whose code the storage has noted. Calls that hold a code of their own, such as
// errno from opening a file, use DoneWithSystemError instead.
Status Done(Status status) {
  return DoneWithSystemError(status, status == kOk ? 0 : Store::LastCode());
}

// Success clears the system error whatever is passed in. The status is handed back so that a call
// can record and answer it in one statement.
Status DoneWithSystemError(Status status, int system_error) {
  t_state.error.last_error = status;
  t_state.error.system_error = status == kOk ? 0 : SystemErrorOfCode(system_error);
  return status;
}

std::shared_ptr<FileEntry> FindFile(int16_t number) {
  std::lock_guard<std::mutex> lk(g_files_mu);
  auto& files = Files();
  auto it = files.find(number);
  return it == files.end() ? nullptr : it->second;
}

Status FindDataFile(int16_t number, std::shared_ptr<FileEntry>* file) {
  if (number < 1) return kNumberOutOfRange;
  *file = FindFile(number);
  // A separate index file's number is refused here, since the record calls need a data file.
  if (*file == nullptr || (*file)->index_file) return kFileNotOpen;
  return kOk;
}

// Turns a number into a file and a position within it. Whether an index is really defined at that
// position is left to LoadIndexInfo, which needs a transaction to tell.
Status FindIndex(int16_t number, IndexRef* ref) {
  if (number < 1) return kNumberOutOfRange;
  std::lock_guard<std::mutex> lk(g_files_mu);
  auto& files = Files();
  auto it = files.find(number);
  if (it != files.end()) {
    // A data file's own number names no index; its indexes begin one above it.
    if (!it->second->index_file) return kFileNotOpen;
    ref->file = it->second;
    // The position -1 marks a separate index file; LoadIndexInfo and FinishIndex branch on its
    // sign.
    ref->position = -1;
    return kOk;
  }
  int16_t block = int16_t(number / kBlock * kBlock);
  it = files.find(block);
  if (it == files.end() || it->second->index_file || number - block > kMaxIndexesPerFile) {
    return kFileNotOpen;
  }
  ref->file = it->second;
  // For a data file numbered f, index number f + 1 is position 0 and f + 3 is position 2.
  ref->position = number - block - 1;
  return kOk;
}

// The id follows the text as two raw bytes, high byte first: id 258 adds the bytes 1 and 2. Such
// keys may hold zero bytes, so they must be handled with their length and not as C strings.
std::string CountKey(uint16_t id) {
  std::string key = "count ";
  key.push_back(char(id >> 8));
  key.push_back(char(id));
  return key;
}

std::string IndexFileKey(const std::string& name) { return "index file " + name; }

Status MetaGet(Txn& txn, Store* store, const std::string& key, std::string* value) {
  MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
  int rc = mdb_get(txn.raw(), store->meta(), &k, &v);
  if (rc == MDB_NOTFOUND) return kNoSuchKey;
  if (rc != 0) return txn.Check(rc);
  // The value is copied because LMDB hands out a pointer into its own pages, which is valid only
  // until the next change in the transaction or its end.
  value->assign(static_cast<const char*>(v.mv_data), v.mv_size);
  return kOk;
}

Status MetaPut(Txn& txn, Store* store, const std::string& key, const std::string& value) {
  // MDB_val has no const form. LMDB does not write through the key and value pointers given to
  // mdb_put without MDB_RESERVE.
  MDB_val k{key.size(), const_cast<char*>(key.data())};
  MDB_val v{value.size(), const_cast<char*>(value.data())};
  return txn.Check(mdb_put(txn.raw(), store->meta(), &k, &v, 0));
}

Status MetaGetU32(Txn& txn, Store* store, const std::string& key, uint32_t* value) {
  // A transaction that keeps counters may hold a newer value than the stored one, so it is asked
  // first. For that reason counters must be read through this function and not through MetaGet.
  if (Txn::Counters* counters = txn.counters()) {
    if (const uint32_t* kept = counters->Find(key)) {
      *value = *kept;
      return kOk;
    }
  }
  MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
  int rc = mdb_get(txn.raw(), store->meta(), &k, &v);
  // A counter that was not written reads as 0. The users of kMetaNextIndexId treat 0 as unusable,
  // since ids start at 1.
  if (rc == MDB_NOTFOUND) {
    *value = 0;
    return kOk;
  }
  if (rc != 0) return txn.Check(rc);
  if (v.mv_size != 4) return kCorrupt;
  *value = GetBigEndian32(static_cast<const uint8_t*>(v.mv_data));
  return kOk;
}

Status MetaPutU32(Txn& txn, Store* store, const std::string& key, uint32_t value) {
  // With counters kept in the transaction the value goes there and the stored entry is left alone
  // at this point; MetaGetU32 looks in the same place.
  if (Txn::Counters* counters = txn.counters()) {
    counters->Put(key, value);
    return kOk;
  }
  uint8_t bytes[4];
  PutBigEndian32(value, bytes);
  MDB_val k{key.size(), const_cast<char*>(key.data())}, v{4, bytes};
  return txn.Check(mdb_put(txn.raw(), store->meta(), &k, &v, 0));
}

Status LoadDefinition(Txn& txn, Store* store, StoredDefinition* stored) {
  std::string bytes;
  Status s = MetaGet(txn, store, kMetaDefinition, &bytes);
  // CreateFiles writes a definition into each new data file, so a missing one means the store is
  // damaged and not merely empty.
  if (s == kNoSuchKey) return kCorrupt;
  if (s != kOk) return s;
  return DecodeDefinition(bytes, stored) ? kOk : kCorrupt;
}

namespace {

// The definition this thread decoded last, with the bytes it came from.
struct DefinitionCache {
  const Store* store = nullptr;
  // Kept so that a later snapshot can be compared byte for byte, which is cheaper than decoding
  // again.
  std::string bytes;
  DefinitionRef decoded;
  uint64_t environment = 0;  // the snapshot the bytes were last checked in
  uint64_t snapshot = 0;
};
// One per thread, so no lock is needed. It holds a single definition, so a thread that alternates
// between two data files decodes on each switch.
thread_local DefinitionCache t_definition;

}  // namespace

// The shared, read-only counterpart of LoadDefinition. The object answered may be in use by
// several callers of this thread; code that changes a definition loads its own copy, as AddIndex
// does.
Status CachedDefinition(Txn& txn, Store* store, DefinitionRef* stored) {
  DefinitionCache& cache = t_definition;
  if (cache.decoded != nullptr && cache.store == store &&
      txn.SameSnapshot(cache.environment, cache.snapshot)) {
    *stored = cache.decoded;
    return kOk;
  }
  // The snapshot mark is cleared before the read, so an early return on an error cannot leave the
  // cache claiming to be checked for this snapshot.
  cache.environment = 0;
  cache.snapshot = 0;
  const std::string key = kMetaDefinition;
  MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
  int rc = mdb_get(txn.raw(), store->meta(), &k, &v);
  if (rc == MDB_NOTFOUND) return kCorrupt;
  if (rc != 0) return txn.Check(rc);
  // Record writes make new snapshots but leave the definition alone, so this usually ends with
  // equal bytes and the decoded object is kept.
  if (cache.decoded == nullptr || cache.store != store || cache.bytes.size() != v.mv_size ||
      std::memcmp(cache.bytes.data(), v.mv_data, v.mv_size) != 0) {
    // A new object is made and the old one not overwritten, because callers may still hold a
    // reference to it and an IndexInfo may point into it.
    auto decoded = std::make_shared<StoredDefinition>();
    // Emptied before decoding: should that fail, the new bytes must not stand beside the old
    // decoded form, or the next call would find them equal and answer it.
    cache.decoded = nullptr;
    cache.bytes.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    if (!DecodeDefinition(cache.bytes, decoded.get())) return kCorrupt;
    cache.store = store;
    cache.decoded = std::move(decoded);
  }
  cache.environment = txn.environment();
  cache.snapshot = txn.snapshot();
  *stored = cache.decoded;
  return kOk;
}

Status SaveDefinition(Txn& txn, Store* store, const StoredDefinition& stored) {
  return MetaPut(txn, store, kMetaDefinition, EncodeDefinition(stored));
}

Status AdjustCount(Txn& txn, Store* store, const std::string& key, int delta) {
  uint32_t count;
  Status s = MetaGetU32(txn, store, key, &count);
  if (s != kOk) return s;
  // The sum is formed in 64 bits with sign, so a negative delta works on the unsigned count: 5
  // with -1 gives 4.
  return MetaPutU32(txn, store, key, uint32_t(int64_t(count) + delta));
}

Status LoadIndexInfo(Txn& txn, const IndexRef& ref, DefinitionRef* scratch, bool create,
                     IndexInfo* info) {
  Store* store = ref.file->store;
  // An index of a data file is described by the stored definition. A separate one has its key
  // length and duplicates in the open file entry and only its id in the store.
  if (ref.position >= 0) {
    Status s = CachedDefinition(txn, store, scratch);
    if (s != kOk) return s;
    // info->definition will point into this object, so the caller has to keep scratch alive for as
    // long as it uses info.
    const StoredDefinition& stored = **scratch;
    // The number lies in the range reserved for the data file, but no index is defined there.
    if (size_t(ref.position) >= stored.definition.indexes.size()) return kFileNotOpen;
    const IndexDefinition& x = stored.definition.indexes[ref.position];
    info->exists = true;
    // The id, not the position, prefixes the keys in the store. Ids come from a running counter,
    // so the two need not go in step.
    info->id = stored.ids[ref.position];
    info->key_length = x.key_length;
    info->duplicates = x.duplicates != 0;
    info->definition = &x;
    return kOk;
  }
  info->key_length = ref.file->index.key_length;
  info->duplicates = ref.file->index.options.duplicates != 0;
  info->definition = nullptr;
  std::string bytes;
  Status s = MetaGet(txn, store, ref.file->index_key, &bytes);
  StoredIndexFile stored;
  if (s == kOk) {
    if (!DecodeIndexFile(bytes, &stored)) return kCorrupt;
    info->exists = true;
    info->id = stored.id;
    return kOk;
  }
  if (s != kNoSuchKey) return s;
  // The store does not know this index file. Without create that is no error: the caller gets
  // exists as false and info->id is left untouched, so exists must be checked before the id is
  // used.
  info->exists = false;
  if (!create) return kOk;
  // The data file was made anew since this index file was: register it again.
  uint32_t next;
  s = MetaGetU32(txn, store, kMetaNextIndexId, &next);
  if (s != kOk) return s;
  // Ids run from 1 to 65534. The counter only grows, so the id of a removed index is not given out
  // again.
  if (next == 0 || next >= 0xFFFF) return kTooManyIndexes;
  stored = ref.file->index;
  stored.id = uint16_t(next);
  s = MetaPutU32(txn, store, kMetaNextIndexId, next + 1);
  if (s == kOk) s = MetaPut(txn, store, ref.file->index_key, EncodeIndexFile(stored));
  if (s != kOk) return s;
  info->exists = true;
  info->id = stored.id;
  return kOk;
}

// A stored key is the index id in two bytes, high byte first, followed by the key. All keys of one
// index therefore lie next to each other, in key order, in the shared table. The caller provides 2
// + length bytes at out.
size_t StoredKeyInto(uint16_t id, const uint8_t* key, uint16_t length, uint8_t* out) {
  out[0] = uint8_t(id >> 8);
  out[1] = uint8_t(id);
  if (length > 0) std::memcpy(out + 2, key, length);
  return size_t(2) + length;
}

// Must build exactly the layout of StoredKeyInto, or keys written by one would not be found by the
// other.
std::string StoredKey(uint16_t id, const uint8_t* key, uint16_t length) {
  std::string stored;
  stored.reserve(2 + length);
  stored.push_back(char(id >> 8));
  stored.push_back(char(id));
  if (length > 0) stored.append(reinterpret_cast<const char*>(key), length);
  return stored;
}

Status DropKeys(Txn& txn, Store* store, uint16_t id) {
  MDB_cursor* cursor = nullptr;
  Status s = txn.Check(mdb_cursor_open(txn.raw(), store->keys(), &cursor));
  if (s != kOk) return s;
  std::string prefix;
  prefix.push_back(char(id >> 8));
  prefix.push_back(char(id));
  int rc;
  for (;;) {
    // The search key is set up anew in each round, because mdb_cursor_get makes k point at the key
    // it found. After a delete, seeking the bare prefix again lands on the first key that is left.
    MDB_val k{prefix.size(), prefix.data()}, v;
    rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
    // Stops at the end of the table or at the first key of another id. In the second case rc is 0,
    // which the check after the loop takes as success.
    if (rc != 0 || k.mv_size < 2 || std::memcmp(k.mv_data, prefix.data(), 2) != 0) break;
    rc = mdb_cursor_del(cursor, 0);
    if (rc != 0) break;
  }
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return txn.Check(rc);
  // The count goes to 0 in the same transaction as the keys, so the comparison in FinishIndex does
  // not see one without the other.
  return MetaPutU32(txn, store, CountKey(id), 0);
}

// Expects no keys under this id yet. On an error the keys added so far remain in the transaction,
// so the caller has to pass the error on and not commit.
Status FillIndex(Txn& txn, Store* store, const IndexDefinition& index, uint16_t id) {
  MDB_cursor* cursor = nullptr;
  Status s = txn.Check(mdb_cursor_open(txn.raw(), store->records(), &cursor));
  if (s != kOk) return s;
  std::vector<uint8_t> key(index.key_length);
  uint32_t count = 0;
  MDB_val k, v;
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  while (rc == 0) {
    uint32_t position = GetBigEndian32(static_cast<const uint8_t*>(k.mv_data));
    s = BuildRecordKey(index, static_cast<const uint8_t*>(v.mv_data), uint32_t(v.mv_size),
                       position, key.data());
    if (s != kOk) break;
    std::string stored = StoredKey(id, key.data(), index.key_length);
    uint8_t value[4];
    PutBigEndian32(position, value);
    MDB_val sk{stored.size(), stored.data()}, sv{4, value};
    // MDB_NOOVERWRITE turns an equal key into MDB_KEYEXIST. A plain put would silently replace the
    // first record's position with the second's.
    int put = mdb_put(txn.raw(), store->keys(), &sk, &sv, MDB_NOOVERWRITE);
    if (put == MDB_KEYEXIST) {
      s = kDuplicateKey;
      break;
    }
    s = txn.Check(put);
    if (s != kOk) break;
    ++count;
    // The cursor walks the records table while the puts go to the keys table, so adding keys does
    // not disturb the walk.
    rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cursor);
  if (s != kOk) return s;
  // Running off the end answers MDB_NOTFOUND, which is the normal way out of the loop; any other
  // code is a failed read.
  if (rc != MDB_NOTFOUND) return txn.Check(rc);
  // The count is set to what was counted here, not added to an earlier one.
  return MetaPutU32(txn, store, CountKey(id), count);
}

// ---- System and threads --------------------------------------------------

Status StartThreadManager(int, int, int) {
  // The generation is not touched, so starting again while running leaves attached threads
  // attached.
  g_started = true;
  return DoneWithSystemError(kOk, 0);
}

Status StopThreadManager() {
  // Files are closed while the store is still in normal use; only then does the new generation
  // void the attachments and g_started turn further calls away.
  CloseFilesOf(true);
  g_generation.fetch_add(1);
  g_started = false;
  return DoneWithSystemError(kOk, 0);
}

Status AttachThread() {
  if (!g_started.load()) return DoneWithSystemError(kNotInitialised, 0);
  // The first attach of this thread, or the first since a stop or a full detach. Old counts are
  // cleared so that they do not keep the thread attached for longer.
  if (!t_state.Current()) {
    t_state.generation = g_generation.load();
    t_state.attached = 0;
    t_state.initialised = 0;
  }
  ++t_state.attached;
  return DoneWithSystemError(kOk, 0);
}

Status DetachThread() {
  if (!g_started.load() || !t_state.Current()) return DoneWithSystemError(kNotInitialised, 0);
  // The last detach wins over open Initialise counts: after one attach and two initialises, a
  // single detach closes the files and sets the count to 0.
  if (--t_state.attached == 0) {
    CloseFilesOf(false);
    t_state.initialised = 0;
  }
  return DoneWithSystemError(kOk, 0);
}

Status Initialise(int buffers, int files, int node_sectors) {
  if (!g_started.load() || !t_state.Current()) return DoneWithSystemError(kNotInitialised, 0);
  if (buffers < 0 || files < 0 || node_sectors < 0) {
    return DoneWithSystemError(kInvalidArgument, 0);
  }
  ++t_state.initialised;
  return DoneWithSystemError(kOk, 0);
}

Status CloseEverything() {
  Status s = Ready();
  if (s != kOk) return Done(s);
  // Only the last of several Initialise calls has an effect when it ends: after two of them, the
  // first CloseEverything leaves the files open.
  if (--t_state.initialised == 0) CloseFilesOf(false);
  return DoneWithSystemError(kOk, 0);
}

ErrorBlock GetErrorBlock() { return t_state.error; }

void SetMapSizes(uint64_t initial_bytes, uint64_t headroom_bytes) {
  Store::SetMapSizes(initial_bytes, headroom_bytes);
}

// ---- Files -----------------------------------------------------------------

Status CreateFiles(FileDefinition* definition) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (definition == nullptr || definition->data_file_name.empty()) {
    return Done(kInvalidArgument);
  }
  // The definition and all file names are checked before anything is written, so a refusal here
  // leaves the disk as it was.
  if (definition->indexes.size() > size_t(kMaxIndexesPerFile)) return Done(kTooManyIndexes);
  for (const IndexDefinition& index : definition->indexes) {
    if (ValidateIndexDefinition(index) != kOk) return Done(kInvalidArgument);
  }
  std::string path = Canonical(WithExtension(definition->data_file_name, ".zuvdb"));
  if (Exists(path)) return Done(kDataFileExists);
  std::vector<std::string> index_files;
  for (const IndexDefinition& index : definition->indexes) {
    std::string file = IndexFilePath(path, index.file_name);
    if (file.empty()) continue;
    if (Exists(file)) return Done(kIndexFileExists);
    index_files.push_back(file);
  }
  StoredDefinition stored;
  stored.definition = *definition;
  // File and index numbers belong to one open and not to the file, so -1 is stored in their place.
  // GetFileDefinition fills in the numbers of the open it is asked about.
  stored.definition.file_number = -1;
  for (size_t i = 0; i < definition->indexes.size(); ++i) {
    // A new file's ids are 1 to n, and the counter below starts after them: with three indexes the
    // ids are 1, 2 and 3 and the next is 4.
    stored.ids.push_back(uint16_t(i + 1));
    stored.definition.indexes[i].index_number = -1;
  }
  int code = 0;
  s = Store::Create(
      path,
      [&](Txn& txn, Store* maker) {
        // Each step runs only when those before it succeeded, so w holds the first failure.
        // Position, serial and id counters start at 1, which leaves 0 free to mean none.
        Status w = MetaPut(txn, maker, kMetaMagic, kMetaMagicValue);
        if (w == kOk) w = SaveDefinition(txn, maker, stored);
        if (w == kOk) w = MetaPut(txn, maker, kMetaLayout, EncodeLayout({}));
        if (w == kOk) w = MetaPutU32(txn, maker, kMetaNextPosition, 1);
        if (w == kOk) w = MetaPutU32(txn, maker, kMetaNextSerial, 1);
        if (w == kOk) w = MetaPutU32(txn, maker, kMetaNextIndexId, uint32_t(stored.ids.size() + 1));
        if (w == kOk) w = MetaPutU32(txn, maker, kMetaRecordCount, 0);
        for (uint16_t id : stored.ids) {
          if (w == kOk) w = MetaPutU32(txn, maker, CountKey(id), 0);
        }
        return w;
      },
      &code);
  if (s != kOk) return DoneWithSystemError(s, code);
  // These files hold no keys, only this note; the keys live in the data file's store.
  std::string text = "ZUV index file\nindexes of " + BaseName(path) + "\n";
  for (const std::string& file : index_files) {
    if (!WriteWhole(file, text)) return DoneWithSystemError(kCannotCreateIndex, errno);
  }
  int16_t number = OpenDataFile(path, 0, &s, &code);
  if (number < 0) return DoneWithSystemError(s, code);
  definition->file_number = number;
  for (size_t i = 0; i < definition->indexes.size(); ++i) {
    // The same rule that FindIndex undoes: the index at position i has the number of the data file
    // plus 1 plus i.
    definition->indexes[i].index_number = int16_t(number + 1 + i);
  }
  return DoneWithSystemError(kOk, 0);
}

Status CloseFiles(const FileDefinition& definition) { return CloseFile(definition.file_number); }

int16_t OpenFile(TextPiece path, uint16_t mode) {
  Status s = Ready();
  int code = 0;
  int16_t number = -1;
  if (s == kOk) {
    if (path.empty()) {
      s = kCannotOpen;
    } else {
      number = OpenDataFile(std::string(path.view()), mode, &s, &code);
    }
  }
  // Set on success as well, to kOk, so the detail of an earlier failed open does not linger.
  t_state.error.open_detail = s;
  DoneWithSystemError(s, code);
  return number;
}

Status CloseFile(int16_t file) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (file < 1) return Done(kNumberOutOfRange);
  // Taken out of the table before it is closed, so no new lookup can find the file while its store
  // is being given up.
  std::shared_ptr<FileEntry> open = TakeFile(file);
  if (open == nullptr) return Done(kFileNotOpen);
  if (!open->index_file) {
    // Separate index files of this thread on the same store keep it alive;
    // nothing else to do for them here.
  }
  CloseOpenFile(open);
  return DoneWithSystemError(kOk, 0);
}

Status DeleteFile(int16_t file) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  // The exclusive share lock, held since the open, is what rules out other opens of this file.
  if (!open->exclusive) return Done(kNotExclusiveForDelete);
  StoredDefinition stored;
  // The names of the index files are known only from the stored definition, so it has to be read
  // before the store is destroyed.
  s = open->store->Read([&](Txn& txn) { return LoadDefinition(txn, open->store, &stored); });
  if (s != kOk) return Done(s);
  TakeFile(file);
  {
    std::lock_guard<std::mutex> lk(open->mu);
    Store::Destroy(open->store);
  }
  for (const IndexDefinition& index : stored.definition.indexes) {
    std::string path = IndexFilePath(open->path, index.file_name);
    // The result is ignored: an index file that is already gone does not stop the deletion.
    if (!path.empty()) ::unlink(path.c_str());
  }
  CloseOpenFile(open);
  return DoneWithSystemError(kOk, 0);
}

Status GetFileDefinition(int16_t file, FileDefinition* definition) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (definition == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  StoredDefinition stored;
  s = open->store->Read([&](Txn& txn) { return LoadDefinition(txn, open->store, &stored); });
  if (s != kOk) return Done(s);
  *definition = stored.definition;
  // The stored numbers are -1, so they are replaced by those of this open before the caller sees
  // them.
  definition->file_number = file;
  for (size_t i = 0; i < definition->indexes.size(); ++i) {
    definition->indexes[i].index_number = int16_t(file + 1 + i);
  }
  return DoneWithSystemError(kOk, 0);
}

Status GetRecordLayout(int16_t file, std::vector<LayoutEntry>* layout) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (layout == nullptr) return Done(kInvalidArgument);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  s = open->store->Read([&](Txn& txn) {
    std::string bytes;
    Status r = MetaGet(txn, open->store, kMetaLayout, &bytes);
    // CreateFiles stores a layout even when it has no entries, so a missing one is damage and not
    // an empty layout.
    if (r == kNoSuchKey) return kCorrupt;
    if (r != kOk) return r;
    return DecodeLayout(bytes, layout) ? kOk : kCorrupt;
  });
  return Done(s);
}

Status PutRecordLayout(int16_t file, const std::vector<LayoutEntry>& layout) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  std::string bytes = EncodeLayout(layout);
  s = open->store->WriteReserved([&](Txn& txn) {
    // Room for one entry is asked for before the write, counted as the key's length plus the
    // value's.
    Status w = txn.Reserve(bytes.size() + std::strlen(kMetaLayout), 1);
    if (w != kOk) return w;
    return MetaPut(txn, open->store, kMetaLayout, bytes);
  });
  return Done(s);
}

Status AddIndex(int16_t file, IndexDefinition* definition) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  if (definition == nullptr || ValidateIndexDefinition(*definition) != kOk) {
    return Done(kInvalidArgument);
  }
  std::shared_ptr<FileEntry> open;
  s = FindDataFile(file, &open);
  if (s != kOk) return Done(s);
  // Held from the write until the key position is cleared, so the two changes to this open file
  // belong together.
  std::lock_guard<std::mutex> lk(open->mu);
  Store* store = open->store;
  size_t position = 0;
  s = store->WriteReserved([&](Txn& txn) {
    StoredDefinition stored;
    Status w = LoadDefinition(txn, store, &stored);
    if (w != kOk) return w;
    if (stored.definition.indexes.size() >= size_t(kMaxIndexesPerFile)) return kTooManyIndexes;
    uint32_t next, records;
    w = MetaGetU32(txn, store, kMetaNextIndexId, &next);
    if (w == kOk) w = MetaGetU32(txn, store, kMetaRecordCount, &records);
    if (w != kOk) return w;
    // The same limits as in LoadIndexInfo: 0 means the counter is missing, and 65535 is not given
    // out.
    if (next == 0 || next >= 0xFFFF) return kTooManyIndexes;
    // Filling from records may meet a duplicate halfway: that needs nesting.
    if (records != 0 && txn.unnested()) return kNeedsNesting;
    IndexDefinition added = *definition;
    added.index_number = -1;
    position = stored.definition.indexes.size();
    stored.definition.indexes.push_back(added);
    stored.ids.push_back(uint16_t(next));
    const std::string encoded = EncodeDefinition(stored);
    // An upper bound: one key for each record, at the largest key length, with 2 bytes of id and 4
    // of position, and 256 bytes to spare. The entries beyond the records are the definition, the
    // id counter and the key count, so 1000 records ask for 1003. The cast keeps the product from
    // overflowing 32 bits.
    w = txn.Reserve(encoded.size() + uint64_t(records) * (2 + kMaxKeyLength + 4) + 256,
                    records + 3);
    if (w == kOk) w = MetaPutU32(txn, store, kMetaNextIndexId, next + 1);
    if (w == kOk) w = FillIndex(txn, store, added, uint16_t(next));
    if (w == kOk) w = MetaPut(txn, store, kMetaDefinition, encoded);
    return w;
  });
  if (s != kOk) return Done(s);
  // The slot exists since the open. A new index starts without a key position, so NextKey begins
  // at its first key.
  open->key_positions[position].clear();
  definition->index_number = int16_t(file + 1 + position);
  return DoneWithSystemError(kOk, 0);
}

Status FinishIndex(int16_t index) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  IndexRef ref;
  s = FindIndex(index, &ref);
  if (s != kOk) return Done(s);
  // The keys of a separate index file come from its users and not from the records, so there is
  // nothing to rebuild them from.
  if (ref.position < 0) return DoneWithSystemError(kOk, 0);
  Store* store = ref.file->store;
  bool complete = false;
  s = store->Read([&](Txn& txn) {
    DefinitionRef stored;
    IndexInfo info;
    Status r = LoadIndexInfo(txn, ref, &stored, false, &info);
    if (r != kOk) return r;
    uint32_t keys, records;
    r = MetaGetU32(txn, store, CountKey(info.id), &keys);
    if (r == kOk) r = MetaGetU32(txn, store, kMetaRecordCount, &records);
    // Each record has one key in each index of its data file, so equal counts are taken as
    // complete: 10 records with 9 keys lead to a rebuild. The keys themselves are not compared.
    complete = r == kOk && keys == records;
    return r;
  });
  if (s != kOk || complete) return Done(s);
  // Checking in a read first spares the write lock in the usual case. Here the old keys must go
  // before filling, or FillIndex would meet them and answer kDuplicateKey.
  s = store->Write([&](Txn& txn) {
    DefinitionRef stored;
    IndexInfo info;
    Status w = LoadIndexInfo(txn, ref, &stored, false, &info);
    if (w == kOk) w = DropKeys(txn, store, info.id);
    if (w == kOk) w = FillIndex(txn, store, *info.definition, info.id);
    return w;
  });
  return Done(s);
}

Status ProbeFileNumber(int16_t number) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  std::lock_guard<std::mutex> lk(g_files_mu);
  return DoneWithSystemError(ProbeLocked(number), 0);
}

Status CreateIndexFile(int16_t number, TextPiece path, uint16_t key_length,
                       const IndexFileOptions& options) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  // With duplicates the suffix takes up the last kDuplicateSuffixLength bytes of the key, so a key
  // no longer than that would have no room for a value.
  if (path.empty() || key_length == 0 || key_length > kMaxKeyLength ||
      (options.key_type != kKeyFixed && options.key_type != kKeyPadded) ||
      (options.duplicates != 0 && key_length <= kDuplicateSuffixLength)) {
    return Done(kInvalidArgument);
  }
  {
    std::lock_guard<std::mutex> lk(g_files_mu);
    // An early answer before anything is created. The lock is dropped again, so OpenIndexFileAt
    // probes once more when it takes the number.
    s = ProbeLocked(number);
  }
  if (s != kOk) return Done(s);
  std::shared_ptr<FileEntry> data;
  s = FindDataFile(options.data_file, &data);
  if (s != kOk) return Done(s);
  std::string index_path = Canonical(WithExtension(std::string(path.view()), ".zuvdx"));
  if (Exists(index_path)) return Done(kIndexFileExists);
  StoredIndexFile x;
  x.key_length = key_length;
  x.options = options;
  x.options.duplicates = options.duplicates ? 1 : 0;
  Store* store = data->store;
  std::string key = IndexFileKey(IndexFileName(index_path, data->path));
  s = store->Write([&](Txn& txn) {
    uint32_t next;
    Status w = MetaGetU32(txn, store, kMetaNextIndexId, &next);
    if (w != kOk) return w;
    std::string old;
    StoredIndexFile previous;
    // The store may still know an index file of this name although the file itself is gone. Its
    // keys are dropped under the old id, because the entry is about to be replaced and nothing
    // would lead to them afterwards.
    if (MetaGet(txn, store, key, &old) == kOk && DecodeIndexFile(old, &previous)) {
      w = DropKeys(txn, store, previous.id);
      if (w != kOk) return w;
    }
    if (next == 0 || next >= 0xFFFF) return kTooManyIndexes;
    x.id = uint16_t(next);
    w = MetaPutU32(txn, store, kMetaNextIndexId, next + 1);
    if (w == kOk) w = MetaPutU32(txn, store, CountKey(x.id), 0);
    if (w == kOk) w = MetaPut(txn, store, key, EncodeIndexFile(x));
    return w;
  });
  if (s != kOk) return Done(s);
  if (!WriteWhole(index_path, IndexFileText(DataNameFor(index_path, data->path), x))) {
    return DoneWithSystemError(kCannotCreateIndex, errno);
  }
  int code = 0;
  s = OpenIndexFileAt(number, index_path, data->path, x, true, &code);
  return DoneWithSystemError(s, code);
}

Status OpenIndexFile(int16_t number, TextPiece path, uint16_t mode) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  {
    std::lock_guard<std::mutex> lk(g_files_mu);
    s = ProbeLocked(number);
  }
  if (s != kOk) return Done(s);
  std::string index_path = Canonical(WithExtension(std::string(path.view()), ".zuvdx"));
  if (!Exists(index_path)) return DoneWithSystemError(kCannotOpen, errno);
  std::string data_name;
  StoredIndexFile x;
  // Also guarantees that data_name is not empty, which the look at its first character below
  // depends on.
  if (!ReadIndexFileText(index_path, &data_name, &x)) return Done(kCorrupt);
  std::string data_path =
      data_name[0] == '/' ? data_name : Canonical(FolderOf(index_path) + "/" + data_name);
  int code = 0;
  // The store is found through the data file's path, so the data file need not be open under a
  // number of its own.
  s = OpenIndexFileAt(number, index_path, data_path, x, (mode & kOpenShared) == 0, &code);
  return DoneWithSystemError(s, code);
}

Status DeleteIndexFile(int16_t index) {
  Status s = Ready();
  if (s != kOk) return Done(s);
  std::shared_ptr<FileEntry> open = FindFile(index);
  if (open == nullptr || !open->index_file) return Done(kFileNotOpen);
  if (!open->exclusive) return Done(kNotExclusiveForDelete);
  Store* store = open->store;
  s = store->Write([&](Txn& txn) {
    std::string bytes;
    StoredIndexFile x;
    Status w = MetaGet(txn, store, open->index_key, &bytes);
    // The store has no entry for this index, so it has no keys to drop; the file is still removed
    // below.
    if (w == kNoSuchKey) return kOk;
    if (w != kOk) return w;
    if (!DecodeIndexFile(bytes, &x)) return kCorrupt;
    w = DropKeys(txn, store, x.id);
    MDB_val k{open->index_key.size(), open->index_key.data()};
    if (w == kOk) w = txn.Check(mdb_del(txn.raw(), store->meta(), &k, nullptr));
    return w;
  });
  if (s != kOk) return Done(s);
  // The file goes only after its keys and its entry are out of the store, so a failed write leaves
  // the index open and whole.
  TakeFile(index);
  std::string path = open->path;
  CloseOpenFile(open);
  ::unlink(path.c_str());
  return DoneWithSystemError(kOk, 0);
}

}  // namespace zuv::rm
