#include "tags/scanned_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/exceptions.h"

namespace zuv {

namespace {
// Chunks start small (an error page, a short output) and grow to this.
constexpr uint32_t kFirstChunkSize = 4096;
constexpr uint32_t kLargestChunkSize = 256 * 1024;
// What a thread keeps of the chunks of its last pages, for the next ones:
// chunks up to kLargestSpareChunk bytes, kSpareChunkBytes in all.
constexpr uint32_t kLargestSpareChunk = 16 * 1024;
constexpr uint32_t kSpareChunkBytes = 32 * 1024;

struct SpareChunks {
  std::vector<ZUVBuffer> chunks;
  uint32_t bytes = 0;
};

SpareChunks& SpareChunksOfThread() {
  thread_local SpareChunks spare;
  return spare;
}

// A chunk of at least size bytes: the smallest spare one that is large
// enough, else a new one.
ZUVBuffer TakeChunk(uint32_t size) {
  SpareChunks& spare = SpareChunksOfThread();
  size_t best = spare.chunks.size();
  for (size_t i = 0; i < spare.chunks.size(); ++i) {
    const uint32_t room = spare.chunks[i].GetSize();
    if (room >= size && (best == spare.chunks.size() || room < spare.chunks[best].GetSize())) best = i;
  }
  if (best == spare.chunks.size()) return ZUVBuffer(size);
  ZUVBuffer chunk = std::move(spare.chunks[best]);
  spare.chunks.erase(spare.chunks.begin() + std::ptrdiff_t(best));
  spare.bytes -= chunk.GetSize();
  return chunk;
}

// Keeps the chunk for the thread's next pages while there is room.
void GiveBack(ZUVBuffer* chunk) {
  SpareChunks& spare = SpareChunksOfThread();
  const uint32_t size = chunk->GetSize();
  if (size == 0 || size > kLargestSpareChunk || spare.bytes + size > kSpareChunkBytes) return;
  spare.chunks.push_back(std::move(*chunk));
  spare.bytes += size;
}
}  // namespace

ScannedBytes::~ScannedBytes() { Clear(); }

const char* ScannedBytes::Copy(const char* bytes, uint32_t length) {
  if (chunks_.empty() || chunks_.back().GetSize() - used_ < length) {
    uint32_t size = chunks_.empty() ? kFirstChunkSize
                                    : std::min(chunks_.back().GetSize() * 2, kLargestChunkSize);
    chunks_.push_back(TakeChunk(std::max(size, length)));
    used_ = 0;
  }
  char* at = reinterpret_cast<char*>(chunks_.back().GetData()) + used_;
  std::memcpy(at, bytes, length);
  used_ += length;
  return at;
}

void ScannedBytes::BeginRun() { runLength_ = 0; }

void ScannedBytes::AppendToRun(const char* bytes, uint32_t length) {
  if (length == 0) return;
  if (chunks_.empty() || chunks_.back().GetSize() - used_ < length) {
    // The run moves to a chunk with room for it and what comes: it stays
    // one slice.
    const uint64_t needed = uint64_t(runLength_) + length;
    if (needed > 0xFFFFFFFFu / 2) throw ZUVObject::MemoryAllocationFailure();
    uint32_t size = chunks_.empty() ? kFirstChunkSize : std::min(chunks_.back().GetSize() * 2, kLargestChunkSize);
    size = std::max(size, uint32_t(needed) * 2);
    ZUVBuffer chunk = TakeChunk(size);
    if (runLength_ > 0) {
      std::memcpy(chunk.GetData(), chunks_.back().GetData() + used_ - runLength_, runLength_);
    }
    chunks_.push_back(std::move(chunk));
    used_ = runLength_;
  }
  std::memcpy(chunks_.back().GetData() + used_, bytes, length);
  used_ += length;
  runLength_ += length;
}

TextPiece ScannedBytes::TakeRun() {
  if (runLength_ == 0) return TextPiece();
  const char* start = reinterpret_cast<const char*>(chunks_.back().GetData()) + used_ - runLength_;
  TextPiece run(start, runLength_);
  runLength_ = 0;
  return run;
}

void ScannedBytes::DropRun() { runLength_ = 0; }

const char* ScannedBytes::Keep(const ZUVString& text) {
  texts_.push_back(text);
  return texts_.back().GetCString();
}

void ScannedBytes::TakeFrom(ScannedBytes* other) {
  // other's current chunk is not continued here: the chunks keep their
  // order and this scanner's current chunk stays the one copies go to.
  if (!other->chunks_.empty()) {
    if (chunks_.empty()) {
      chunks_ = std::move(other->chunks_);
      used_ = other->used_;
    } else {
      chunks_.insert(chunks_.end() - 1, std::make_move_iterator(other->chunks_.begin()),
                     std::make_move_iterator(other->chunks_.end()));
    }
  }
  texts_.insert(texts_.end(), std::make_move_iterator(other->texts_.begin()),
                std::make_move_iterator(other->texts_.end()));
  other->chunks_.clear();
  other->texts_.clear();
  other->used_ = 0;
}

void ScannedBytes::Clear() {
  for (ZUVBuffer& chunk : chunks_) GiveBack(&chunk);
  chunks_.clear();
  texts_.clear();
  used_ = 0;
}

}  // namespace zuv
